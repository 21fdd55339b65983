// Reading numbers out of JSON values that may hold a number or its decimal text.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

namespace vesk::sensing {

// The integer value of a number (truncated towards zero and held in the 32-bit range), of a text
// that is a decimal number (blanks around it allowed), or of a boolean (0 or 1). Nothing for
// anything else, NaN included.
std::optional<std::int32_t> intValue(const nlohmann::json& value);
// The single-precision value of a number or of a text that is a decimal number. Nothing for
// anything else; NaN and infinities are refused.
std::optional<float> floatValue(const nlohmann::json& value);
// The value under `key` of an object through intValue or floatValue; nothing when `object` is not
// an object or has no such key.
std::optional<std::int32_t> intValueAt(const nlohmann::json& object, const char* key);
std::optional<float> floatValueAt(const nlohmann::json& object, const char* key);

}  // namespace vesk::sensing
