/*
 * Converts between image pixels, global map coordinates and latitude/longitude. GetM builds an
 * affine matrix from an image's global corners, and XY2UVM applies it to a pixel. UV2LatLon
 * recovers the zoom level from the leading bit of U and inverts the Mercator projection, and Dx
 * uses that result to give the ground scale.
 */
#include "location/loclib/coords/coords.h"

#include <cmath>
#include <numbers>

namespace vesk::loclib::coords {

LatLon UV2LatLon(double U, double V) {
    if (!(U >= 1) || !std::isfinite(U)) return {};
    // The zoom level is the position of U's leading bit, so U / scale lies in [1, 2); for example
    // U = 12 gives z = 3, scale 8 and Lon (1.5 − 1.5)·360 = 0.
    const double z = std::floor(std::log2(U));
    const double scale = std::exp2(z);
    const double pi = std::numbers::pi;
    LatLon r;
    // Inverse Mercator; V / scale = 1.5 makes the exponent 0, atan(1) = π/4, and the latitude 90 −
    // 90 = 0.
    r.Lat = (360.0 / pi) * std::atan(std::exp(3 * pi - 2 * pi * V / scale)) - 90.0;
    r.Lon = (U / scale - 1.5) * 360.0;
    r.Zoom = static_cast<int>(z);
    return r;
}

double Dx(double U, double V) {
    const LatLon ll = UV2LatLon(U, V);
    // Repeats UV2LatLon's guard so that invalid U gives 0 instead of the full circumference at
    // zoom 0.
    if (!(U >= 1) || !std::isfinite(U)) return 0;
    return 40075000.0 * std::cos(ll.Lat * std::numbers::pi / 180.0) / std::exp2(ll.Zoom);
}

math::Matrix GetM(const json::GlobalCorners& c, std::int64_t width, std::int64_t height) {
    // The corners are unsigned, so they are turned into doubles before subtracting; a corner left
    // of or above TopLeft then gives a negative step.
    const auto f = [](std::uint32_t v) { return static_cast<double>(v); };
    const auto w = static_cast<double>(width);
    const auto h = static_cast<double>(height);
    return math::Matrix(
        3, 3,
        {(f(c.TopRight.U) - f(c.TopLeft.U)) / w, (f(c.BottomLeft.U) - f(c.TopLeft.U)) / h,
         f(c.TopLeft.U),  //
         (f(c.TopRight.V) - f(c.TopLeft.V)) / w, (f(c.BottomLeft.V) - f(c.TopLeft.V)) / h,
         f(c.TopLeft.V),  //
         0, 0, 1});
}

UV XY2UVM(double x, double y, const json::GlobalCorners& corners, std::int64_t width,
          std::int64_t height, math::Matrix& m) {
    // The matrix is written to the caller's m so that it can be reused.
    m = GetM(corners, width, height);
    const math::Vector r = m.mulVec(math::Vector({x, y, 1.0}));
    // The last row of GetM is (0, 0, 1), so r.at(2) is 1 and the division leaves U and V
    // unchanged.
    return {r.at(0) / r.at(2), r.at(1) / r.at(2)};
}

UV XY2UV(double x, double y, const json::GlobalCorners& corners, std::int64_t width,
         std::int64_t height) {
    math::Matrix m;
    return XY2UVM(x, y, corners, width, height, m);
}

}  // namespace vesk::loclib::coords
