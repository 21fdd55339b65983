// Compact JSON text of a document, the same bytes as nlohmann's dump(-1) with invalid UTF-8
// replaced.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace vesk::central {

// Appends the compact JSON text of `value` to `out`: byte for byte what
// `value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)` gives, made without that
// serialiser's character-by-character path. Floating-point numbers are written with the library's
// own routine; only strings that are not UTF-8 (repaired) still go through the serialiser.
void appendJsonText(std::string& out, const nlohmann::json& value);

// Appends `"key":` (the key escaped as above).
void appendJsonKey(std::string& out, std::string_view key);

}  // namespace vesk::central
