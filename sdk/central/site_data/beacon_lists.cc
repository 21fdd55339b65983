#include "sdk/central/site_data/beacon_lists.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include "sdk/central/site_data/uuid_text.h"
#include "sdk/services/logging/console_logger.h"
#include "sdk/services/logging/log_event.h"

namespace vesk::central {

namespace {

std::string lowerCaseUuid(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool sameUuidText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// A JSON number as a whole number; nothing for fractions, non-finite or too large values.
std::optional<std::int64_t> wholeJsonNumber(const nlohmann::json& value) {
    if (value.is_number_integer()) {
        if (value.is_number_unsigned() &&
            value.get<std::uint64_t>() >
                static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (!std::isfinite(d) || d != std::trunc(d) || std::fabs(d) > 9.0e18) return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

// The whole text as a decimal integer.
std::optional<std::int64_t> decimalInteger(std::string_view text) {
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || at != end || text.empty()) return std::nullopt;
    return value;
}

// The integer a text starts with (after blanks, with an optional sign); nothing without digits.
std::optional<std::int64_t> leadingDecimalInteger(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    std::size_t start = i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const std::size_t digits = i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    if (i == digits) return std::nullopt;
    if (text[start] == '+') ++start;
    return decimalInteger(text.substr(start, i - start));
}

// A major as the device list gives it: a number, or a text that starts with an integer.
std::optional<std::int64_t> majorOf(const nlohmann::json& value) {
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (!std::isfinite(d) || std::fabs(d) > 9.0e18) return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    if (value.is_number()) return wholeJsonNumber(value);
    if (value.is_string()) return leadingDecimalInteger(value.get_ref<const std::string&>());
    return std::nullopt;
}

// A minor as a number: a whole number, or a text that is one.
std::optional<std::int64_t> minorOf(const nlohmann::json& value) {
    if (value.is_number()) return wholeJsonNumber(value);
    if (value.is_string()) return decimalInteger(value.get_ref<const std::string&>());
    return std::nullopt;
}

bool fitsInt32Bits(std::int64_t value) {
    return value >= std::numeric_limits<std::int32_t>::min() &&
           value <= std::numeric_limits<std::int32_t>::max();
}

void addThirdPartyOnce(ThirdPartyBeacons& list, sensing::ThirdPartyBeacon beacon) {
    const bool known = std::any_of(list.begin(), list.end(), [&](const auto& entry) {
        return entry.major == beacon.major && entry.minor == beacon.minor &&
               sameUuidText(entry.uuid, beacon.uuid);
    });
    if (!known) list.push_back(std::move(beacon));
}

}  // namespace

MajorMinors extractMajorMinors(const nlohmann::json& record, ThirdPartyBeacons& thirdParty) {
    MajorMinors entry;
    const auto minors = record.find("minors");
    const auto major = majorOf(record.value("major", nlohmann::json()));
    if (minors == record.end() || !minors->is_array() || !major) return entry;
    entry[*major] = *minors;
    const auto type = record.find("type");
    if (type == record.end() || !type->is_string() || *type != "ble" || !fitsInt32Bits(*major)) {
        return entry;
    }
    const std::string uuid = record.value("uuid", std::string());
    for (const auto& value : *minors) {
        const auto minor = minorOf(value);
        if (!minor || !fitsInt32Bits(*minor)) continue;
        addThirdPartyOnce(thirdParty, {uuid, static_cast<std::int32_t>(*major),
                                       static_cast<std::int32_t>(*minor), 100});
    }
    return entry;
}

MajorMinors combineMajorMinorList1AndMajorMinorList2(const MajorMinors& first,
                                                     const MajorMinors& second) {
    MajorMinors result = first;
    for (const auto& [major, minors] : second) {
        auto it = result.find(major);
        if (it == result.end()) {
            result.emplace(major, minors);
            continue;
        }
        if (!it->second.is_array()) it->second = nlohmann::json::array();
        // A minor already listed under the major is not listed again: the same device lists
        // arrive again at every load and refresh.
        for (const auto& minor : minors) {
            const auto& listed = it->second;
            if (std::find(listed.begin(), listed.end(), minor) == listed.end()) {
                it->second.push_back(minor);
            }
        }
    }
    return result;
}

void checkIfBeaconDetailsExists(const nlohmann::json& deviceList, MacDictionary& macs,
                                QBLEList& qble, ThirdPartyBeacons& thirdParty) {
    if (!deviceList.is_array()) return;
    for (const auto& record : deviceList) {
        if (!record.is_object()) continue;
        const auto uuid = record.find("uuid");
        if (uuid != record.end() && uuid->is_null()) {
            services::VSKLogger::warn("UUID is null from REST API");
            continue;
        }
        if (uuid == record.end() || !uuid->is_string()) {
            services::VSKLogger::warn("UUID is not a string from REST API");
            continue;
        }
        if (uuid->get_ref<const std::string&>().empty()) {
            services::VSKLogger::warn("UUID is empty from REST API");
            continue;
        }
        const std::string key = lowerCaseUuid(uuid->get<std::string>());
        MajorMinors entry;
        if (record.contains("major") && record.contains("minors")) {
            entry = extractMajorMinors(record, thirdParty);
        }
        auto old = qble.find(key);
        if (old == qble.end()) {
            qble.emplace(key, std::move(entry));
        } else if (old->second != entry) {
            old->second = combineMajorMinorList1AndMajorMinorList2(entry, old->second);
        }
        const auto type = record.find("type");
        const auto id = record.find("id");
        if (type != record.end() && type->is_string() &&
            (*type == "ap" || *type == "ble" || *type == "beacon") && id != record.end() &&
            id->is_string()) {
            macs[id->get<std::string>()] = key;
        }
    }
}

bool isUUID(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) {
            return false;
        }
    }
    return true;
}

std::vector<std::string> convertToUUID(const std::vector<std::string>& texts,
                                       const services::LogCaller& caller) {
    std::vector<std::string> out;
    out.reserve(texts.size());
    for (const auto& text : texts) {
        if (isUUID(text)) {
            out.push_back(text);
            continue;
        }
        services::VeskLogEvent::logWarnMessage("UUID " + text + " is not in the right format",
                                               caller);
        out.push_back(makeUUIDFromString(text, caller).value_or(text));
    }
    return out;
}

services::VeskQBLEList scannerQBLEList(const QBLEList& qble) {
    services::VeskQBLEList out;
    for (const auto& [uuid, majors] : qble) {
        auto& entry = out[uuid];
        for (const auto& [major, minors] : majors) {
            if (!fitsInt32Bits(major)) continue;
            auto& list = entry[static_cast<std::int32_t>(major)];
            if (!minors.is_array()) continue;
            for (const auto& value : minors) {
                const auto minor = minorOf(value);
                if (minor && fitsInt32Bits(*minor))
                    list.push_back(static_cast<std::int32_t>(*minor));
            }
        }
    }
    return out;
}

namespace {

nlohmann::json majorsAsJson(const MajorMinors& majors) {
    nlohmann::json entry = nlohmann::json::object();
    for (const auto& [major, minors] : majors) entry[std::to_string(major)] = minors;
    return entry;
}

}  // namespace

nlohmann::json qbleListJson(const QBLEList& qble) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [uuid, majors] : qble) out[uuid] = majorsAsJson(majors);
    return out;
}

nlohmann::json beaconListForApp(const QBLEList& qble) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& [uuid, majors] : qble) {
        nlohmann::json one = nlohmann::json::object();
        one[uuid] = majorsAsJson(majors);
        out.push_back(std::move(one));
    }
    return out;
}

std::vector<std::string> keysOf(const QBLEList& qble) {
    std::vector<std::string> keys;
    keys.reserve(qble.size());
    for (const auto& [uuid, majors] : qble) keys.push_back(uuid);
    return keys;
}

}  // namespace vesk::central
