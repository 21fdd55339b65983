// Map metres to latitude/longitude and back, the moving-average smoother, and the diagnostics
// dictionary sanitiser.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

#include "sdk/services/models/geometry.h"

namespace vesk::central::position_math {

inline constexpr double kEarthRadius = 6378137.0;  // metres
inline constexpr double kDegreesPerRadian = 57.29577951308232;

// A latitude within ±90 and a longitude within ±180 degrees, both finite.
bool isValidCoordinate(services::Coordinate2D coordinate);

// The position x metres east and y metres south of `origin`, rounded to five decimals (half away
// from zero); the longitude scale is that of `scaleLatitude` (degrees).
services::Coordinate2D latitudeLongitude(services::Coordinate2D origin, double x, double y,
                                         double scaleLatitude);
// Whole metres east (x) and south (y) of `origin` to `location`.
double xFromOrigin(services::Coordinate2D origin, services::Coordinate2D location);
double yFromOrigin(services::Coordinate2D origin, services::Coordinate2D location);
// The corner of the region x metres wide and y metres high around `origin`, unrounded: the
// latitude y metres south and the longitude x metres east of it.
services::Coordinate2D regionCorner(services::Coordinate2D origin, double x, double y);

// Moves `window` on by `value` and returns the mean of the window: while it holds fewer than
// `size` values the value is added, otherwise the oldest is dropped first (so a window that is
// fuller than `size` never shrinks, and a size of 0 keeps only the newest value).
double movingAverage(std::vector<double>& window, double value, std::uint64_t size);

// A copy of `dictionary` in which every array or dictionary value is replaced by its printed form
// without line breaks, spaces and backslashes; other values stay as they are. Anything but a
// dictionary is returned unchanged.
nlohmann::json sanitisedDiagnostics(const nlohmann::json& dictionary);

}  // namespace vesk::central::position_math
