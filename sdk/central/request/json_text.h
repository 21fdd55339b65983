// Compact JSON text of a document, the same bytes as nlohmann's dump(-1) with invalid UTF-8
// replaced.
#pragma once

#include <cstddef>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::central {

// Writes compact JSON text onto the end of a string: byte for byte what
// `value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)` gives, made without that
// serialiser's character-by-character path. Floating-point numbers are written with the library's
// own routine; only strings that are not UTF-8 (repaired) still go through the serialiser. The
// writer works ahead in the string's room: the string holds exactly what was written once the
// writer is gone.
class JsonTextWriter {
public:
    explicit JsonTextWriter(std::string& out) : out_(out), size_(out.size()) {}
    ~JsonTextWriter() { out_.resize(size_); }
    JsonTextWriter(const JsonTextWriter&) = delete;
    JsonTextWriter& operator=(const JsonTextWriter&) = delete;

    void value(const nlohmann::json& v);
    // A floating-point number as the library writes one.
    void number(double v);
    // `"key":`
    void key(std::string_view text);
    // Text that is JSON already (punctuation, members written earlier).
    void raw(char c) {
        room(1);
        out_[size_++] = c;
    }
    void raw(std::string_view text) {
        room(text.size());
        std::memcpy(out_.data() + size_, text.data(), text.size());
        size_ += text.size();
    }
    // The string's size once what was written so far is in it.
    std::size_t size() const { return size_; }

private:
    bool escaped(std::string_view text);
    // The library's own serialiser, for what this writer leaves to it.
    void library(const nlohmann::json& v);
    void room(std::size_t n) {
        if (size_ + n > out_.size()) grow(n);
    }
    void grow(std::size_t n);

    std::string& out_;
    std::size_t size_;  // bytes written; the string's size beyond it is room
    std::optional<nlohmann::detail::serializer<nlohmann::json>> serializer_;
};

// Appends the compact JSON text of `value` to `out` (as JsonTextWriter writes it).
void appendJsonText(std::string& out, const nlohmann::json& value);

// Appends `"key":` (the key escaped as above).
void appendJsonKey(std::string& out, std::string_view key);

}  // namespace vesk::central
