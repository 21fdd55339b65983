// The organisation's beacons collected from the per-site beacon lists, and their report by UUID.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>

namespace vesk::services {

// The beacon entries of one round of site replies.
struct VeskBeaconLists {
    // The most entries a round keeps in each list; the cloud's later entries of the round are
    // dropped. Real organisations have a few thousand beacons at most.
    static constexpr std::size_t kMaxEntries = 100'000;

    // {"uuid", "major", "minors", "orientation", "map_id"} per beacon, as received.
    nlohmann::json beaconList = nlohmann::json::array();
    // {"uuid", "major", "minors"} per beacon whose position or map is null.
    nlohmann::json beaconsNotOnMap = nlohmann::json::array();

    void clear() {
        beaconList = nlohmann::json::array();
        beaconsNotOnMap = nlohmann::json::array();
    }
};

// Appends the beacons of one site's "beacons" reply (an array of beacon dictionaries). A beacon
// that lacks any of the five entry keys is left out of both lists (a null value counts as
// present); one whose "x", "x_m", "y", "y_m" or "map_id" is null is also not on a map. Anything in
// the reply that is not a dictionary is skipped. A list that holds kMaxEntries takes no more.
void collectSiteBeacons(const nlohmann::json& reply, VeskBeaconLists& lists);

// Beacon UUID -> the minors of every entry with that UUID, in list order, duplicates kept; the
// major plays no part. Entries whose UUID is not a text cannot be keys and are left out, and
// "minors" that is not an array adds nothing.
nlohmann::json minorsByUuid(const nlohmann::json& beaconList);

}  // namespace vesk::services
