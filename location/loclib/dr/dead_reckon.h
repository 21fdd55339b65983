// The engine's per-request step (`DeadReckon`): history entry, grid fix, cloud-fix test, sensor
// step, pull toward the fix, snapping, and the named estimates written into the answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "location/location_json/request.h"
#include "location/loclib/dr/state.h"

namespace vesk::loclib::dr {

// MapId, Heading, Q and Speed from a; X, Y, Z, Lat, Lon = (1 − w)·a + w·b; U, V move from a by the
// truncated share w of the signed difference; Time 0.
json::PoseT WeightedCombination(const json::PoseT& a, const json::PoseT& b, double w);

// The most jump flags the state keeps, whatever JUMP_HYST the cloud's configuration gives (an hour
// of requests at one a second): the flags travel in the packed state with every request.
inline constexpr std::size_t kMaxJumpFlags = 3600;

// True when every flag is set (also for none).
bool All(const std::vector<bool>& flags);

struct DeadReckoned {
    json::EpRequestT request;  // the answer: the request with the engine's estimates
    State state;               // the new state
};

// One step for the request of history key `key`. Writes into the given state the history entry of
// the request (date, grid fix), the grid surface, the RSSI pose and the active speed before the
// sensor step copies it, and into the request the cloud poses it uses.
DeadReckoned DeadReckon(std::uint64_t key, json::EpRequestT& request, State& state);

}  // namespace vesk::loclib::dr
