/*
 * Registers the JSON keys of the five Sensors lists, so each list is written and read under its
 * own field name.
 */
#include "location/loclib/dr/sensors.h"

namespace vesk::loclib::json {

VESK_JSON_FIELDS(dr::Sensors, fieldOf<&dr::Sensors::Accelerometer>("Accelerometer"),
                 fieldOf<&dr::Sensors::RawAcc>("RawAcc"),
                 fieldOf<&dr::Sensors::Gyroscope>("Gyroscope"),
                 fieldOf<&dr::Sensors::Compass>("Compass"),
                 fieldOf<&dr::Sensors::Quaternion>("Quaternion"))

}  // namespace vesk::loclib::json
