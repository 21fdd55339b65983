// The dead-reckoning step's internal state, as far as the sensor resampling and the motion filter
// use it: the sensor tails carried between requests, the next grid time, the location estimates
// of this and of the previous request, and the Kalman state. The dead-reckoning step adds its own
// fields (gravity, motion state, headings, alignment, history) after these.
#pragma once

#include "location/location_json/request.h"
#include "location/loclib/dr/sensors.h"
#include "location/loclib/math/filters/gauss.h"

namespace vesk::loclib::dr {

struct InternalState {
    Sensors Tails;                      // samples carried over from the last request
    double LastTime = 0;                // the next grid time to produce (0: no grid yet)
    json::LocEstimatesT Locations;      // of the current request
    json::LocEstimatesT LastLocations;  // of the previous request
    math::filters::KalmanState KF = math::filters::NewKalmanState();
};

}  // namespace vesk::loclib::dr
