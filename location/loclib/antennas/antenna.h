// The access points' directional antenna: its gain table (`AdjustedAnt`) and the gain lookup.
//
// A row is the polar angle from the antenna's +z axis in 5° steps, row r at 180° − 5r (row 0
// points straight down the −z axis, row 36 straight up); a column is the azimuth in 5° steps,
// column c at 5c − 90° (column 18 is the antenna's boresight azimuth, 0°).
//
// The table is a synthetic pattern of this shape, not a measured one. Its fixed rows are constant:
// row 0 −6.0 dB, row 35 −7.0 dB, row 36 −7.92 dB. Rows 1 to 34 follow a single main lobe aimed at
// polar 55° (row 25), azimuth 0° (column 18):
//     gain = −9.9 + 17.32 · ((1 + cos ψ) / 2)²  dB,
//     cos ψ = cos θ cos 55° + sin θ sin 55° cos φ,
// with θ the row's polar angle and φ the column's azimuth, so ψ is the angle from the boresight.
// The peak is +7.42 dB at row 25, column 18 and the floor −9.9 dB opposite it (row 11, column 54).
// tests/oracles/grid_fix_oracle.py builds the same table independently.
#pragma once

#include <array>

namespace vesk::loclib::antennas {

// Degrees per radian, as the engine writes it.
inline constexpr double kDegPerRadian = 57.29577951308232;

inline constexpr int kAntRows = 37;
inline constexpr int kAntColumns = 72;
inline constexpr double kAntStepDegrees = 5;

using AntennaTable = std::array<std::array<double, kAntColumns>, kAntRows>;

const AntennaTable& AdjustedAnt();

// Gain in dB for an azimuth (from the antenna's boresight azimuth) and a polar angle (from +z),
// both in radians. Row trunc((182.5° − polar) / 5°) clamped to 0 … 35 (row 36 is never read);
// column trunc((452.5° + (azimuth mod 360°)) / 5°) mod 72. A non-finite angle reads as 0.
double Antenna(double azimuth, double polar);

}  // namespace vesk::loclib::antennas
