// Point2D: a point on a plane.
#pragma once

namespace vesk::services {

// A point on a plane, in whatever unit its owner uses (metres on a map).
struct Point2D {
    double x = 0.0;
    double y = 0.0;
};

// A geographic position in degrees.
struct Coordinate2D {
    double latitude = 0.0;
    double longitude = 0.0;
};

}  // namespace vesk::services
