/*
 * Fits a transform from dead-reckoned sensor poses to reference poses from the recent estimate
 * history. GetRotTrans first prunes the history to the last kHistoryDepth keys. It then walks from
 * the given key down to key 1, pairing each sensor pose with a PF or MLE pose on the same map.
 * Each pair is added to that map's SVD sums with a weight that decays by age. The result is solved
 * from the current map's sums, or split against another map whose sums have a larger N.
 */
#include "location/loclib/dr/rot_trans.h"

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace vesk::loclib::dr {

void PruneHistory(MEmap& history, std::uint64_t key) {
    // Keys below kHistoryDepth start at 0, so the subtraction cannot wrap around.
    const std::uint64_t first = key >= kHistoryDepth ? key - kHistoryDepth + 1 : 0;
    history.keepRange(first, key);
}

Transform GetRotTrans(std::uint64_t key, State& state, double decay, double heading) {
    PruneHistory(state.Internal.Estimates, key);
    const paths::PathMap& pathMap = PathMapOf(state);

    // Per-map sums in the order the maps are met, the current map first.
    std::vector<std::pair<std::string, SVDstate>> maps;
    const auto sumsOf = [&](const std::string& mapId) -> SVDstate& {
        for (auto& [id, s] : maps) {
            if (id == mapId) return s;
        }
        maps.emplace_back(mapId, SVDstate{});
        maps.back().second.Geo = pathMap.GetGeoRefsMapID(mapId);
        return maps.back().second;
    };
    // Puts the current map first even if none of its poses pair up, since maps.front() is read
    // after the walk.
    sumsOf(state.External.MapId);

    const bool anyResponse = !state.EpResponses.empty();
    // PF poses are used only up to the front response's key, or for every key when there are no
    // responses.
    const std::uint64_t answered = anyResponse ? state.EpResponses.front().Key : 0;
    // Starts at 1/decay so the newest accepted pair weighs 1; older pairs weigh decay, decay², and
    // so on.
    double w = 1 / decay;
    double px = 0, py = 0;
    const auto& history = state.Internal.Estimates.History();
    // upper_bound followed by a decrement starts at the largest key not above `key`.
    for (auto it = history.upper_bound(key); it != history.begin();) {
        --it;
        const std::uint64_t k = it->first;
        if (k == 0) break;  // the walk goes down to key 1
        const AllEstimates& e = it->second;
        if (!e.Sensors.Present) continue;
        const json::PoseT& from = e.MidSensors.Present ? e.MidSensors.Pose : e.Sensors.Pose;
        const json::PoseT* to = nullptr;
        if (e.PF.Present && (!anyResponse || k <= answered)) {
            to = &e.PF.Pose;
        } else if (e.MLE.Present) {
            to = &e.MLE.Pose;
        }
        // Rejected pairs still update px and py, so the next pair's movement is measured from this
        // pose.
        if (!to || from.MapId.empty() || from.MapId != to->MapId || !(to->X > 0) || !(to->Y > 0)) {
            px = from.X;
            py = from.Y;
            continue;
        }
        w *= decay;
        // A pose within 0.1 m of the previous (newer) one counts at 1%. The first pose is compared
        // with (0, 0).
        const double m = std::hypot(from.X - px, from.Y - py) <= 0.1 ? 0.01 : 1.0;
        AddToSVD(sumsOf(from.MapId), from, *to, heading, m * w);
        px = from.X;
        py = from.Y;
    }

    const SVDstate& current = maps.front().second;
    Transform t = SVDtoTransform(current);
    double largest = current.N;
    // The current map is front and starts as the largest, so only another map with a strictly
    // larger N switches to the split solution.
    for (const auto& [id, s] : maps) {
        if (s.N > largest) {
            largest = s.N;
            t = SVDtoTransformSplit(current, s);
        }
    }
    return t;
}

}  // namespace vesk::loclib::dr
