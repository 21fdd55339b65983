#include "sdk/services/alerts/printed_form.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <ctime>

namespace vesk::services {
namespace {

bool isPlainWord(const std::string& text) {
    if (text.empty()) return false;
    for (unsigned char c : text) {
        if (std::isalnum(c) == 0 && c != '_') return false;
    }
    return true;
}

std::string quotedIfNeeded(const std::string& text) {
    if (isPlainWord(text)) return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

std::string scalarText(const nlohmann::json& value) {
    if (value.is_string()) return quotedIfNeeded(value.get<std::string>());
    if (value.is_boolean()) return value.get<bool>() ? "1" : "0";
    if (value.is_null()) return "<null>";
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void describeInto(std::string& out, const nlohmann::json& value, int depth) {
    const std::string indent(static_cast<std::size_t>(depth) * 4, ' ');
    const std::string inner(static_cast<std::size_t>(depth + 1) * 4, ' ');
    // Every line carries its depth's indentation: below this depth a container is shown by a
    // marker, so that the printed form stays within a constant factor of the value's size.
    if (depth >= kDescribedDepth && (value.is_object() || value.is_array())) {
        out += value.is_object() ? "{...}" : "(...)";
        return;
    }
    if (value.is_object()) {
        out += "{\n";
        for (const auto& [key, member] : value.items()) {  // nlohmann keeps keys sorted
            out += inner + quotedIfNeeded(key) + " = ";
            describeInto(out, member, depth + 1);
            out += ";\n";
        }
        out += indent + "}";
    } else if (value.is_array()) {
        out += "(\n";
        for (std::size_t i = 0; i < value.size(); ++i) {
            out += inner;
            describeInto(out, value[i], depth + 1);
            out += i + 1 < value.size() ? ",\n" : "\n";
        }
        out += indent + ")";
    } else {
        out += scalarText(value);
    }
}

}  // namespace

std::string printedDate(double secondsSince1970) {
    if (!std::isfinite(secondsSince1970) || std::fabs(secondsSince1970) > 9.0e12) return {};
    const auto seconds = static_cast<std::time_t>(std::floor(secondsSince1970));
    std::tm parts{};
    if (::gmtime_r(&seconds, &parts) == nullptr) return {};
    char text[48];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &parts);
    return std::string(text, length);
}

std::string capitalizedString(std::string_view text) {
    std::string out(text);
    bool wordStart = true;
    for (char& c : out) {
        const auto u = static_cast<unsigned char>(c);
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            wordStart = true;
            continue;
        }
        if (u < 0x80) c = static_cast<char>(wordStart ? std::toupper(u) : std::tolower(u));
        wordStart = false;
    }
    return out;
}

std::string describeObject(const nlohmann::json& value) {
    if (value.is_string()) return value.get<std::string>();
    std::string out;
    describeInto(out, value, 0);
    return out;
}

}  // namespace vesk::services
