#include "sdk/central/site_data/beacon_lists.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include "platform/text/bounded_text.h"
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

// A minor as a key that two minors share when they are equal JSON values: numbers by value (1, 1u
// and 1.0 alike), texts by their characters, anything else by its JSON text.
struct MinorKey {
    enum Kind : std::uint8_t { Integer, LargeUnsigned, Fraction, Text, Other };
    Kind kind = Integer;
    std::uint64_t bits = 0;
    std::string text;

    bool operator==(const MinorKey&) const = default;
};

struct MinorKeyHash {
    std::size_t operator()(const MinorKey& key) const noexcept {
        std::size_t hash = std::hash<std::uint64_t>{}(key.bits ^ (std::uint64_t{key.kind} << 56));
        if (key.kind == MinorKey::Text || key.kind == MinorKey::Other) {
            hash ^= std::hash<std::string>{}(key.text) + 0x9E3779B97F4A7C15ull + (hash << 6) +
                    (hash >> 2);
        }
        return hash;
    }
};

using MinorSet = std::unordered_set<MinorKey, MinorKeyHash>;

MinorKey minorKey(const nlohmann::json& value) {
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        const bool large =
            number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        return {large ? MinorKey::LargeUnsigned : MinorKey::Integer, number, {}};
    }
    if (value.is_number_integer()) {
        return {MinorKey::Integer, static_cast<std::uint64_t>(value.get<std::int64_t>()), {}};
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // -2^63 <= number < 2^63: a whole number there is the integer it equals.
        if (std::isfinite(number) && number == std::trunc(number) && number >= -0x1p63 &&
            number < 0x1p63) {
            return {MinorKey::Integer,
                    static_cast<std::uint64_t>(static_cast<std::int64_t>(number)),
                    {}};
        }
        std::uint64_t bits = 0;
        std::memcpy(&bits, &number, sizeof bits);
        return {MinorKey::Fraction, bits, {}};
    }
    if (value.is_string()) return {MinorKey::Text, 0, value.get<std::string>()};
    return {MinorKey::Other, 0,
            value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

// Appends to `out` the minors of `list` that `listed` does not hold yet, and records them there.
void appendUnlisted(nlohmann::json& out, const nlohmann::json& list, MinorSet& listed) {
    if (!list.is_array()) return;
    for (const auto& minor : list) {
        if (listed.insert(minorKey(minor)).second) out.push_back(minor);
    }
}

// The major and the minor list of a record that has both, when the minors are a list and the major
// is usable (a number, or a text that starts with an integer).
std::optional<std::pair<std::int64_t, const nlohmann::json*>> majorAndMinorsOf(
    const nlohmann::json& record) {
    const auto minors = record.find("minors");
    if (minors == record.end() || !minors->is_array()) return std::nullopt;
    const auto majorValue = record.find("major");
    if (majorValue == record.end()) return std::nullopt;
    const auto major = majorOf(*majorValue);
    if (!major) return std::nullopt;
    return std::pair{*major, &*minors};
}

// The third party entries of a "ble" record: one per minor that is a number or a decimal text.
void addThirdPartyEntries(const nlohmann::json& record, std::int64_t major,
                          const nlohmann::json& minors, ThirdPartyBeacons& thirdParty) {
    const auto type = record.find("type");
    if (type == record.end() || !type->is_string() || *type != "ble" || !fitsInt32Bits(major)) {
        return;
    }
    const std::string uuid = record.value("uuid", std::string());
    for (const auto& value : minors) {
        const auto minor = minorOf(value);
        if (!minor || !fitsInt32Bits(*minor)) continue;
        thirdParty.add(
            {uuid, static_cast<std::int32_t>(major), static_cast<std::int32_t>(*minor), 100});
    }
}

// The minor list of one UUID and major after the records of one device list that name them, whose
// lists are `lists` in record order, have each been joined to it: the newest list whole, then the
// minors of the older lists, newest first, and then those of the list in hand, each minor only
// where it is not listed before. (Joining a record's list puts it first and keeps the minors of
// the list before it that it does not hold, so each list's minors come after those of the lists
// that followed it.)
nlohmann::json joinedMinors(const std::vector<const nlohmann::json*>& lists,
                            const nlohmann::json* inHand) {
    nlohmann::json out = *lists.back();
    MinorSet listed;
    listed.reserve(out.size() + (inHand && inHand->is_array() ? inHand->size() : 0));
    for (const auto& minor : out) listed.insert(minorKey(minor));
    for (auto list = lists.rbegin() + 1; list != lists.rend(); ++list) {
        appendUnlisted(out, **list, listed);
    }
    if (inHand) appendUnlisted(out, *inHand, listed);
    return out;
}

std::string thirdPartyKey(const sensing::ThirdPartyBeacon& beacon) {
    std::string key = lowerCaseUuid(beacon.uuid);
    key.push_back('\0');
    key.append(std::to_string(beacon.major));
    key.push_back(':');
    key.append(std::to_string(beacon.minor));
    return key;
}

}  // namespace

ThirdPartyBeacons::ThirdPartyBeacons(std::initializer_list<sensing::ThirdPartyBeacon> beacons) {
    for (const auto& beacon : beacons) add(beacon);
}

bool ThirdPartyBeacons::add(sensing::ThirdPartyBeacon beacon) {
    if (!listed_.insert(thirdPartyKey(beacon)).second) return false;
    list_.push_back(std::move(beacon));
    return true;
}

MajorMinors extractMajorMinors(const nlohmann::json& record, ThirdPartyBeacons& thirdParty) {
    MajorMinors entry;
    const auto found = majorAndMinorsOf(record);
    if (!found) return entry;
    const auto& [major, minors] = *found;
    entry[major] = *minors;
    addThirdPartyEntries(record, major, *minors, thirdParty);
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
        MinorSet listed;
        listed.reserve(it->second.size() + (minors.is_array() ? minors.size() : 0));
        for (const auto& minor : it->second) listed.insert(minorKey(minor));
        appendUnlisted(it->second, minors, listed);
    }
    return result;
}

void checkIfBeaconDetailsExists(const nlohmann::json& deviceList, MacDictionary& macs,
                                QBLEList& qble, ThirdPartyBeacons& thirdParty) {
    if (!deviceList.is_array()) return;
    // The minor lists of this device list by UUID and major, in record order; joined to the lists
    // in hand once every record has been read, so that each list is walked a bounded number of
    // times however many records name the same major.
    std::map<std::string, std::map<std::int64_t, std::vector<const nlohmann::json*>>> lists;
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
        // A record without a usable major or without minors still lists its UUID.
        qble.try_emplace(key);
        if (const auto found = majorAndMinorsOf(record)) {
            const auto& [major, minors] = *found;
            lists[key][major].push_back(minors);
            addThirdPartyEntries(record, major, *minors, thirdParty);
        }
        const auto type = record.find("type");
        const auto id = record.find("id");
        if (type != record.end() && type->is_string() &&
            (*type == "ap" || *type == "ble" || *type == "beacon") && id != record.end() &&
            id->is_string()) {
            macs[id->get<std::string>()] = key;
        }
    }
    for (const auto& [uuid, majors] : lists) {
        MajorMinors& inHand = qble[uuid];
        for (const auto& [major, minorLists] : majors) {
            const auto listed = inHand.find(major);
            nlohmann::json joined =
                joinedMinors(minorLists, listed == inHand.end() ? nullptr : &listed->second);
            inHand[major] = std::move(joined);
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
        services::VeskLogEvent::logWarnMessage(
            "UUID " + platform::boundedText(text) + " is not in the right format", caller);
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
