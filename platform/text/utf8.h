// UTF-8 for the whole tree: sequence length and code point, validity, U+FFFD repair, cutting and
// encoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vesk::platform {

// The replacement character U+FFFD as a code point.
inline constexpr char32_t kReplacementCodePoint = 0xFFFD;

// The replacement character U+FFFD in UTF-8.
inline constexpr std::string_view kUtf8Replacement = "\xEF\xBF\xBD";

// Length (1 to 4) of the well-formed UTF-8 sequence that starts at text[i], or 0 when none does
// (overlong forms, surrogates and values above U+10FFFF are not well-formed). `codePoint`, when
// given, receives the decoded value.
constexpr std::size_t utf8SequenceLength(std::string_view text, std::size_t i,
                                         std::uint32_t* codePoint = nullptr) noexcept {
    if (i >= text.size()) return 0;
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
        if (codePoint != nullptr) *codePoint = lead;
        return 1;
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
        return 0;
    }
    if (text.size() - i < length) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (next & 0x3Fu);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    if (codePoint != nullptr) *codePoint = cp;
    return length;
}

// True when every byte of `text` belongs to a well-formed UTF-8 sequence.
constexpr bool isValidUtf8(std::string_view text) noexcept {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = utf8SequenceLength(text, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

inline bool isValidUtf8(std::span<const unsigned char> bytes) noexcept {
    return isValidUtf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// `text` with every byte that does not start a well-formed sequence replaced by U+FFFD.
inline std::string toValidUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = utf8SequenceLength(text, i);
        if (n == 0) {
            out.append(kUtf8Replacement);
            ++i;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out;
}

// The code points of `text`, with U+FFFD for every byte that does not start a well-formed sequence
// (the characters of toValidUtf8(text)).
inline std::u32string utf8CodePoints(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::uint32_t codePoint = 0;
        const std::size_t n = utf8SequenceLength(text, i, &codePoint);
        out.push_back(n == 0 ? kReplacementCodePoint : static_cast<char32_t>(codePoint));
        i += n == 0 ? 1 : n;
    }
    return out;
}

// Appends the UTF-8 form of a code point; one that is no Unicode scalar value (a surrogate, or
// above U+10FFFF) gives U+FFFD.
inline void appendUtf8(std::string& out, char32_t codePoint) {
    const auto byte = [&out](std::uint32_t value) { out += static_cast<char>(value); };
    const std::uint32_t c = codePoint;
    if (c < 0x80) {
        byte(c);
    } else if (c < 0x800) {
        byte(0xC0 | (c >> 6));
        byte(0x80 | (c & 0x3F));
    } else if (c >= 0xD800 && c <= 0xDFFF) {
        out.append(kUtf8Replacement);
    } else if (c < 0x10000) {
        byte(0xE0 | (c >> 12));
        byte(0x80 | ((c >> 6) & 0x3F));
        byte(0x80 | (c & 0x3F));
    } else if (c <= 0x10FFFF) {
        byte(0xF0 | (c >> 18));
        byte(0x80 | ((c >> 12) & 0x3F));
        byte(0x80 | ((c >> 6) & 0x3F));
        byte(0x80 | (c & 0x3F));
    } else {
        out.append(kUtf8Replacement);
    }
}

// The longest prefix of `text` of at most `limit` bytes that does not split a sequence.
constexpr std::string_view cutUtf8(std::string_view text, std::size_t limit) noexcept {
    if (text.size() <= limit) return text;
    std::size_t end = limit;
    // Step back over continuation bytes to the start of the sequence that crosses the limit.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

}  // namespace vesk::platform
