/*
 * Validates UTF-8 by decoding each sequence from its lead byte and rejecting truncated sequences,
 * bad continuation bytes, overlong forms, surrogates and code points above U+10FFFF.
 */
#include "sdk/cloud/frames/utf8.h"

#include <cstddef>
#include <cstdint>

namespace vesk::cloud {

bool isValidUtf8(std::span<const unsigned char> bytes) noexcept {
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char lead = bytes[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        std::uint32_t min = 0;
        std::uint32_t cp = 0;
        if ((lead & 0xE0) == 0xC0) {
            length = 2;
            min = 0x80;
            cp = lead & 0x1Fu;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            min = 0x800;
            cp = lead & 0x0Fu;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            min = 0x10000;
            cp = lead & 0x07u;
        } else {
            return false;
        }
        // Written as a subtraction so the bound cannot overflow, and checked before any
        // continuation byte is read.
        if (n - i < length) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const unsigned char next = bytes[i + k];
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            cp = (cp << 6) | (next & 0x3Fu);
        }
        // For example C0 80 decodes to 0, below the two-byte minimum 0x80, and ED A0 80 decodes to
        // 0xD800, a surrogate.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

bool isValidUtf8(std::string_view text) noexcept {
    return isValidUtf8(std::span<const unsigned char>(
        reinterpret_cast<const unsigned char*>(text.data()), text.size()));
}

}  // namespace vesk::cloud
