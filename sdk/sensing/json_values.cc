/*
 * Reads integers and floats out of JSON values that hold a number, a decimal text or a boolean.
 * intValue and floatValue share numberOf for anything that is not a JSON integer, and the *At
 * forms look the key up first.
 */
#include "sdk/sensing/json_values.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace vesk::sensing {
namespace {

// The number a whole text spells (blanks around it allowed), or nothing.
std::optional<double> numberOfText(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtod skips leading blanks itself and accepts forms such as "1e3", "inf" and "nan", so only
    // trailing blanks need skipping here. " 12 " reads as 12, while "12x" reads as nothing.
    double number = std::strtod(begin, &end);
    if (end == begin) return std::nullopt;
    while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r') ++end;
    // The whole text: a NUL byte in it ends the C reading, not the text.
    if (end != begin + text.size()) return std::nullopt;
    return number;
}

std::optional<double> numberOf(const nlohmann::json& value) {
    if (value.is_number()) return value.get<double>();
    if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
    if (value.is_string()) return numberOfText(value.get_ref<const std::string&>());
    return std::nullopt;
}

}  // namespace

std::optional<std::int32_t> intValue(const nlohmann::json& value) {
    if (value.is_number_integer()) {
        // Whole numbers keep their exact value (a double would round the 64-bit ones).
        std::int64_t whole =
            value.is_number_unsigned()
                ? static_cast<std::int64_t>(std::min<std::uint64_t>(
                      value.get<std::uint64_t>(), std::numeric_limits<std::int32_t>::max()))
                : value.get<std::int64_t>();
        whole = std::clamp<std::int64_t>(whole, std::numeric_limits<std::int32_t>::min(),
                                         std::numeric_limits<std::int32_t>::max());
        return static_cast<std::int32_t>(whole);
    }
    auto number = numberOf(value);
    if (!number || std::isnan(*number)) return std::nullopt;
    // Truncation happens before clamping: -3.7 gives -3, "1e20" gives 2147483647 and true gives 1.
    double held = std::clamp(std::trunc(*number),
                             static_cast<double>(std::numeric_limits<std::int32_t>::min()),
                             static_cast<double>(std::numeric_limits<std::int32_t>::max()));
    return static_cast<std::int32_t>(held);
}

std::optional<float> floatValue(const nlohmann::json& value) {
    // Booleans are refused here, although numberOf would read them as 1 or 0.
    if (value.is_boolean()) return std::nullopt;
    auto number = numberOf(value);
    if (!number) return std::nullopt;
    auto single = static_cast<float>(*number);
    // This refuses results such as those of the texts "inf" and "nan".
    if (!std::isfinite(single)) return std::nullopt;
    return single;
}

std::optional<std::int32_t> intValueAt(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    return it == object.end() ? std::nullopt : intValue(*it);
}

std::optional<float> floatValueAt(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    return it == object.end() ? std::nullopt : floatValue(*it);
}

}  // namespace vesk::sensing
