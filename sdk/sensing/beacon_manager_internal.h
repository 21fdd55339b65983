// Helpers shared by the scanner's source files; not part of its interface.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/text/ascii.h"

// Shared by the scanner's source files; not part of its interface.
namespace vesk::sensing::detail {

// The scanner's log tag.
inline constexpr std::string_view kTag = "VeskBeaconManager";

// The integer at the start of a text, as a number-reading of a string does: 0 when there is none.
inline std::int32_t leadingInt(const std::string& text) {
    return static_cast<std::int32_t>(std::strtol(text.c_str(), nullptr, 10));
}

// A major and a minor as one number: the key of the qBLE list's index.
inline std::uint64_t majorMinorKey(std::uint32_t major, std::uint32_t minor) {
    return (std::uint64_t{major} << 32) | minor;
}

// The key of the third party list's index: the UUID in lower case, its major and its minor.
inline std::string thirdPartyKey(std::string_view uuid, std::int32_t major, std::int32_t minor) {
    std::string key;
    key.reserve(uuid.size() + 24);
    for (char c : uuid) key.push_back(platform::asciiLower(c));
    key.push_back('\0');
    key.append(std::to_string(major));
    key.push_back(':');
    key.append(std::to_string(minor));
    return key;
}

}  // namespace vesk::sensing::detail
