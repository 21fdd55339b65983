/*
 * Picks the map the phone is on from a bounded history of per-request loudest maps. CurrentMap
 * appends the request's loudest known map, then BestMap drops the oldest ids past the configured
 * or hard limit, then ChooseName applies a majority rule with hysteresis. The history is trimmed
 * in place.
 */
#include "location/loclib/maps/map_history.h"

#include <algorithm>
#include <unordered_map>

namespace vesk::loclib::maps {

std::pair<std::string, std::int64_t> ChooseName(const std::vector<std::string>& ids,
                                                std::int64_t hysteresis) {
    std::unordered_map<std::string, std::int64_t> counts;
    std::string leader;
    std::int64_t best = 0;
    for (const std::string& id : ids) {
        // The strict comparison keeps the id that first reached a count: for A,B,B,A, B reaches 2
        // first, so B leads though A ties it.
        const std::int64_t n = ++counts[id];
        if (n > best) {
            best = n;
            leader = id;
        }
    }
    std::int64_t run = 0;
    // Counts how many of the newest ids equal the newest one; an empty history gives 0.
    for (auto it = ids.rbegin(); it != ids.rend() && *it == ids.back(); ++it) ++run;
    // A hysteresis of 0 or less, as in an all-zero configuration, always lets the newest id win.
    // With A,A,A,B,B and hysteresis 2, B wins over the leader A.
    if (run >= hysteresis) return {ids.empty() ? std::string() : ids.back(), best};
    return {leader, best};
}

std::string BestMap(TsMap& history) {
    std::size_t keep = kMaxMapHistoryIds;
    if (history.Config.Active) {
        // A negative TS_MAX_NAMES clamps to 0 and empties the history.
        keep = static_cast<std::size_t>(
            std::clamp<std::int64_t>(history.Config.TS_MAX_NAMES, 0, kMaxMapHistoryIds));
    }
    if (history.Ids.size() > keep) {
        history.Ids.erase(
            history.Ids.begin(),
            history.Ids.begin() + static_cast<std::ptrdiff_t>(history.Ids.size() - keep));
    }
    return ChooseName(history.Ids, history.Config.MAP_HYSTERESIS).first;
}

std::string CurrentMap(TsMap& history, const beacons::BeaconMap& map,
                       std::vector<json::BeaconT>& beacons) {
    history.Ids.push_back(beacons::LoudestMapId(map, beacons));
    return BestMap(history);
}

}  // namespace vesk::loclib::maps

namespace vesk::loclib::json {
VESK_JSON_FIELDS(maps::TsMap, fieldOf<&maps::TsMap::Ids>("Ids"),
                 fieldOf<&maps::TsMap::Config>("Config"))
}  // namespace vesk::loclib::json
