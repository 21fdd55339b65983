// Helpers shared by the scanner's source files; not part of its interface.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

// Shared by the scanner's source files; not part of its interface.
namespace vesk::sensing::detail {

// The scanner's log tag.
inline constexpr std::string_view kTag = "VeskBeaconManager";

// The integer at the start of a text, as a number-reading of a string does: 0 when there is none.
inline std::int32_t leadingInt(const std::string& text) {
    return static_cast<std::int32_t>(std::strtol(text.c_str(), nullptr, 10));
}

}  // namespace vesk::sensing::detail
