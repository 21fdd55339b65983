/*
 * Implements typed reads of one JSON object's fields that keep only the first failure, which
 * error() prefixes with the object's location. Every reader goes through field(), which treats an
 * absent key and a null value alike. Required reads record "missing" for such a key, while
 * optional reads just return nothing. keyPath and indexPath build the location strings, such as
 * site_devices["s1"][3], that callers pass as `where` for nested objects.
 */
#include "platform/sim/json_fields.h"

#include <cmath>

namespace vesk::platform::sim {

using nlohmann::json;

// object_ is a reference, so the JSON value must outlive this reader. Recording the non-object
// failure here means every later read returns an empty value without adding its own message.
JsonFields::JsonFields(const json& object, std::string where)
    : object_(object), where_(std::move(where)) {
    if (!object_.is_object()) failure_ = "must be an object";
}

// When nothing failed, the message is just the location followed by ": ".
Error JsonFields::error() const { return makeError(where_ + ": " + failure_.value_or("")); }

// Only the first problem is kept and later ones are dropped, so error() names the earliest failure
// in the order the caller read the fields.
void JsonFields::fail(const std::string& problem) {
    if (!failure_) failure_ = problem;
}

// A key whose value is null counts as absent.
bool JsonFields::has(const char* key) const {
    return object_.is_object() && object_.contains(key) && !object_[key].is_null();
}

// On a non-object this returns null without recording anything, because the constructor has
// already recorded the failure.
const json* JsonFields::field(const char* key, bool required) {
    if (!object_.is_object()) return nullptr;
    auto it = object_.find(key);
    if (it == object_.end() || it->is_null()) {
        if (required) fail(std::string("\"") + key + "\" is missing");
        return nullptr;
    }
    return &*it;
}

std::string JsonFields::string(const char* key) {
    auto value = optionalString(key);
    // optionalString has already failed for a value that is present but wrong, so "missing" is
    // added only when the key is absent or null.
    if (!value && !has(key)) fail(std::string("\"") + key + "\" is missing");
    return value.value_or("");
}

std::optional<std::string> JsonFields::optionalString(const char* key) {
    const json* value = field(key, false);
    if (!value) return std::nullopt;
    // An empty string is refused the same way as a non-string.
    if (!value->is_string() || value->get_ref<const std::string&>().empty()) {
        fail(std::string("\"") + key + "\" must be a non-empty string");
        return std::nullopt;
    }
    return value->get<std::string>();
}

double JsonFields::number(const char* key) {
    auto value = optionalNumber(key);
    if (!value && !has(key)) fail(std::string("\"") + key + "\" is missing");
    return value.value_or(0.0);
}

std::optional<double> JsonFields::optionalNumber(const char* key) {
    const json* value = field(key, false);
    if (!value) return std::nullopt;
    // Integers and unsigned values pass, since is_number covers them. Infinite or NaN values are
    // refused.
    if (!value->is_number() || !std::isfinite(value->get<double>())) {
        fail(std::string("\"") + key + "\" must be a number");
        return std::nullopt;
    }
    return value->get<double>();
}

namespace {

// Only JSON integers pass, so 3.0 is refused even though it is whole. An unsigned value above
// INT64_MAX, such as 18446744073709551615, is refused before the signed read so it cannot wrap to
// a negative number.
std::optional<std::int64_t> asInteger(const json& value, std::int64_t min, std::int64_t max) {
    std::int64_t number = 0;
    if (value.is_number_integer()) {
        if (value.is_number_unsigned() &&
            value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
            return std::nullopt;
        number = value.get<std::int64_t>();
    } else {
        return std::nullopt;
    }
    if (number < min || number > max) return std::nullopt;
    return number;
}

std::string rangeText(const char* key, std::int64_t min, std::int64_t max) {
    return std::string("\"") + key + "\" must be an integer from " + std::to_string(min) + " to " +
           std::to_string(max);
}

}  // namespace

// On any failure this returns 0, which may lie outside [min, max], so the caller must test ok()
// before using the value.
std::int64_t JsonFields::integer(const char* key, std::int64_t min, std::int64_t max) {
    const json* value = field(key, true);
    if (!value) return 0;
    auto number = asInteger(*value, min, max);
    if (!number) fail(rangeText(key, min, max));
    return number.value_or(0);
}

std::optional<std::int64_t> JsonFields::optionalInteger(const char* key, std::int64_t min,
                                                        std::int64_t max) {
    const json* value = field(key, false);
    if (!value) return std::nullopt;
    auto number = asInteger(*value, min, max);
    if (!number) fail(rangeText(key, min, max));
    return number;
}

std::vector<std::int64_t> JsonFields::integers(const char* key, std::int64_t min,
                                               std::int64_t max) {
    const json* value = field(key, true);
    std::vector<std::int64_t> result;
    if (!value) return result;
    // An empty array fails just as a non-array does.
    if (!value->is_array() || value->empty()) {
        fail(std::string("\"") + key + "\" must be a non-empty list");
        return result;
    }
    for (const json& element : *value) {
        auto number = asInteger(element, min, max);
        // One bad element discards the whole list, so the caller never sees a partial list.
        if (!number) {
            fail(std::string("every element of \"") + key + "\" must be an integer from " +
                 std::to_string(min) + " to " + std::to_string(max));
            return {};
        }
        result.push_back(*number);
    }
    return result;
}

// Only a JSON object passes here. An array fails with "must be an object".
const json* JsonFields::object(const char* key) {
    const json* value = field(key, true);
    if (value && !value->is_object()) {
        fail(std::string("\"") + key + "\" must be an object");
        return nullptr;
    }
    return value;
}

const json* JsonFields::optionalObject(const char* key) {
    const json* value = field(key, false);
    if (value && !value->is_object()) {
        fail(std::string("\"") + key + "\" must be an object");
        return nullptr;
    }
    return value;
}

const json* JsonFields::array(const char* key) {
    const json* value = field(key, true);
    if (value && !value->is_array()) {
        fail(std::string("\"") + key + "\" must be a list");
        return nullptr;
    }
    return value;
}

std::string keyPath(const std::string& parent, const std::string& key) {
    // dump() quotes and escapes the key as a JSON string, so keyPath("site_maps", "s1") gives
    // site_maps["s1"], and a key containing quotes stays unambiguous.
    return parent + "[" + json(key).dump() + "]";
}

// For example, indexPath("site_maps[\"s1\"]", 3) gives site_maps["s1"][3].
std::string indexPath(const std::string& parent, std::size_t index) {
    return parent + "[" + std::to_string(index) + "]";
}

}  // namespace vesk::platform::sim
