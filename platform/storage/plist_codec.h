#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace vesk::platform {

// Property lists in XML form, read into and written from JSON values: dictionaries become objects,
// arrays arrays, strings, booleans, integers and reals themselves, data becomes a JSON binary
// value, and a date becomes its seconds since 1970 as a real. JSON null has no property-list form
// and is left out of dictionaries and arrays.
std::optional<std::string> toXmlPropertyList(const nlohmann::json& value);
std::optional<nlohmann::json> fromXmlPropertyList(const std::string& xml);

}  // namespace vesk::platform
