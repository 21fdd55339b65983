// Path snapping: a pose moved onto the nearest edge of its map's path graph (or of the active
// wayfinding path), optionally preferring edges that run along its heading.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "location/location_json/request.h"
#include "location/loclib/config/config.h"
#include "location/loclib/paths/paths.h"

namespace vesk::loclib::dr {

struct Projection {
    double distance = 0;    // from p to q
    double qx = 0, qy = 0;  // the nearest point of the segment
    double angle = 0;       // the segment's bearing atan2(bx − ax, −(by − ay)), radians
    double t = 0;           // q = (1 − t)·a + t·b, t in [0, 1]
};

// Projection of p on the segment ab.
Projection P2Lproj(double px, double py, double ax, double ay, double bx, double by);

struct Snapped {
    double cost = 0;
    json::PoseT pose;
};

// Candidate headings per edge: the edge's bearing turned by 0, π/n, 2π/n, … below π, with
// n = NsnapAngles (at most 360 of them; none when n < 1). The cost of a candidate is its squared
// distance, plus (1 − cos(heading difference))·0.75·MAX_SNAP_DISTANCE² when useHeading. The
// result keeps the pose's MapId, and its X, Y and Heading (degrees) unless a candidate costs less
// than MAX_SNAP_DISTANCE²; every other field is zero. Edges of zero length are passed over; an edge
// end that no node carries lies at (0, 0).
Snapped SnapDomain(double north, const std::map<std::string, paths::CoordT>& nodes,
                   const std::vector<paths::EdgePairT>& edges, const json::PoseT& pose,
                   const config::DrConfigT& config, bool useHeading);

// Snaps onto the active wayfinding path when it has an edge within MAX_SNAP_DISTANCE, otherwise
// onto the graph of the pose's map.
json::PoseT Snap2Paths(const json::PoseT& pose, const paths::PathMap& pathMap,
                       const config::DrConfigT& config, bool useHeading);

}  // namespace vesk::loclib::dr
