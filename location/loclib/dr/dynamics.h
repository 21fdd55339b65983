// The per-request sensor step (`Dynamics`): resampling and the motion filter of the phone's
// operating system, which integrate the walked track and derive the inertial, transformed and
// (iOS) aligned poses.
#pragma once

#include <cstdint>

#include "location/location_json/request.h"
#include "location/loclib/dr/sensors.h"
#include "location/loclib/dr/state.h"

namespace vesk::loclib::dr {

// Sample period and the track advance of a moving sample (1 m/s).
inline constexpr double kSamplePeriod = 0.01;
inline constexpr double kStepPerSample = 0.01;  // metres
// The motion detector's sample rate and threshold.
inline constexpr int kMotionRateHz = 100;
inline constexpr double kMovingOutput = 0.5;
// Compass samples the Android filter averages its magnetic angle over.
inline constexpr std::size_t kMagneticSamples = 20;

// A copy of the state with the map's configuration and north, the declination, the resampled
// sensors' internal record and the results of "iOS" or "Android" filtering (any other Device.OS
// leaves the filters out). Turns the given state's LastHeadH when the map's north changed.
State Dynamics(std::uint64_t key, const json::EpRequestT& request, State& state, bool backendFix);

// Each filter runs over the paired samples (stopping at the shorter list) and returns a fresh copy
// of the state with the inertial pose, the motion probability, the history entry of key (track
// pose and mid-request pose), SVD2 and, for iOS, the aligned SVD pose.
State FilterIOS2(std::uint64_t key, const Sensors& sensors, const State& state, bool backendFix);
// Steps the Kalman filter per sample (gyroscope, then the world-frame linear acceleration after
// a tilt correction toward the running gravity); a sample whose gyroscope or accelerometer product
// is not a number skips the rest of its steps but still counts.
State FilterAndroid2(std::uint64_t key, const Sensors& sensors, const State& state,
                     bool backendFix);

}  // namespace vesk::loclib::dr
