// Type-checked reading of the values of a location response.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "sdk/services/alerts/printed_form.h"
#include "sdk/services/models/point.h"

namespace vesk::central::response_reading {

// The value under `key` when `object` is a dictionary holding it, else null.
inline const nlohmann::json* member(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// A number (a boolean counts as 0 or 1); `fallback` for anything else or a missing key.
inline double numberOr(const nlohmann::json& object, const char* key, double fallback) {
    const nlohmann::json* value = member(object, key);
    if (!value) return fallback;
    if (value->is_number()) return value->get<double>();
    if (value->is_boolean()) return value->get<bool>() ? 1.0 : 0.0;
    return fallback;
}

// A boolean (a number counts as true when it is not 0); `fallback` for anything else.
inline bool flagOr(const nlohmann::json& object, const char* key, bool fallback) {
    const nlohmann::json* value = member(object, key);
    if (!value) return fallback;
    if (value->is_boolean()) return value->get<bool>();
    if (value->is_number()) return value->get<double>() != 0.0;
    return fallback;
}

// A value cut toward zero to an int; 0 for what is not finite or does not fit.
inline std::int32_t wholeOf(double value) {
    if (!std::isfinite(value)) return 0;
    const double cut = std::trunc(value);
    if (cut < static_cast<double>(std::numeric_limits<std::int32_t>::min()) ||
        cut > static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
        return 0;
    }
    return static_cast<std::int32_t>(cut);
}

// A number cut toward zero to an int; `fallback` for anything else.
inline std::int32_t integerOr(const nlohmann::json& object, const char* key,
                              std::int32_t fallback) {
    const nlohmann::json* value = member(object, key);
    if (!value || !(value->is_number() || value->is_boolean())) return fallback;
    return wholeOf(numberOr(object, key, 0.0));
}

// A text as it is; anything else in its printed form (a bounded prefix of it: a dictionary or a
// list where a name belongs is no name, however large); null as the empty text.
inline std::string textOf(const nlohmann::json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_null()) return "";
    return services::boundedDescription(value);
}

// The RawEstimate's point, when it holds both X and Y as numbers.
inline std::optional<services::VSKPoint> secondEstimate(const nlohmann::json& response) {
    const nlohmann::json* raw = member(response, "RawEstimate");
    if (!raw) return std::nullopt;
    const nlohmann::json* x = member(*raw, "X");
    const nlohmann::json* y = member(*raw, "Y");
    if (!x || !y || !x->is_number() || !y->is_number()) return std::nullopt;
    return services::VSKPoint(x->get<double>(), y->get<double>());
}

}  // namespace vesk::central::response_reading
