// Angle helpers of the dead-reckoning engine.
#pragma once

#include <cmath>

namespace vesk::loclib::dr {

// Degrees per radian, as the engine writes it.
inline constexpr double kDegPerRadian = 57.29577951308232;

// An angle in degrees brought into [0, 360): ((a mod 360) + 360) mod 360.
inline double To360(double a) { return std::fmod(std::fmod(a, 360.0) + 360.0, 360.0); }

}  // namespace vesk::loclib::dr
