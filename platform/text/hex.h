// Hexadecimal text for the whole tree: reading a digit, writing values and byte buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace vesk::platform {

// The value of one hexadecimal digit (either case), or -1 for any other character.
constexpr int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

enum class HexCase { Lower, Upper };

// Appends the low `digits` hexadecimal digits of `value`, most significant first, zero-padded
// (as "%0*x" or, in upper case, "%0*X" would).
inline void appendHex(std::string& out, std::uint64_t value, int digits,
                      HexCase letters = HexCase::Lower) {
    const char* alphabet = letters == HexCase::Lower ? "0123456789abcdef" : "0123456789ABCDEF";
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        out += alphabet[(value >> shift) & 0xF];
}

inline void appendHexByte(std::string& out, std::uint8_t byte) { appendHex(out, byte, 2); }

// Two lower-case digits for each byte, without separators.
inline std::string hexText(std::span<const std::uint8_t> bytes) {
    std::string text;
    text.reserve(bytes.size() * 2);
    for (std::uint8_t byte : bytes) appendHexByte(text, byte);
    return text;
}

// The description form of a byte buffer: "<", two lower-case digits for each byte with a blank
// after every fourth byte except the last, ">". The bytes 01 02 03 04 05 06 give "<01020304 0506>".
inline std::string bytesDescription(std::span<const std::uint8_t> bytes) {
    std::string text;
    text.reserve(2 + bytes.size() * 2 + bytes.size() / 4);
    text += '<';
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0 && i % 4 == 0) text += ' ';
        appendHexByte(text, bytes[i]);
    }
    text += '>';
    return text;
}

}  // namespace vesk::platform
