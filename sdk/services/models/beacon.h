// VSKBeacon: a ranged beacon.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sdk/services/models/uuid.h"

namespace vesk::services {

// A ranged beacon.
class VSKBeacon {
public:
    // A default beacon has no UUID and zero in every number, so its text form is "(null), 0, 0,
    // 0.000000, 0, 0".
    VSKBeacon() = default;

    const std::optional<Uuid>& proximityUUID() const { return proximityUUID_; }
    // An empty UUID is allowed and shows as "(null)" in description().
    void setProximityUUID(std::optional<Uuid> proximityUUID) { proximityUUID_ = proximityUUID; }
    std::int32_t major() const { return major_; }
    void setMajor(std::int32_t major) { major_ = major; }
    std::int32_t minor() const { return minor_; }
    void setMinor(std::int32_t minor) { minor_ = minor; }
    // Proximity class: 0 unknown, 1 immediate, 2 near, 3 far.
    std::int64_t proximity() const { return proximity_; }
    // The value is stored as 64 bits but is printed through an unsigned long cast to match the %lu
    // format.
    void setProximity(std::int64_t proximity) { proximity_ = proximity; }
    double distance() const { return distance_; }
    // description() prints distance with %f, so 1.5 shows as 1.500000.
    void setDistance(double distance) { distance_ = distance; }
    double accuracy() const { return accuracy_; }
    void setAccuracy(double accuracy) { accuracy_ = accuracy; }
    // dBm.
    std::int32_t rssi() const { return rssi_; }
    // description() prints rssi with %d, so -70 shows as -70.
    void setRssi(std::int32_t rssi) { rssi_ = rssi; }

    // "UUID, major, minor, distance, proximity, rssi"; accuracy is left out.
    std::string description() const;

private:
    std::optional<Uuid> proximityUUID_;
    std::int32_t major_ = 0;
    std::int32_t minor_ = 0;
    std::int64_t proximity_ = 0;
    double distance_ = 0.0;
    double accuracy_ = 0.0;
    std::int32_t rssi_ = 0;
};

}  // namespace vesk::services
