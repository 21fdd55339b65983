/*
 * Implements each value kind's Set and String on top of the text_format conversions, writing the
 * caller's variable through the stored pointer. Every numeric Set stores the parsed value even
 * when parsing fails, so a bad argument leaves the fallback rather than the previous value, and
 * the failure becomes one of two fixed messages. The list value keeps its defaults apart so Reset
 * can restore them, and a flag records whether the list has been replaced since the last reset.
 */
#include "utils/flag/values.h"

#include "utils/flag/text_format.h"

namespace vesk::utils::flag {
namespace {

const std::string kParseError = "parse error";
const std::string kRangeError = "value out of range";

template <typename T>
Error resultError(const Parsed<T>& parsed) {
    // A failed parse becomes the range message when outOfRange is set and the parse message
    // otherwise; the variable has already been written either way.
    if (parsed.ok) return std::nullopt;
    return parsed.outOfRange ? kRangeError : kParseError;
}

}  // namespace

Error boolValue::Set(const std::string& text) {
    const auto parsed = parseBool(text);
    *p_ = parsed.value;
    return resultError(parsed);
}

std::string boolValue::String() const { return *p_ ? "true" : "false"; }

Error int64Value::Set(const std::string& text) {
    const auto parsed = parseInt64(text);
    *p_ = parsed.value;
    return resultError(parsed);
}

std::string int64Value::String() const { return std::to_string(*p_); }

Error uint64Value::Set(const std::string& text) {
    const auto parsed = parseUint64(text);
    *p_ = parsed.value;
    return resultError(parsed);
}

std::string uint64Value::String() const { return std::to_string(*p_); }

// Text is stored exactly as given, and this Set never fails.
Error stringValue::Set(const std::string& text) {
    *p_ = text;
    return std::nullopt;
}

Error float64Value::Set(const std::string& text) {
    const auto parsed = parseFloat64(text);
    *p_ = parsed.value;
    return resultError(parsed);
}

std::string float64Value::String() const { return formatFloat64(*p_); }

Error durationValue::Set(const std::string& text) {
    const auto parsed = parseDuration(text);
    *p_ = std::chrono::nanoseconds(parsed.value);
    return resultError(parsed);
}

// Prints forms such as "1m30s", which parseDuration reads back.
std::string durationValue::String() const { return formatDuration(p_->count()); }

// The defaults stay in def_val_ and are copied into the variable, so later Sets that clear the
// variable do not lose them.
stringsValue::stringsValue(std::vector<std::string>* variable, std::vector<std::string> defaults)
    : def_val_(std::move(defaults)), val_(variable) {
    *val_ = def_val_;
}

Error stringsValue::Set(const std::string& text) {
    // The first Set after construction or Reset discards the defaults. With defaults ["a"],
    // setting "b" then "c" leaves ["b" "c"], not ["a" "b" "c"].
    if (!nondefault_) val_->clear();
    nondefault_ = true;
    val_->push_back(text);
    return std::nullopt;
}

std::string stringsValue::String() const {
    std::string out = "[";
    for (size_t i = 0; i < val_->size(); ++i) {
        if (i > 0) out += ' ';
        // Each entry is quoted and separated by one space, so ["x y"] and ["x" "y"] print
        // differently.
        out += quote((*val_)[i]);
    }
    out += ']';
    return out;
}

void stringsValue::Reset() {
    *val_ = def_val_;
    // Clearing nondefault_ makes the next Set replace the list again.
    nondefault_ = false;
}

}  // namespace vesk::utils::flag
