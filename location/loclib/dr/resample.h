// Putting a request's sensor series on one 10 ms time grid (`ResampleSensors`).
#pragma once

#include "location/location_json/request.h"
#include "location/loclib/dr/sensors.h"
#include "location/loclib/dr/state.h"

namespace vesk::loclib::dr {

inline constexpr double kGridStep = 0.01;    // seconds
inline constexpr double kMaxGridGap = 10.0;  // seconds; a longer gap drops the window
inline constexpr double kGravity = 9.8;      // m/s² per g

struct Resampled {
    Sensors sensors;  // empty when this request produced no grid samples
    InternalState state;
};

// Resamples the request's series, each preceded by its tail from the last request, onto the
// grid LastTime, LastTime + 0.01, … up to (not including) E, the last grid time before the
// earliest series end. Acceleration is scaled from g to m/s², quaternions are interpolated
// component-wise (not renormalised), compass headings along the shorter arc. The returned state
// carries the new tails, the next grid time E + 0.01 and the rolled location estimates; the
// given state is not changed.
//
// Held-over samples more than 10 s from LastTime, or later than the request's first sample of
// their series, are dropped before the series are joined, so a working series stays in time order.
//
// No samples are produced when the request lacks gyroscope, compass or quaternion samples or
// holds no acceleration sample (tails and grid stay; the request's samples are dropped), when
// E lies more than 10 s past LastTime or before it, as after a clock stepped back (the grid
// restarts at E + 0.01 and keeps the tails that lie before that time), when LastTime or E is not
// finite (the grid starts again as on a new state, LastTime 0, with the tails before it), or when
// the gyroscope, compass or quaternion series, or both acceleration series, are too short to reach
// E (each series is then carried whole, or from its last sample before E, to the next request).
Resampled ResampleSensors(const json::EpRequestT& request, const InternalState& state);

}  // namespace vesk::loclib::dr
