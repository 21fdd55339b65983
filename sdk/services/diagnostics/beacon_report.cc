/*
 * Turns each site's "beacons" reply into the two beacon lists, and groups the collected beacons'
 * minors by UUID. collectSiteBeacons is called once per site reply and appends to the lists of the
 * current round. It copies the five entry keys of each complete beacon into beaconList. A beacon
 * with a null placement value is also noted, by uuid, major and minors, in beaconsNotOnMap.
 * minorsByUuid later reads beaconList alone to build the report.
 */
#include "sdk/services/diagnostics/beacon_report.h"

#include <array>

namespace vesk::services {

void collectSiteBeacons(const nlohmann::json& reply, VeskBeaconLists& lists) {
    if (!reply.is_array()) return;
    static constexpr std::array<const char*, 5> kEntryKeys = {"uuid", "major", "minors",
                                                              "orientation", "map_id"};
    static constexpr std::array<const char*, 5> kPlacement = {"x", "x_m", "y", "y_m", "map_id"};
    for (const auto& beacon : reply) {
        // Checked before each beacon, so beaconList ends at exactly kMaxEntries and the rest of
        // the reply is dropped. beaconsNotOnMap only grows together with beaconList.
        if (lists.beaconList.size() >= VeskBeaconLists::kMaxEntries) return;
        if (!beacon.is_object()) continue;
        nlohmann::json entry = nlohmann::json::object();
        bool complete = true;
        for (const char* key : kEntryKeys) {
            const auto it = beacon.find(key);
            if (it == beacon.end()) {
                complete = false;
                break;
            }
            entry[key] = *it;
        }
        if (!complete) continue;
        bool notOnMap = false;
        for (const char* key : kPlacement) {
            const auto it = beacon.find(key);
            // Only a key that is present with a null value counts. A missing key does not, so a
            // beacon with no placement keys at all stays on the map, while one with {"x": null} is
            // off it.
            notOnMap = notOnMap || (it != beacon.end() && it->is_null());
        }
        if (notOnMap) {
            lists.beaconsNotOnMap.push_back(
                {{"uuid", entry["uuid"]}, {"major", entry["major"]}, {"minors", entry["minors"]}});
        }
        lists.beaconList.push_back(std::move(entry));
    }
}

nlohmann::json minorsByUuid(const nlohmann::json& beaconList) {
    nlohmann::json map = nlohmann::json::object();
    if (!beaconList.is_array()) return map;
    for (const auto& entry : beaconList) {
        if (!entry.is_object()) continue;
        const auto uuid = entry.find("uuid");
        if (uuid == entry.end() || !uuid->is_string()) continue;
        // operator[] creates the key as null, which is then made an empty array. A UUID whose
        // entries carry no usable "minors" therefore still appears, mapped to [].
        auto& minors = map[uuid->get<std::string>()];
        if (!minors.is_array()) minors = nlohmann::json::array();
        const auto own = entry.find("minors");
        if (own == entry.end() || !own->is_array()) continue;
        for (const auto& minor : *own) minors.push_back(minor);
    }
    return map;
}

}  // namespace vesk::services
