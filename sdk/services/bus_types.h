// Values that travel on the event bus and have no record of their own.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

// Values that travel on the event bus and have no record of their own in the services layer.
namespace vesk::services {

// A point in wall time: seconds since 1970 (UTC), as platform::Clock::now() gives it.
using VeskDate = double;

// One compass heading sample of the OS location service.
struct VeskHeadingSample {
    VeskDate timestamp = 0.0;
    double trueHeading = 0.0;      // degrees from true north; negative when invalid
    double magneticHeading = 0.0;  // degrees from magnetic north
    double headingAccuracy = 0.0;  // degrees; negative when invalid
    double x = 0.0;                // raw geomagnetic field, microteslas
    double y = 0.0;
    double z = 0.0;
};

// The organisation's own beacons: beacon UUID text -> (major -> minors).
using VeskQBLEList = std::map<std::string, std::map<std::int32_t, std::vector<std::int32_t>>>;

// A location request as it was sent: JSON text, or the compressed bytes.
using VeskLocationRequestPayload = std::variant<std::string, std::vector<std::uint8_t>>;

}  // namespace vesk::services
