/*
 * Builds and queries the organisation's beacon filter table. procuredBeaconResponseAndOrgID turns
 * each site-device item into a lookup key and a "<uuid>:<major>:<minor>" value. The value goes
 * into filterHashMap_ and the key into filterHashKey_. "ap" and "ble" items are also merged into
 * the qBLE list, and listedMinors_ serves as an index of that list, built when first needed. The
 * scanner-side getters build the same key form from a heard beacon, and
 * processHashForBeaconReceived splits the stored value into an OrgBeaconIdentity, provided the key
 * is in the key set. Every member that touches the table takes mutex_; the two static helpers take
 * no lock.
 */
#include "sdk/sensing/filter_list_manager.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "platform/text/ascii.h"
#include "platform/text/bounded_text.h"
#include "platform/text/hex.h"
#include "sdk/sensing/sensing_log.h"

namespace vesk::sensing {
namespace {

constexpr std::string_view kFilterTag = "VeskFilterListManager";

// Only a JSON string counts, so a number stored under the key yields nothing rather than its text.
std::optional<std::string> stringValue(const nlohmann::json& item, const char* key) {
    auto it = item.find(key);
    if (it == item.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// A number as a 32-bit integer (a fraction truncated toward zero). A number outside that range
// names no beacon the table could hold, so it is treated as missing rather than wrapped or
// clamped onto another beacon's identity.
std::optional<std::int32_t> identityNumber(const nlohmann::json& value) {
    constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
    constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
    // Both integer kinds are checked in their 64-bit form before narrowing, so 4294967297 is
    // refused instead of wrapping to 1.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(kMax)) return std::nullopt;
        return static_cast<std::int32_t>(number);
    }
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        if (number < kMin || number > kMax) return std::nullopt;
        return static_cast<std::int32_t>(number);
    }
    if (value.is_number_float()) {
        // The fraction is dropped before the range test. So -2147483648.7 truncates to the minimum
        // and is kept, while 2147483648.0 is refused.
        const double number = std::trunc(value.get<double>());
        // Also false for not-a-number.
        if (!(number >= kMin && number <= kMax)) return std::nullopt;
        return static_cast<std::int32_t>(number);
    }
    return std::nullopt;
}

// A missing key yields nothing; a present one goes through the range rules of the overload above.
std::optional<std::int32_t> identityNumber(const nlohmann::json& item, const char* key) {
    auto it = item.find(key);
    if (it == item.end()) return std::nullopt;
    return identityNumber(*it);
}

// The minors of an item: an array whose entries are numbers (other entries are skipped).
std::optional<std::vector<std::int32_t>> minorsValue(const nlohmann::json& item) {
    auto it = item.find("minors");
    if (it == item.end() || !it->is_array()) return std::nullopt;
    std::vector<std::int32_t> minors;
    minors.reserve(it->size());
    for (const auto& entry : *it) {
        // Entries that are not numbers, or fall outside the 32-bit range, are dropped, so [1, "x",
        // 3] gives {1, 3}. An empty result is still returned, unlike a missing or non-array
        // "minors".
        if (auto minor = identityNumber(entry)) minors.push_back(*minor);
    }
    return minors;
}

std::string joined(const std::string& uuid, std::int32_t major, std::int32_t minor) {
    // Only the UUID is lower-cased, and major and minor are written in decimal, so ("ABC", 1, -2)
    // gives "abc:1:-2". This is the form of every table value and of the keys of "ibeacon" items.
    return platform::asciiLowered(uuid) + ":" + std::to_string(major) + ":" + std::to_string(minor);
}

// The dictionary as log text: a bounded prefix of it (it holds what the radio or the cloud sent).
// Text that is not valid UTF-8 is replaced, so a log entry never throws.
std::string logText(const nlohmann::json& value) {
    return platform::boundedText(
        value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// A major and a minor as one number, for the index of the qBLE list.
std::uint64_t pairKey(std::int32_t major, std::int32_t minor) {
    // Each half passes through uint32 first, so a negative value fills only its own 32 bits. Major
    // 1 and minor -1 give 0x00000001FFFFFFFF; a sign-extended minor would have overwritten the
    // major.
    return (std::uint64_t{static_cast<std::uint32_t>(major)} << 32) |
           static_cast<std::uint32_t>(minor);
}

void appendInt(std::string& out, std::int32_t value) {
    // Twelve chars hold the longest int32 text, "-2147483648" (11 chars). to_chars writes no
    // terminator, so only the text up to result.ptr is appended.
    char digits[12];
    auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, result.ptr);
}

}  // namespace

std::string VeskFilterListManager::organisationNamespace(std::string_view uuid) {
    std::string ns;
    // A UUID's first 23 characters are its 8-4-4-4 hex groups with three dashes, which leaves 20
    // digits, the length of an Eddystone namespace. A shorter text just yields fewer digits, so
    // callers needing the full namespace check for 23 characters first.
    ns.reserve(20);
    for (char c : uuid.substr(0, 23)) {
        if (c != '-') ns += platform::asciiLower(c);
    }
    return ns;
}

std::string VeskFilterListManager::integerToHexStringWithValueAndByteSwap(std::int32_t value,
                                                                          bool byteSwap) {
    // Only the low 16 bits are kept, so 0x12345 becomes 0x2345. With the swap, 0x1234 becomes
    // 0x3412 and is written "3412", and major 1 is written "0100".
    const auto bits = static_cast<std::uint16_t>(value);
    std::string text;
    platform::appendHex(text,
                        byteSwap ? static_cast<std::uint16_t>((bits << 8) | (bits >> 8)) : bits, 4);
    return text;
}

void VeskFilterListManager::procuredBeaconResponseAndOrgID(
    const nlohmann::json& items, const std::optional<std::string>& orgID) {
    {
        // The organisation check and the reset run under one lock, which is released before the
        // items are processed. Each item then takes the lock again for its own insert.
        std::lock_guard lock(mutex_);
        // The ids count as the same only when both are present. A missing id on either side always
        // clears the table and its key set, and the new id (possibly null) becomes current. The
        // qBLE list is kept either way.
        bool same = orgID && currentOrgID_ &&
                    platform::asciiLowered(*orgID) == platform::asciiLowered(*currentOrgID_);
        if (!same) {
            filterHashMap_.clear();
            filterHashKey_.clear();
            currentOrgID_ = orgID;
        }
    }
    // A reply that is not an array still applies the organisation change above, but adds nothing.
    if (!items.is_array()) return;
    for (const auto& item : items) {
        if (!item.is_object()) continue;
        auto type = stringValue(item, "type");
        if (!type) continue;
        // Type names match exactly here, letter case included.
        if (*type == "ap" || *type == "ble") {
            processAPNamespaceInstanceWithBeacon(item);
        } else if (*type == "ibeacon") {
            // The key comes from the ibeacon_* fields. putHashValueInListWithBeaconKeyValue takes
            // the value from the item's uuid, major and minors, so a third-party beacon is
            // reported under the organisation's identity.
            auto uuid = stringValue(item, "ibeacon_uuid");
            auto major = identityNumber(item, "ibeacon_major");
            auto minor = identityNumber(item, "ibeacon_minor");
            if (!uuid || !major || !minor) continue;
            putHashValueInListWithBeaconKeyValue(item, joined(*uuid, *major, *minor));
        } else if (*type == "eddystone-uid") {
            auto ns = stringValue(item, "eddystone_namespace");
            auto instance = stringValue(item, "eddystone_instance");
            if (!ns || !instance) continue;
            // Namespace and instance are joined before lower-casing, giving the same key form that
            // getParametersForEddystoneUID and getParametersForBeacon build.
            putHashValueInListWithBeaconKeyValue(item, platform::asciiLowered(*ns + *instance));
        }
    }
}

void VeskFilterListManager::putHashValueInListWithBeaconKeyValue(const nlohmann::json& item,
                                                                 const std::string& key) {
    auto uuid = stringValue(item, "uuid");
    auto major = identityNumber(item, "major");
    auto minors = minorsValue(item);
    if (!uuid || !major || !minors) return;
    // Exactly one minor is needed to name the reported identity. An empty array, including one
    // whose entries were all dropped as non-numbers, is refused with the same error as a longer
    // one.
    if (minors->size() != 1) {
        log::write(
            log::Level::Error, kFilterTag,
            log::format("For a third party beacon, minor array count is incorrectly equal to %lu",
                        static_cast<unsigned long>(minors->size())));
        return;
    }
    // The value is built before the lock is taken. insert_or_assign lets a later item with the
    // same key replace the earlier value, while the key set just keeps the key.
    std::string value = joined(*uuid, *major, minors->front());
    std::lock_guard lock(mutex_);
    filterHashMap_.insert_or_assign(key, std::move(value));
    filterHashKey_.insert(key);
}

void VeskFilterListManager::processAPNamespaceInstanceWithBeacon(const nlohmann::json& item) {
    // The type is checked again, here ignoring letter case, so items of any other type stop at
    // this guard.
    auto type = platform::asciiLowered(stringValue(item, "type").value_or(""));
    if (type != "ap" && type != "ble") return;
    auto uuid = stringValue(item, "uuid");
    auto major = identityNumber(item, "major");
    auto minors = minorsValue(item);
    // organisationNamespace needs 23 characters to yield all 20 digits. An empty minors array
    // passes this check and only touches the qBLE list.
    if (!uuid || !major || !minors || uuid->size() < 23) return;

    // Namespace and swapped major are shared by all minors. For uuid
    // "01234567-89ab-cdef-0123-456789abcdef", major 1 and minor 2 the key is
    // "0123456789abcdef0123" + "0100" + "0200" + "0000".
    std::string prefix =
        organisationNamespace(*uuid) + integerToHexStringWithValueAndByteSwap(*major, true);
    std::lock_guard lock(mutex_);
    // updateListOfQBLEsLocked expects mutex_ held, so the merge runs under the same lock as the
    // inserts below.
    updateListOfQBLEsLocked(*uuid, *major, *minors);
    for (std::int32_t minor : *minors) {
        std::string key = prefix + integerToHexStringWithValueAndByteSwap(minor, true) + "0000";
        // Each minor becomes its own key, and each key maps to the value that names that minor.
        filterHashMap_.insert_or_assign(key, joined(*uuid, *major, minor));
        filterHashKey_.insert(std::move(key));
    }
}

VeskFilterListManager::ListedMinors& VeskFilterListManager::listedMinorsLocked(
    const std::string& uuid) {
    // try_emplace adds an empty set only for a UUID not yet indexed; made tells whether that set
    // must be filled from the list.
    auto [listed, made] = listedMinors_.try_emplace(uuid);
    if (made) {
        // Seeds the new index from the pairs already listed for the UUID, for instance after
        // setListOfQBLEs replaced the list and dropped the index. operator[] adds an empty entry
        // for an unlisted UUID, so listOfQBLEs_ must be engaged before this call.
        for (const auto& [major, minors] : (*listOfQBLEs_)[uuid]) {
            for (std::int32_t minor : minors) listed->second.insert(pairKey(major, minor));
        }
    }
    return listed->second;
}

void VeskFilterListManager::updateListOfQBLEsLocked(const std::string& uuid, std::int32_t major,
                                                    const std::vector<std::int32_t>& minors) {
    // The list becomes non-null on the first "ap" or "ble" item, even one with no minors.
    if (!listOfQBLEs_) listOfQBLEs_.emplace();
    // The index is fetched, and seeded if it is new, from the list as it stands before this merge
    // changes it.
    ListedMinors& listed = listedMinorsLocked(uuid);
    // A new major takes the minors in their given order, duplicates included. An existing major
    // keeps its entry and only gains the minors it lacks.
    auto [entry, added] = (*listOfQBLEs_)[uuid].try_emplace(major, minors);
    if (added) {
        for (std::int32_t minor : minors) listed.insert(pairKey(major, minor));
        return;
    }
    // The ordered union: the minors listed, then the new ones not among them.
    for (std::int32_t minor : minors) {
        // insert's second is true only for a pair not yet indexed, so the index and the list grow
        // together. Listed {1, 2} merged with {2, 3} gives {1, 2, 3}.
        if (listed.insert(pairKey(major, minor)).second) entry->second.push_back(minor);
    }
}

std::optional<OrgBeaconIdentity> VeskFilterListManager::getParametersForBeacon(
    const nlohmann::json& beacon) const {
    // Non-objects, items without a string type, and "ble", "ap" and "eddystone-url" frames all
    // return null without a log entry.
    if (!beacon.is_object()) return std::nullopt;
    auto type = stringValue(beacon, "type");
    if (!type) return std::nullopt;
    if (*type == "ble" || *type == "ap" || *type == "eddystone-url") return std::nullopt;
    // The copy of the beacon is only made if processHashForBeaconReceived logs a miss at debug
    // level.
    auto describe = [&beacon] { return beacon; };
    if (*type == "eddystone-uid") {
        // These keys differ from the eddystone_* keys of site-device items. If either is missing,
        // the code falls through to the missing-parameters log below.
        auto ns = stringValue(beacon, "namespace");
        auto instance = stringValue(beacon, "instance");
        if (ns && instance)
            return processHashForBeaconReceived(platform::asciiLowered(*ns + *instance), describe);
    } else if (*type == "ibeacon") {
        auto uuid = stringValue(beacon, "uuid");
        // A major or minor that is missing or no number reads as 0; a number outside the 32-bit
        // range matches nothing.
        const auto number = [&beacon](const char* key) -> std::optional<std::int32_t> {
            auto it = beacon.find(key);
            if (it == beacon.end() || !it->is_number()) return 0;
            return identityNumber(*it);
        };
        // Each number is read on its own, so {"major": 5} with no minor builds "<uuid>:5:0".
        const auto major = number("major");
        const auto minor = number("minor");
        if (uuid && major && minor) {
            // The key is built the way joined builds it, so it matches the table's "ibeacon" keys.
            // A missing uuid or an out-of-range number falls through to the log below.
            std::string key = platform::asciiLowered(*uuid);
            key += ':';
            appendInt(key, *major);
            key += ':';
            appendInt(key, *minor);
            return processHashForBeaconReceived(key, describe);
        }
    } else {
        // The level is checked first so that the bounded copies of type and beacon are only made
        // when the entry is written.
        if (log::enabled(log::Level::Error)) {
            log::write(log::Level::Error, kFilterTag,
                       log::format("The type %s is wrong for %s",
                                   platform::boundedText(*type).c_str(), logText(beacon).c_str()));
        }
        return std::nullopt;
    }
    if (log::enabled(log::Level::Error)) {
        log::write(log::Level::Error, kFilterTag,
                   log::format("Beacon does not have the parameters required for %s",
                               logText(beacon).c_str()));
    }
    return std::nullopt;
}

std::optional<OrgBeaconIdentity> VeskFilterListManager::getParametersForIBeacon(
    std::string_view uuid, std::int32_t major, std::int32_t minor) const {
    std::string key;
    // 24 covers two colons and two int32 texts of at most 11 characters each, so building the key
    // never reallocates.
    key.reserve(uuid.size() + 24);
    for (char c : uuid) key += platform::asciiLower(c);
    key += ':';
    appendInt(key, major);
    key += ':';
    appendInt(key, minor);
    // The dictionary is built only for the debug log of a miss. The lambda's references to the
    // arguments are only used before this call returns.
    return processHashForBeaconReceived(key, [&] {
        return nlohmann::json{
            {"type", "ibeacon"}, {"uuid", uuid}, {"major", major}, {"minor", minor}};
    });
}

std::optional<OrgBeaconIdentity> VeskFilterListManager::getParametersForEddystoneUID(
    std::string_view ns, std::string_view instance) const {
    // A namespace and instance fit the short-string buffer of neither, so build the key on the
    // stack.
    char buffer[64];
    std::string_view key;
    std::string longKey;
    // A 20-character namespace and a 12-character instance use 32 of the 64 bytes; only longer
    // inputs take the heap copy.
    if (ns.size() + instance.size() <= sizeof buffer) {
        std::size_t length = 0;
        for (char c : ns) buffer[length++] = platform::asciiLower(c);
        for (char c : instance) buffer[length++] = platform::asciiLower(c);
        key = std::string_view(buffer, length);
    } else {
        longKey = platform::asciiLowered(std::string(ns) + std::string(instance));
        key = longKey;
    }
    return processHashForBeaconReceived(key, [&] {
        return nlohmann::json{{"type", "eddystone-uid"}, {"namespace", ns}, {"instance", instance}};
    });
}

template <class Describe>
std::optional<OrgBeaconIdentity> VeskFilterListManager::processHashForBeaconReceived(
    std::string_view key, Describe&& describe) const {
    // The value is copied out so that the lock covers only the two lookups, while parsing and
    // logging run unlocked.
    std::string value;
    bool known = false;
    {
        std::lock_guard lock(mutex_);
        // Membership is decided by the key set, not the map. The transparent hash lets a
        // string_view probe both containers without building a std::string.
        known = filterHashKey_.find(key) != filterHashKey_.end();
        // A key that is in the set but absent from the map leaves value empty, and the format
        // check below rejects that with an error log.
        if (auto found = known ? filterHashMap_.find(key) : filterHashMap_.end();
            found != filterHashMap_.end()) {
            value = found->second;
        }
    }
    if (!known) {
        if (log::enabled(log::Level::Debug)) {
            log::write(log::Level::Debug, kFilterTag,
                       log::format("Filtering out this beacon %s not belong to this org",
                                   logText(describe()).c_str()));
        }
        return std::nullopt;
    }
    // The value must hold exactly two colons. "abc:1:2" splits at 3 and 5 into "abc", "1" and "2",
    // while "abc:1" and "a:b:c:d" are refused.
    std::size_t first = value.find(':');
    std::size_t second =
        first == std::string::npos ? std::string::npos : value.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos ||
        value.find(':', second + 1) != std::string::npos) {
        if (log::enabled(log::Level::Error)) {
            log::write(log::Level::Error, kFilterTag,
                       log::format("Filter table doesn't have hash in the right format %s",
                                   platform::boundedText(value).c_str()));
        }
        return std::nullopt;
    }
    return OrgBeaconIdentity{value.substr(0, first), value.substr(first + 1, second - first - 1),
                             value.substr(second + 1)};
}

bool VeskFilterListManager::checkBeaconNamespaceWithOrgID(std::string_view ns,
                                                          std::string_view orgID) const {
    // Fewer than 23 characters cannot yield a full namespace. ns is compared as given, and
    // organisationNamespace lower-cases the id and strips its dashes, so only a lower-case,
    // dash-free ns can match.
    if (orgID.size() < 23) return false;
    return ns == organisationNamespace(orgID);
}

bool VeskFilterListManager::checkFilterForBeaconAvailabilityForNamespaceAndInstanceForOrgID(
    std::string_view ns, std::string_view instance, std::string_view /*orgID*/) const {
    char buffer[64];
    std::string longKey;
    std::string_view key;
    // The key is joined in a stack buffer when it fits; no lower-casing is applied.
    if (ns.size() + instance.size() <= sizeof buffer) {
        std::copy(ns.begin(), ns.end(), buffer);
        std::copy(instance.begin(), instance.end(), buffer + ns.size());
        key = std::string_view(buffer, ns.size() + instance.size());
    } else {
        longKey = std::string(ns) + std::string(instance);
        key = longKey;
    }
    std::lock_guard lock(mutex_);
    // An empty map makes the answer false even when the key set still holds the key, for example
    // after clearFilterHash.
    return !filterHashMap_.empty() && filterHashKey_.find(key) != filterHashKey_.end();
}

std::optional<services::VeskQBLEList> VeskFilterListManager::listOfQBLEs() const {
    std::lock_guard lock(mutex_);
    return listOfQBLEs_;
}

void VeskFilterListManager::setListOfQBLEs(std::optional<services::VeskQBLEList> list) {
    std::lock_guard lock(mutex_);
    listOfQBLEs_ = std::move(list);
    // The index describes the old list, so it is dropped; listedMinorsLocked reseeds it, UUID by
    // UUID, on later merges.
    listedMinors_.clear();
}

std::unordered_map<std::string, std::string> VeskFilterListManager::filterHashMap() const {
    std::lock_guard lock(mutex_);
    // The copy uses the plain std::unordered_map type, without the transparent hash.
    return {filterHashMap_.begin(), filterHashMap_.end()};
}

void VeskFilterListManager::setFilterHashMap(std::unordered_map<std::string, std::string> table) {
    std::lock_guard lock(mutex_);
    // Replaces only the map and leaves the key set and the organisation id alone; a lookup needs
    // its key in both containers to succeed.
    filterHashMap_ =
        Table(std::make_move_iterator(table.begin()), std::make_move_iterator(table.end()));
}

std::unordered_set<std::string> VeskFilterListManager::filterHashKey() const {
    std::lock_guard lock(mutex_);
    return {filterHashKey_.begin(), filterHashKey_.end()};
}

void VeskFilterListManager::setFilterHashKey(std::unordered_set<std::string> keys) {
    std::lock_guard lock(mutex_);
    // Replaces only the key set, which alone decides whether a lookup counts as a hit.
    filterHashKey_ =
        KeySet(std::make_move_iterator(keys.begin()), std::make_move_iterator(keys.end()));
}

std::optional<std::string> VeskFilterListManager::currentOrgID() const {
    std::lock_guard lock(mutex_);
    return currentOrgID_;
}

void VeskFilterListManager::setCurrentOrgID(std::optional<std::string> orgID) {
    std::lock_guard lock(mutex_);
    // Setting the id here does not clear the table; only procuredBeaconResponseAndOrgID does that.
    currentOrgID_ = std::move(orgID);
}

void VeskFilterListManager::clearFilterHash() {
    std::lock_guard lock(mutex_);
    // Only the map is cleared. Keys still in the key set then find no value and are logged as
    // format errors, and the availability check returns false.
    filterHashMap_.clear();
}

void VeskFilterListManager::clearFilterHashKey() {
    std::lock_guard lock(mutex_);
    // With the key set cleared, every lookup is a miss, whatever the map still holds.
    filterHashKey_.clear();
}

void VeskFilterListManager::deletedBeacon(const nlohmann::json& /*item*/) {}
void VeskFilterListManager::updatedBeacon(const nlohmann::json& /*item*/) {}

}  // namespace vesk::sensing
