// Global map coordinates: Web-Mercator at zoom z with a leading 2^z bit, so a whole-world
// coordinate at zoom z runs from 2^z to 2^(z+1).
#pragma once

#include <cstdint>

#include "location/location_json/site.h"
#include "location/loclib/math/matrix.h"

namespace vesk::loclib::coords {

struct LatLon {
    double Lat = 0;  // degrees
    double Lon = 0;  // degrees
    int Zoom = 0;
};

// Latitude, longitude and zoom of a global coordinate. U below 1 (no zoom level) gives
// all zero.
LatLon UV2LatLon(double U, double V);

// Metres per unit of U at the point (Earth circumference 40 075 000 m).
double Dx(double U, double V);

// Image pixels to global coordinates: [[dU/dx, dU/dy, U0], [dV/dx, dV/dy, V0], [0, 0, 1]].
math::Matrix GetM(const json::GlobalCorners& corners, std::int64_t width, std::int64_t height);

struct UV {
    double U = 0;
    double V = 0;
};

UV XY2UV(double x, double y, const json::GlobalCorners& corners, std::int64_t width,
         std::int64_t height);
UV XY2UVM(double x, double y, const json::GlobalCorners& corners, std::int64_t width,
          std::int64_t height, math::Matrix& m);

}  // namespace vesk::loclib::coords
