// The five time-ordered sensor series the dead-reckoning step works on (`Sensors`).
#pragma once

#include <vector>

#include "location/location_json/codec.h"
#include "location/location_json/request.h"

namespace vesk::loclib::dr {

// Each list is ordered by `Time` (seconds since 1970). Accelerometer holds the user (linear)
// acceleration, RawAcc the raw accelerometer.
struct Sensors {
    std::vector<json::LinearAccT> Accelerometer;
    std::vector<json::LinearAccT> RawAcc;
    std::vector<json::GyroscopeT> Gyroscope;
    std::vector<json::CompassT> Compass;
    std::vector<json::QuaternionT> Quaternion;
};

}  // namespace vesk::loclib::dr

namespace vesk::loclib::json {
// Written with the five lists as arrays (empty lists as []).
VESK_JSON_RECORD(dr::Sensors);
}  // namespace vesk::loclib::json
