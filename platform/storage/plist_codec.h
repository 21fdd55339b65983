// Property lists in XML form, read into and written from JSON values.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace vesk::platform {

// The deepest nesting of arrays and dictionaries a property list may have to be read.
inline constexpr std::size_t kMaxPropertyListDepth = 100;

// Dictionaries become objects, arrays arrays, strings, booleans, integers and reals themselves,
// data becomes a JSON binary value, and a date becomes its seconds since 1970 as a real. JSON null
// has no property-list form and is left out of dictionaries and arrays. XML cannot carry a NUL
// character: a string is written up to its first NUL, and text that holds one (as a byte or as
// "&#0;") does not read.
std::optional<std::string> toXmlPropertyList(const nlohmann::json& value);
// Fails on text that is not an XML property list (one <plist> element holding one value, with
// nothing but blanks, comments and processing instructions after it), or is nested more than
// kMaxPropertyListDepth levels deep; the error says which.
Result<nlohmann::json> fromXmlPropertyList(std::string_view xml);

}  // namespace vesk::platform
