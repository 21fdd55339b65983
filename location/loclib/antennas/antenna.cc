/*
 * Builds the antenna gain table once, on the first call to AdjustedAnt, and maps radian angles to
 * one of its cells in Antenna. Rows 1 to 34 come from the lobe formula, and rows 0, 35 and 36 are
 * filled with constants afterwards.
 */
#include "location/loclib/antennas/antenna.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vesk::loclib::antennas {
namespace {

constexpr double kRadPerDeg = std::numbers::pi / 180.0;
constexpr double kFloorDb = -9.9;
constexpr double kPeakDb = 7.42;
constexpr double kBoresightPolarDeg = 55;

AntennaTable buildTable() {
    AntennaTable t{};
    const double c0 = std::cos(kBoresightPolarDeg * kRadPerDeg);
    const double s0 = std::sin(kBoresightPolarDeg * kRadPerDeg);
    for (int r = 1; r <= 34; ++r) {
        const double theta = (180.0 - kAntStepDegrees * r) * kRadPerDeg;
        for (int c = 0; c < kAntColumns; ++c) {
            const double phi = (kAntStepDegrees * c - 90.0) * kRadPerDeg;
            const double cosPsi = std::cos(theta) * c0 + std::sin(theta) * s0 * std::cos(phi);
            const double lobe = (1 + cosPsi) / 2;
            t[r][c] = kFloorDb + (kPeakDb - kFloorDb) * lobe * lobe;
        }
    }
    t[0].fill(-6.0);
    t[35].fill(-7.0);
    t[36].fill(-7.92);
    return t;
}

double finiteOrZero(double v) { return std::isfinite(v) ? v : 0.0; }

}  // namespace

const AntennaTable& AdjustedAnt() {
    // A function-local static is initialised once, and C++ makes that initialisation thread-safe.
    static const AntennaTable table = buildTable();
    return table;
}

double Antenna(double azimuth, double polar) {
    const double polarDeg = finiteOrZero(polar) * kDegPerRadian;
    const double row =
        std::clamp(std::trunc((2.5 + 180.0 - polarDeg) / kAntStepDegrees), 0.0, 35.0);
    const double a = std::fmod(finiteOrZero(azimuth) * kDegPerRadian, 360.0);
    // fmod keeps the sign of a, but 452.5 + a stays positive; azimuth 0 gives 90 mod 72 = 18, and
    // −90° gives 72 mod 72 = 0.
    const double column = std::fmod(std::trunc((2.5 + 450.0 + a) / kAntStepDegrees),
                                    static_cast<double>(kAntColumns));
    return AdjustedAnt()[static_cast<std::size_t>(row)]
                        [static_cast<std::size_t>(std::clamp(column, 0.0, kAntColumns - 1.0))];
}

}  // namespace vesk::loclib::antennas
