// JsonFields: typed reads of one JSON object's fields that keep the first failure, for file
// readers.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/result.h"

namespace vesk::platform::sim {

// Reads the fields of `object` (described as `where` in errors). A read that fails records the
// first failure and returns an empty value, so a reader can take every field and test ok() once.
// A value that is not an object fails at once.
class JsonFields {
public:
    JsonFields(const nlohmann::json& object, std::string where);

    bool ok() const { return !failure_; }
    // The first failure, e.g. `site_devices["s1"][3]: "major" must be an integer from 0 to 65535`.
    Error error() const;
    void fail(const std::string& problem);

    bool has(const char* key) const;
    std::string string(const char* key);  // a non-empty string
    std::optional<std::string> optionalString(const char* key);
    double number(const char* key);
    std::optional<double> optionalNumber(const char* key);
    std::int64_t integer(const char* key, std::int64_t min, std::int64_t max);
    std::optional<std::int64_t> optionalInteger(const char* key, std::int64_t min,
                                                std::int64_t max);
    // A non-empty list of integers, each within [min, max].
    std::vector<std::int64_t> integers(const char* key, std::int64_t min, std::int64_t max);
    // The value of `key` when it is an object (or array); null and a failure otherwise.
    const nlohmann::json* object(const char* key);
    const nlohmann::json* optionalObject(const char* key);
    const nlohmann::json* array(const char* key);

private:
    const nlohmann::json* field(const char* key, bool required);

    const nlohmann::json& object_;
    std::string where_;
    std::optional<std::string> failure_;
};

// `name["key"]` and `name[index]`, the way errors name nested values.
std::string keyPath(const std::string& parent, const std::string& key);
std::string indexPath(const std::string& parent, std::size_t index);

}  // namespace vesk::platform::sim
