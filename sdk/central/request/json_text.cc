#include "sdk/central/request/json_text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>

#include "platform/text/utf8.h"

namespace vesk::central {

using json = nlohmann::json;

namespace {

using Serializer = nlohmann::detail::serializer<json>;

constexpr char kHex[] = "0123456789abcdef";

// Bytes a JSON string holds as they are: printable ASCII other than the quote and the backslash.
constexpr std::array<bool, 256> kPlain = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x80; ++c) plain[static_cast<std::size_t>(c)] = true;
    plain['"'] = false;
    plain['\\'] = false;
    return plain;
}();

// Appends the escaped body of a string (no quotes); false, with `out` as it was, when `text` is not
// well-formed UTF-8 (the caller then leaves the repair to the library's serialiser).
bool appendEscaped(std::string& out, std::string_view text) {
    const std::size_t mark = out.size();
    std::size_t run = 0;  // start of the bytes not yet copied
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (kPlain[c]) {
            ++i;
            continue;
        }
        if (c >= 0x80) {
            const std::size_t n = platform::utf8SequenceLength(text, i);
            if (n == 0) {
                out.resize(mark);
                return false;
            }
            i += n;
            continue;
        }
        out.append(text.data() + run, i - run);
        switch (c) {
            case '"':
                out.append("\\\"", 2);
                break;
            case '\\':
                out.append("\\\\", 2);
                break;
            case '\b':
                out.append("\\b", 2);
                break;
            case '\f':
                out.append("\\f", 2);
                break;
            case '\n':
                out.append("\\n", 2);
                break;
            case '\r':
                out.append("\\r", 2);
                break;
            case '\t':
                out.append("\\t", 2);
                break;
            default: {
                const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
                out.append(escape, sizeof escape);
            }
        }
        run = ++i;
    }
    out.append(text.data() + run, text.size() - run);
    return true;
}

template <typename Integer>
void appendInteger(std::string& out, Integer value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

// The library's own number format: its grisu2 routine (the shortest text that reads back as the
// same double; "0.0" and "-0.0" for zeros), "null" for NaN and infinities.
void appendDouble(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out.append("null", 4);
        return;
    }
    std::array<char, 64> digits;  // the serialiser's own buffer size
    const char* end =
        nlohmann::detail::to_chars(digits.data(), digits.data() + digits.size(), value);
    out.append(digits.data(), static_cast<std::size_t>(end - digits.data()));
}

class Writer {
public:
    explicit Writer(std::string& out) : out_(out) {}

    void value(const json& v) {
        switch (v.type()) {
            case json::value_t::object: {
                const auto& object = v.get_ref<const json::object_t&>();
                out_ += '{';
                bool first = true;
                for (const auto& [key, member] : object) {
                    if (!first) out_ += ',';
                    first = false;
                    this->key(key);
                    value(member);
                }
                out_ += '}';
                return;
            }
            case json::value_t::array: {
                const auto& array = v.get_ref<const json::array_t&>();
                out_ += '[';
                bool first = true;
                for (const auto& element : array) {
                    if (!first) out_ += ',';
                    first = false;
                    value(element);
                }
                out_ += ']';
                return;
            }
            case json::value_t::string: {
                const std::size_t mark = out_.size();
                out_ += '"';
                if (appendEscaped(out_, v.get_ref<const json::string_t&>())) {
                    out_ += '"';
                } else {
                    out_.resize(mark);
                    library(v);
                }
                return;
            }
            case json::value_t::boolean:
                if (v.get<bool>()) {
                    out_.append("true", 4);
                } else {
                    out_.append("false", 5);
                }
                return;
            case json::value_t::null:
                out_.append("null", 4);
                return;
            case json::value_t::number_integer:
                appendInteger(out_, v.get<json::number_integer_t>());
                return;
            case json::value_t::number_unsigned:
                appendInteger(out_, v.get<json::number_unsigned_t>());
                return;
            case json::value_t::number_float:
                appendDouble(out_, v.get<json::number_float_t>());
                return;
            default:
                library(v);
                return;  // binary, discarded
        }
    }

    void key(std::string_view text) {
        const std::size_t mark = out_.size();
        out_ += '"';
        if (appendEscaped(out_, text)) {
            out_.append("\":", 2);
            return;
        }
        out_.resize(mark);
        library(json(text));
        out_ += ':';
    }

private:
    // The library's own serialiser (strings that are not UTF-8, which it repairs), made on first
    // use and kept for the rest of the document.
    void library(const json& v) {
        if (!serializer_) {
            serializer_.emplace(nlohmann::detail::output_adapter<char>(out_), ' ',
                                json::error_handler_t::replace);
        }
        serializer_->dump(v, false, false, 0);
    }

    std::string& out_;
    std::optional<Serializer> serializer_;
};

}  // namespace

void appendJsonText(std::string& out, const json& value) { Writer(out).value(value); }

void appendJsonKey(std::string& out, std::string_view key) { Writer(out).key(key); }

}  // namespace vesk::central
