// VSKBeaconRegion: a set of beacons to range.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "sdk/services/models/uuid.h"

namespace vesk::services {

// A set of beacons to range: one proximity UUID, and a major and minor of -1 for any.
class VSKBeaconRegion {
public:
    static constexpr std::int32_t kAny = -1;

    VSKBeaconRegion() = default;
    VSKBeaconRegion(const Uuid& proximityUUID, std::optional<std::string> identifier)
        : VSKBeaconRegion(proximityUUID, kAny, kAny, std::move(identifier)) {}
    VSKBeaconRegion(const Uuid& proximityUUID, std::int32_t major,
                    std::optional<std::string> identifier)
        : VSKBeaconRegion(proximityUUID, major, kAny, std::move(identifier)) {}
    VSKBeaconRegion(const Uuid& proximityUUID, std::int32_t major, std::int32_t minor,
                    std::optional<std::string> identifier)
        : proximityUUID_(proximityUUID),
          major_(major),
          minor_(minor),
          identifier_(std::move(identifier)) {}

    const std::optional<Uuid>& proximityUUID() const { return proximityUUID_; }
    void setProximityUUID(std::optional<Uuid> proximityUUID) { proximityUUID_ = proximityUUID; }
    std::int32_t major() const { return major_; }
    void setMajor(std::int32_t major) { major_ = major; }
    std::int32_t minor() const { return minor_; }
    void setMinor(std::int32_t minor) { minor_ = minor; }
    const std::optional<std::string>& identifier() const { return identifier_; }
    void setIdentifier(std::optional<std::string> identifier) {
        identifier_ = std::move(identifier);
    }

    // The region's text form: "id=<identifier>uuid=<UUID>" followed by "major=<n>" and "minor=<n>"
    // for each that is not -1, with no separators.
    static std::string description(const VSKBeaconRegion& region);

private:
    std::optional<Uuid> proximityUUID_;
    std::int32_t major_ = 0;
    std::int32_t minor_ = 0;
    std::optional<std::string> identifier_;
};

}  // namespace vesk::services
