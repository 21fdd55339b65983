// VeskFilterListManager: the organisation's beacon filter table and qBLE list.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "sdk/services/bus_types.h"

namespace vesk::sensing {

// The organisation identity under which a beacon is reported: UUID, major and minor as texts.
struct OrgBeaconIdentity {
    std::string uuid;
    std::string major;
    std::string minor;

    bool operator==(const OrgBeaconIdentity&) const = default;
};

// The organisation's beacon filter table: which of the beacons heard belong to the organisation,
// and under which identity they are reported. Built from the site-devices reply (an array of item
// dictionaries) and read by the scanner for third party scan responses and Eddystone-UID frames.
//
// Keys are lower-case texts:
//   "ibeacon" items        "<ibeacon_uuid>:<ibeacon_major>:<ibeacon_minor>"
//   "eddystone-uid" items  "<eddystone_namespace><eddystone_instance>"
//   "ap" and "ble" items   one key per minor: the organisation namespace of "uuid", then major and
//                          minor as little-endian 16-bit hex, then "0000" (an Eddystone namespace
//                          and instance)
// and every value is "<uuid>:<major>:<minor>" in lower case.
//
// The same build collects the qBLE list of the organisation's access points and BLE devices.
// Thread-safe: one lock guards the whole table.
class VeskFilterListManager {
public:
    VeskFilterListManager() = default;
    VeskFilterListManager(const VeskFilterListManager&) = delete;
    VeskFilterListManager& operator=(const VeskFilterListManager&) = delete;

    // Adds the site-device items to the table and the qBLE list; first empties the table (not the
    // qBLE list) when the organisation id differs, letter case aside, from the current one.
    // Items that are not objects, or lack what their type needs, are skipped.
    void procuredBeaconResponseAndOrgID(const nlohmann::json& items,
                                        const std::optional<std::string>& orgID);

    // The organisation identity of a beacon, or null when it does not belong to the organisation.
    // `beacon` is {"type": "ibeacon", "uuid", "major", "minor"} or
    // {"type": "eddystone-uid", "namespace", "instance"}.
    std::optional<OrgBeaconIdentity> getParametersForBeacon(const nlohmann::json& beacon) const;
    // The same two lookups without building a dictionary.
    std::optional<OrgBeaconIdentity> getParametersForIBeacon(std::string_view uuid,
                                                             std::int32_t major,
                                                             std::int32_t minor) const;
    std::optional<OrgBeaconIdentity> getParametersForEddystoneUID(std::string_view ns,
                                                                  std::string_view instance) const;

    // True when `ns` equals the organisation namespace of `orgID` (which needs 23 characters).
    bool checkBeaconNamespaceWithOrgID(std::string_view ns, std::string_view orgID) const;
    // True when the table is not empty and holds the key `ns` + `instance`, as given.
    bool checkFilterForBeaconAvailabilityForNamespaceAndInstanceForOrgID(
        std::string_view ns, std::string_view instance, std::string_view orgID) const;

    // The qBLE list; null until the first "ap" or "ble" item.
    std::optional<services::VeskQBLEList> listOfQBLEs() const;
    void setListOfQBLEs(std::optional<services::VeskQBLEList> list);

    // Copies of the table and its key set.
    std::unordered_map<std::string, std::string> filterHashMap() const;
    void setFilterHashMap(std::unordered_map<std::string, std::string> table);
    std::unordered_set<std::string> filterHashKey() const;
    void setFilterHashKey(std::unordered_set<std::string> keys);
    std::optional<std::string> currentOrgID() const;
    void setCurrentOrgID(std::optional<std::string> orgID);

    void clearFilterHash();
    void clearFilterHashKey();
    // Kept for the site-device change notifications; they change nothing.
    void deletedBeacon(const nlohmann::json& item);
    void updatedBeacon(const nlohmann::json& item);

    // The organisation namespace of a UUID text: its first 23 characters without "-", lower case.
    static std::string organisationNamespace(std::string_view uuid);
    // "%04x" of the low 16 bits, with the two digit pairs swapped when `byteSwap` is set.
    static std::string integerToHexStringWithValueAndByteSwap(std::int32_t value, bool byteSwap);

private:
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept {
            return std::hash<std::string_view>{}(text);
        }
    };
    using Table = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;
    using KeySet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

    void putHashValueInListWithBeaconKeyValue(const nlohmann::json& item, const std::string& key);
    void processAPNamespaceInstanceWithBeacon(const nlohmann::json& item);
    void updateListOfQBLEsLocked(const std::string& uuid, std::int32_t major,
                                 const std::vector<std::int32_t>& minors);
    // The (major, minor) pairs of a UUID's entry in the qBLE list, as one number each.
    using ListedMinors = std::unordered_set<std::uint64_t>;
    ListedMinors& listedMinorsLocked(const std::string& uuid);
    // `describe` gives the beacon's dictionary for the log entries.
    template <class Describe>
    std::optional<OrgBeaconIdentity> processHashForBeaconReceived(std::string_view key,
                                                                  Describe&& describe) const;

    mutable std::mutex mutex_;
    Table filterHashMap_;
    KeySet filterHashKey_;
    std::optional<services::VeskQBLEList> listOfQBLEs_;
    // The minors the qBLE list holds, by UUID, so that a merge tells in constant time whether a
    // minor is listed under its major. Made for a UUID when a merge first needs it; dropped when
    // the list is replaced.
    std::unordered_map<std::string, ListedMinors> listedMinors_;
    std::optional<std::string> currentOrgID_;
};

}  // namespace vesk::sensing
