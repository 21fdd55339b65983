// Helpers shared by the model records' text forms.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

// Helpers shared by the records' text forms. A missing object prints as "(null)".
namespace vesk::services::text_form {

inline constexpr const char* kNull = "(null)";

// printf-style formatting into a string.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

const std::string& orNull(const std::optional<std::string>& text);

// Compact JSON text of a dictionary or array; "(null)" when it was never set.
std::string jsonOrNull(const nlohmann::json& value);

}  // namespace vesk::services::text_form
