// The beam RSSI model of the grid fix: log-distance path loss, the directional antenna's gain on
// top of it, and the normal error model of an observed mean RSSI.
#pragma once

#include <array>

namespace vesk::loclib::antennas {

// √(2π).
inline constexpr double Rt2Pi = 2.5066282746310002;

using Vec3 = std::array<double, 3>;

// Expected RSSI at distance r metres: Ple·log10(r) + Intercept + the device's power.
struct PathLossParams {
    double Ple = -28;
    double Intercept = -50;
};

struct ExpectedRSSI {
    double rssi = 0;  // dBm
    double r2 = 0;    // squared distance, d·d
};

double Dot(const Vec3& a, const Vec3& b);

// d runs from the beam to the point. Ple·½·log10(r²) + Intercept + power.
ExpectedRSSI OmniExpectedRSSI(const Vec3& d, const PathLossParams& params, double power);

// The omnidirectional value plus the antenna gain toward d, for an antenna turned by `direction`
// degrees. The azimuth is atan2(dx, −dy) and the polar angle atan2(h, dz) with h the horizontal
// distance, so a point straight below or above the antenna has finite angles.
ExpectedRSSI AntennaExpectedRSSI(const Vec3& d, const PathLossParams& params, double direction,
                                 double power);

// The normal density exp(−½((x − mean)/sigma)²) / (sigma·√(2π)).
double GaussErrModel(double x, double mean, double sigma);
// Its natural logarithm, computed directly: −½((x − mean)/sigma)² − ln(sigma·√(2π)). Far from the
// mean this stays finite where the density itself would underflow to 0.
double LogGaussErrModel(double x, double mean, double sigma);

}  // namespace vesk::loclib::antennas
