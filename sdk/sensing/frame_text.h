#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vesk::sensing {

// The one text form of a Bluetooth payload: "<", each byte as two lower-case hex digits with a
// blank after every fourth byte except at the end, ">". The bytes 01 02 03 04 05 06 give
// "<01020304 0506>".
std::string frameText(std::span<const std::uint8_t> bytes);

// Appends the byte as two lower-case hex digits.
void appendHexByte(std::string& out, std::uint8_t byte);

// Lower-case hex digits of the bytes, without any separator.
std::string hexDigits(std::span<const std::uint8_t> bytes);

// `text` in ASCII lower case.
std::string lowerCased(std::string_view text);

}  // namespace vesk::sensing
