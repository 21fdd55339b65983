/*
 * Projects a pose onto path edges and keeps the cheapest candidate. P2Lproj gives the nearest
 * point and bearing on one segment. SnapDomain tries every edge with a fan of candidate headings
 * and scores each by squared distance and, optionally, by heading mismatch. Snap2Paths tries the
 * active wayfinding path first and falls back to the graph of the pose's map.
 */
#include "location/loclib/dr/snap.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "location/loclib/dr/angles.h"

namespace vesk::loclib::dr {
namespace {

// Caps the candidate headings per edge, so a large NsnapAngles cannot make the inner loop
// unbounded.
constexpr std::int64_t kMaxSnapAngles = 360;

// Returns a reference, so the fallback coordinate must be a static that outlives the call.
const paths::CoordT& node(const std::map<std::string, paths::CoordT>& nodes,
                          const std::string& name) {
    static const paths::CoordT origin;
    const auto it = nodes.find(name);
    return it == nodes.end() ? origin : it->second;
}

}  // namespace

Projection P2Lproj(double px, double py, double ax, double ay, double bx, double by) {
    const double ex = bx - ax, ey = by - ay;
    Projection r;
    // The clamp keeps q on the segment: a point past b gives t above 1 and lands on b. SnapDomain
    // only passes segments of nonzero length, so the denominator is positive there.
    r.t = std::clamp(((px - ax) * ex + (py - ay) * ey) / (ex * ex + ey * ey), 0.0, 1.0);
    r.qx = (1 - r.t) * ax + r.t * bx;
    r.qy = (1 - r.t) * ay + r.t * by;
    r.distance = std::hypot(r.qx - px, r.qy - py);
    // Example: a segment from (0, 0) to (1, 0) has ex 1, ey 0 and bearing atan2(1, 0) = π/2, while
    // one to (0, −1) has bearing 0.
    r.angle = std::atan2(ex, -ey);
    return r;
}

Snapped SnapDomain(double north, const std::map<std::string, paths::CoordT>& nodes,
                   const std::vector<paths::EdgePairT>& edges, const json::PoseT& pose,
                   const config::DrConfigT& config, bool useHeading) {
    Snapped r;
    r.pose.MapId = pose.MapId;
    r.pose.X = pose.X;
    r.pose.Y = pose.Y;
    r.pose.Heading = pose.Heading;
    const double maxSnap2 = config.DR.MAX_SNAP_DISTANCE * config.DR.MAX_SNAP_DISTANCE;
    // Starting at the threshold means only candidates strictly cheaper than MAX_SNAP_DISTANCE²
    // replace the pose.
    r.cost = maxSnap2;
    const std::int64_t angles = config.DR.NsnapAngles;
    if (angles < 1) return r;
    // Example: NsnapAngles 4 gives step π/4 and limit 7π/8, so offsets 0, π/4, π/2 and 3π/4 are
    // tried. The half-step margin keeps rounding from adding an offset at π.
    const double step = std::numbers::pi / static_cast<double>(std::min(angles, kMaxSnapAngles));
    const double limit = std::numbers::pi - step / 2;
    const double heading = pose.Heading / kDegPerRadian;
    for (const paths::EdgePairT& e : edges) {
        const paths::CoordT& a = node(nodes, e.From);
        const paths::CoordT& b = node(nodes, e.To);
        if (a.X == b.X && a.Y == b.Y) continue;
        const Projection p = P2Lproj(pose.X, pose.Y, a.X, a.Y, b.X, b.Y);
        const double delta = p.angle - north;
        const double d2 = p.distance * p.distance;
        for (double offset = 0; offset < limit; offset += step) {
            const double c = std::cos(delta - heading + offset);
            // A candidate aligned with the heading (c = 1) costs only its distance. A reversed one
            // (c = −1) adds 1.5·MAX_SNAP_DISTANCE², which is above the starting cost, so it never
            // wins.
            const double cost = useHeading ? d2 + (1 - c) * 0.75 * maxSnap2 : d2;
            if (cost < r.cost) {
                r.cost = cost;
                r.pose.X = p.qx;
                r.pose.Y = p.qy;
                r.pose.Heading = (delta + offset) * kDegPerRadian;
            }
        }
    }
    return r;
}

json::PoseT Snap2Paths(const json::PoseT& pose, const paths::PathMap& pathMap,
                       const config::DrConfigT& config, bool useHeading) {
    static const paths::Paths none;
    const paths::Paths* found = pathMap.FindMapID(pose.MapId);
    // A map id with no graph snaps against an empty graph, which returns the pose with only the
    // fields SnapDomain copies.
    const paths::Paths& graph = found ? *found : none;
    const double limit = config.DR.MAX_SNAP_DISTANCE * config.DR.MAX_SNAP_DISTANCE;
    if (pathMap.Way.Active) {
        const Snapped s =
            SnapDomain(graph.North, pathMap.Way.Nodes, pathMap.Way.Edges, pose, config, useHeading);
        // The wayfinding result is kept only when its best cost, heading penalty included, is
        // under the threshold.
        if (s.cost < limit) return s.pose;
    }
    return SnapDomain(graph.North, graph.Nodes, graph.Edges, pose, config, useHeading).pose;
}

}  // namespace vesk::loclib::dr
