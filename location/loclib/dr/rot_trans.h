// The sensor transform of a request (`GetRotTrans`): the track-to-map transform fitted over the
// recent estimate history, newest first with decaying weights.
#pragma once

#include <cstdint>

#include "location/loclib/dr/state.h"
#include "location/loclib/dr/transform.h"

namespace vesk::loclib::dr {

// Requests of history the transform looks back over; older entries are pruned.
inline constexpr std::uint64_t kHistoryDepth = 120;

// Keeps only the entries of the last 120 history keys before and at key: those 120 or more
// requests old go, and so do entries filed under keys above key, which no request has used.
void PruneHistory(MEmap& history, std::uint64_t key);

// Prunes the state's history (as above) and fits the transform from its entries with keys
// key − 119 … key (none below 1), newest first. A pair counts when its track pose (the
// mid-request pose when present, else the request's) and its fix (the cloud's, for requests the
// newest stored response has answered, else the grid fix) lie on the same map and the fix has
// positive x and y; the weight decays by `decay` per pair, and is a hundredth where the track did
// not move 0.1 m since the newer pair. `heading` (radians) orients the fit of a map with fewer
// than three units of weight. The result comes from the current map's means and the rotation of
// the map with the most weight (the current map on a tie).
Transform GetRotTrans(std::uint64_t key, State& state, double decay, double heading);

}  // namespace vesk::loclib::dr
