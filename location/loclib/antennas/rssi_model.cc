/*
 * Computes the expected RSSI of a point relative to a beam, with or without antenna gain, and the
 * Gaussian likelihood of an observed RSSI.
 */
#include "location/loclib/antennas/rssi_model.h"

#include <algorithm>
#include <cmath>

#include "location/loclib/antennas/antenna.h"

namespace vesk::loclib::antennas {
double Dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

ExpectedRSSI OmniExpectedRSSI(const Vec3& d, const PathLossParams& params, double power) {
    const double r2 = Dot(d, d);
    // Half of log10(r²) equals log10(r), so no square root is taken; a zero d gives log10(0) = −∞.
    return {params.Ple * 0.5 * std::log10(r2) + params.Intercept + power, r2};
}

ExpectedRSSI AntennaExpectedRSSI(const Vec3& d, const PathLossParams& params, double direction,
                                 double power) {
    ExpectedRSSI e = OmniExpectedRSSI(d, params, power);
    // The clamp to 0 keeps rounding in r² − dz² from passing a negative number to sqrt.
    const double h = std::sqrt(std::max(0.0, e.r2 - d[2] * d[2]));
    const double azimuth = std::atan2(d[0], -d[1]);
    const double polar = std::atan2(h, d[2]);
    // direction is in degrees and is converted to radians here; d = (0, −1, 0) has azimuth 0 and
    // polar 90°.
    e.rssi += Antenna(azimuth - direction / kDegPerRadian, polar);
    return e;
}

double GaussErrModel(double x, double mean, double sigma) {
    const double z = (x - mean) / sigma;
    return std::exp(-0.5 * z * z) / (sigma * Rt2Pi);
}

double LogGaussErrModel(double x, double mean, double sigma) {
    const double z = (x - mean) / sigma;
    return -0.5 * z * z - std::log(sigma * Rt2Pi);
}

}  // namespace vesk::loclib::antennas
