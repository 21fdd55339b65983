#include "sdk/services/models/text_form.h"

#include <cstdarg>
#include <cstdio>

namespace vesk::services::text_form {

std::string format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, fmt, measure);
    va_end(measure);
    std::string out;
    if (length > 0) {
        out.resize(static_cast<std::size_t>(length));
        std::vsnprintf(out.data(), out.size() + 1, fmt, args);
    }
    va_end(args);
    return out;
}

const std::string& orNull(const std::optional<std::string>& text) {
    static const std::string null(kNull);
    return text ? *text : null;
}

std::string jsonOrNull(const nlohmann::json& value) {
    if (value.is_null()) {
        return kNull;
    }
    // Replace rather than throw on text that is not valid UTF-8: a text form must never fail.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace vesk::services::text_form
