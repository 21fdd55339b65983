#include "sdk/services/alerts/printed_form.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <limits>
#include <string_view>

#include "platform/text/bounded_text.h"
#include "sdk/services/logging/bounded_json_text.h"

namespace vesk::services {
namespace {

// ASCII letters, digits and "_" only (a long text is read once, without a call per letter).
bool isPlainWord(const std::string& text) {
    if (text.empty()) return false;
    for (const char c : text) {
        const bool plain =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!plain) return false;
    }
    return true;
}

// Writes the printed description into `out` until it holds more than `budget` bytes: from then on
// nothing more is written and every level returns at once, so that a value far longer than the
// budget costs the budget, not its size. With no budget the whole description is written.
class Printer {
public:
    Printer(std::string& out, std::size_t budget) : out_(out), budget_(budget) {}

    bool full() const { return out_.size() > budget_; }

    void value(const nlohmann::json& value, int depth) {
        if (full()) return;
        // Every line carries its depth's indentation: below this depth a container is shown by a
        // marker, so that the printed form stays within a constant factor of the value's size.
        if (depth >= kDescribedDepth && (value.is_object() || value.is_array())) {
            text(value.is_object() ? "{...}" : "(...)");
            return;
        }
        if (value.is_object()) {
            text("{\n");
            for (const auto& [key, member] : value.items()) {  // nlohmann keeps keys sorted
                indent(depth + 1);
                word(key);
                text(" = ");
                this->value(member, depth + 1);
                text(";\n");
                if (full()) return;
            }
            indent(depth);
            text("}");
        } else if (value.is_array()) {
            text("(\n");
            for (std::size_t i = 0; i < value.size(); ++i) {
                indent(depth + 1);
                this->value(value[i], depth + 1);
                text(i + 1 < value.size() ? ",\n" : "\n");
                if (full()) return;
            }
            indent(depth);
            text(")");
        } else if (value.is_string()) {
            word(value.get_ref<const std::string&>());
        } else if (value.is_boolean()) {
            text(value.get<bool>() ? "1" : "0");
        } else if (value.is_null()) {
            text("<null>");
        } else {
            text(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        }
    }

private:
    // At most what the budget still takes (and one byte more, which tells that it was passed).
    void text(std::string_view text) {
        if (full()) return;
        out_.append(text.substr(0, budget_ - out_.size() + 1));
    }
    void indent(int depth) {
        if (full()) return;
        const std::size_t room = budget_ - out_.size() + 1;
        out_.append(std::min(static_cast<std::size_t>(depth) * 4, room), ' ');
    }
    // A key or a text: as it is when it is a plain word, else quoted with '"' and '\\' escaped.
    void word(const std::string& word) {
        if (full()) return;
        if (isPlainWord(word)) {
            text(word);
            return;
        }
        text("\"");
        std::size_t from = 0;
        while (from < word.size() && !full()) {
            const std::size_t special = word.find_first_of("\"\\", from);
            const std::size_t end = special == std::string::npos ? word.size() : special;
            text(std::string_view(word).substr(from, end - from));
            if (end == word.size()) break;
            const char escaped[2] = {'\\', word[end]};
            text(std::string_view(escaped, 2));
            from = end + 1;
        }
        text("\"");
    }

    std::string& out_;
    const std::size_t budget_;
};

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
    Printer(out, std::numeric_limits<std::size_t>::max() - 1).value(value, 0);
    return out;
}

std::string boundedDescription(const nlohmann::json& value, std::size_t limit) {
    if (value.is_string()) return platform::boundedText(value.get_ref<const std::string&>(), limit);
    std::string out;
    Printer printer(out, limit);
    printer.value(value, 0);
    if (printer.full()) markCutAfter(out, limit);
    return out;
}

}  // namespace vesk::services
