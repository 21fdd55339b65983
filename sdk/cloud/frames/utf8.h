#pragma once

#include <span>
#include <string_view>

namespace vesk::cloud {

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF).
bool isValidUtf8(std::span<const unsigned char> bytes) noexcept;
bool isValidUtf8(std::string_view text) noexcept;

}  // namespace vesk::cloud
