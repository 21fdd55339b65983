#include "sdk/central/request/json_text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "platform/text/utf8.h"

namespace vesk::central {

using json = nlohmann::json;

namespace {

constexpr char kHex[] = "0123456789abcdef";

// How far ahead of the text the writer makes room at a time (beyond what it needs).
constexpr std::size_t kRoomAhead = 1024;

// Bytes a JSON string holds as they are: printable ASCII (DEL included) other than the quote and
// the backslash.
constexpr std::array<bool, 256> kPlain = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x80; ++c) plain[static_cast<std::size_t>(c)] = true;
    plain['"'] = false;
    plain['\\'] = false;
    return plain;
}();

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;

// Whether any of eight bytes (read as one word) is not plain: below 0x20, a quote, a backslash, or
// 0x80 and above. Exact as a whole (the usual zero-byte tests can flag a byte above a real hit,
// never a word without one).
bool anyNotPlain(std::uint64_t word) {
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    const auto zeroByte = [](std::uint64_t x) { return (x - kOnes) & ~x & kHighs; };
    const std::uint64_t below0x20 = (word - kOnes * 0x20) & ~word & kHighs;
    return ((word & kHighs) | below0x20 | zeroByte(word ^ (kOnes * '"')) |
            zeroByte(word ^ (kOnes * '\\'))) != 0;
}

// The same for the `n` (eight at most) bytes at `bytes`, the word filled up with spaces.
bool anyNotPlain(const char* bytes, std::size_t n) {
    std::uint64_t word = kOnes * ' ';
    std::memcpy(&word, bytes, n);  // the test is byte by byte, so the bytes' order is free
    return anyNotPlain(word);
}

// The escape of a byte below 0x20, a quote or a backslash.
std::string_view escapeOf(unsigned char c, char (&buffer)[6]) {
    switch (c) {
        case '"':
            return "\\\"";
        case '\\':
            return "\\\\";
        case '\b':
            return "\\b";
        case '\f':
            return "\\f";
        case '\n':
            return "\\n";
        case '\r':
            return "\\r";
        case '\t':
            return "\\t";
        default:
            buffer[0] = '\\';
            buffer[1] = 'u';
            buffer[2] = '0';
            buffer[3] = '0';
            buffer[4] = kHex[c >> 4];
            buffer[5] = kHex[c & 0xF];
            return {buffer, sizeof buffer};
    }
}

}  // namespace

void JsonTextWriter::grow(std::size_t n) {
    // Room up to the string's capacity is made without moving it; past that the string doubles.
    out_.resize(std::max(size_ + n, std::min(out_.capacity(), size_ + n + kRoomAhead)));
}

// The escaped body of a string (no quotes); false, with nothing written, when `text` is not
// well-formed UTF-8 (the caller then leaves the repair to the library's serialiser).
bool JsonTextWriter::escaped(std::string_view text) {
    const std::size_t mark = size_;
    std::size_t run = 0;  // start of the bytes not yet copied
    for (std::size_t i = 0; i < text.size();) {
        if (i + 8 <= text.size()) {
            if (!anyNotPlain(text.data() + i, 8)) {
                i += 8;
                continue;
            }
        } else if (!anyNotPlain(text.data() + i, text.size() - i)) {
            break;  // the rest is plain
        }
        const auto c = static_cast<unsigned char>(text[i]);
        if (kPlain[c]) {
            ++i;
            continue;
        }
        if (c >= 0x80) {
            const std::size_t n = platform::utf8SequenceLength(text, i);
            if (n == 0) {
                size_ = mark;
                return false;
            }
            i += n;
            continue;
        }
        raw(text.substr(run, i - run));
        char buffer[6];
        raw(escapeOf(c, buffer));
        run = ++i;
    }
    raw(text.substr(run));
    return true;
}

void JsonTextWriter::value(const json& v) {
    switch (v.type()) {
        case json::value_t::object: {
            raw('{');
            bool first = true;
            for (const auto& [name, member] : v.get_ref<const json::object_t&>()) {
                if (!first) raw(',');
                first = false;
                key(name);
                value(member);
            }
            raw('}');
            return;
        }
        case json::value_t::array: {
            raw('[');
            bool first = true;
            for (const auto& element : v.get_ref<const json::array_t&>()) {
                if (!first) raw(',');
                first = false;
                value(element);
            }
            raw(']');
            return;
        }
        case json::value_t::string: {
            const std::size_t mark = size_;
            raw('"');
            if (escaped(v.get_ref<const json::string_t&>())) {
                raw('"');
            } else {
                size_ = mark;
                library(v);
            }
            return;
        }
        case json::value_t::boolean:
            raw(v.get<bool>() ? std::string_view("true") : std::string_view("false"));
            return;
        case json::value_t::null:
            raw("null");
            return;
        case json::value_t::number_integer:
        case json::value_t::number_unsigned: {
            constexpr std::size_t kDigits = 24;  // a sign and 20 digits at most
            room(kDigits);
            char* const at = out_.data() + size_;
            const auto end =
                v.is_number_unsigned()
                    ? std::to_chars(at, at + kDigits, v.get<json::number_unsigned_t>()).ptr
                    : std::to_chars(at, at + kDigits, v.get<json::number_integer_t>()).ptr;
            size_ += static_cast<std::size_t>(end - at);
            return;
        }
        case json::value_t::number_float:
            number(v.get<json::number_float_t>());
            return;
        default:
            library(v);
            return;  // binary, discarded
    }
}

void JsonTextWriter::number(double v) {
    // The library's own format: its grisu2 routine (the shortest text that reads back as the same
    // double; "0.0" and "-0.0" for zeros), "null" for NaN and infinities.
    if (!std::isfinite(v)) {
        raw("null");
        return;
    }
    constexpr std::size_t kDigits = 64;  // the serialiser's own buffer size
    room(kDigits);
    char* const at = out_.data() + size_;
    size_ += static_cast<std::size_t>(nlohmann::detail::to_chars(at, at + kDigits, v) - at);
}

void JsonTextWriter::key(std::string_view text) {
    const std::size_t mark = size_;
    raw('"');
    if (escaped(text)) {
        raw("\":");
        return;
    }
    size_ = mark;
    library(json(text));
    raw(':');
}

void JsonTextWriter::library(const json& v) {
    out_.resize(size_);
    if (!serializer_) {
        serializer_.emplace(nlohmann::detail::output_adapter<char>(out_), ' ',
                            json::error_handler_t::replace);
    }
    serializer_->dump(v, false, false, 0);
    size_ = out_.size();
}

void appendJsonText(std::string& out, const json& value) { JsonTextWriter(out).value(value); }

void appendJsonKey(std::string& out, std::string_view key) { JsonTextWriter(out).key(key); }

}  // namespace vesk::central
