/*
 * Turns byte buffers into lower-case hex text, either plain or bracketed and grouped by four
 * bytes, and lower-cases ASCII text, all from one digit table.
 */
#include "sdk/sensing/frame_text.h"

namespace vesk::sensing {
namespace {
constexpr char kDigits[] = "0123456789abcdef";
}

void appendHexByte(std::string& out, std::uint8_t byte) {
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0f];
}

std::string frameText(std::span<const std::uint8_t> bytes) {
    std::string text;
    // Room for the brackets, two digits per byte and a blank per four bytes: 6 bytes reserve 2 +
    // 12 + 1 = 15, exactly the length of "<01020304 0506>".
    text.reserve(2 + bytes.size() * 2 + bytes.size() / 4);
    text += '<';
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0 && i % 4 == 0) text += ' ';
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0f];
    }
    text += '>';
    return text;
}

std::string hexDigits(std::span<const std::uint8_t> bytes) {
    std::string text;
    text.reserve(bytes.size() * 2);
    for (std::uint8_t byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0f];
    }
    return text;
}

std::string lowerCased(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // Only A to Z change; every other byte, UTF-8 sequences included, passes through
        // unchanged.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace vesk::sensing
