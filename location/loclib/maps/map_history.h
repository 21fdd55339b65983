// Choice of the map the phone is on: the loudest known map per request, smoothed by a
// short history with hysteresis.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "location/loclib/beacons/beacon_map.h"
#include "location/loclib/config/config.h"

namespace vesk::loclib::maps {

// The most ids the history keeps whatever its configuration says (an hour of requests at one a
// second): an inactive or outsized configuration from the cloud would otherwise grow the history,
// and the packed state that carries it, with every request.
inline constexpr std::size_t kMaxMapHistoryIds = 3600;

struct TsMap {
    std::vector<std::string> Ids;        // loudest map of each request with beacons, oldest first
    config::MapTransitionConfig Config;  // all zero until the first estimate sets it
};

// While Config is active, keeps only the newest TS_MAX_NAMES ids, and never more than
// kMaxMapHistoryIds; then the choice rule.
std::string BestMap(TsMap& history);

// The newest id when it ends the history in a run of at least `hysteresis`, otherwise
// the id that first reached the highest count; with that highest count.
std::pair<std::string, std::int64_t> ChooseName(const std::vector<std::string>& ids,
                                                std::int64_t hysteresis);

// Appends the request's loudest known map to the history and returns the current map.
// Sorts `beacons` by UUID, major and minor.
std::string CurrentMap(TsMap& history, const beacons::BeaconMap& map,
                       std::vector<json::BeaconT>& beacons);

}  // namespace vesk::loclib::maps

namespace vesk::loclib::json {
VESK_JSON_RECORD(maps::TsMap);
}  // namespace vesk::loclib::json
