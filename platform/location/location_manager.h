// The OS location service: authorisation, locations, heading, significant change, beacon regions.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/queue.h"

namespace vesk::platform::location {

// What the user allowed; the values are the OS's.
enum class AuthorizationStatus {
    NotDetermined = 0,
    Restricted = 1,
    Denied = 2,
    AuthorizedAlways = 3,
    AuthorizedWhenInUse = 4
};

struct Coordinate {
    double latitude = 0.0;  // degrees
    double longitude = 0.0;
    bool operator==(const Coordinate&) const = default;
};

// One OS location fix.
struct Location {
    Coordinate coordinate;
    double altitude = 0.0;             // metres
    double horizontalAccuracy = -1.0;  // metres; negative when the coordinate is invalid
    double verticalAccuracy = -1.0;
    double course = -1.0;    // degrees from true north; negative when unknown
    double speed = -1.0;     // metres per second; negative when unknown
    double timestamp = 0.0;  // seconds since 1970
};

// One compass sample.
struct Heading {
    double timestamp = 0.0;
    double trueHeading = -1.0;      // degrees from true north; negative when invalid
    double magneticHeading = 0.0;   // degrees from magnetic north
    double headingAccuracy = -1.0;  // degrees; negative when invalid
    double x = 0.0;                 // raw geomagnetic field, microteslas
    double y = 0.0;
    double z = 0.0;
};

// A beacon region of the OS: one proximity UUID (canonical text), optionally a major and a minor.
struct BeaconRegion {
    std::string proximityUUID;
    std::optional<std::uint16_t> major;
    std::optional<std::uint16_t> minor;
    std::string identifier;
    bool operator==(const BeaconRegion&) const = default;
};

enum class RegionState { Unknown = 0, Inside = 1, Outside = 2 };

// A beacon the OS ranged in a region.
struct RangedBeacon {
    std::string proximityUUID;
    std::uint16_t major = 0;
    std::uint16_t minor = 0;
    std::int64_t proximity = 0;  // 0 unknown, 1 immediate, 2 near, 3 far
    double accuracy = -1.0;      // metres
    int rssi = 0;
};

class LocationManager;

// Receives a location manager's callbacks, on the queue the manager was made with.
class LocationManagerDelegate {
public:
    virtual ~LocationManagerDelegate() = default;
    virtual void locationManagerDidChangeAuthorizationStatus(LocationManager&,
                                                             AuthorizationStatus) {}
    virtual void locationManagerDidUpdateLocations(LocationManager&, const std::vector<Location>&) {
    }
    virtual void locationManagerDidUpdateHeading(LocationManager&, const Heading&) {}
    virtual void locationManagerDidDetermineStateForRegion(LocationManager&, RegionState,
                                                           const BeaconRegion&) {}
    virtual void locationManagerDidRangeBeaconsInRegion(LocationManager&,
                                                        const std::vector<RangedBeacon>&,
                                                        const BeaconRegion&) {}
    virtual void locationManagerDidEnterRegion(LocationManager&, const BeaconRegion&) {}
    virtual void locationManagerDidExitRegion(LocationManager&, const BeaconRegion&) {}
};

// Optional abilities of a device's location service; a caller asks before using one.
enum class LocationCapability {
    LocationUpdates,
    Heading,
    SignificantChange,
    RegionMonitoring,
    Ranging,
    AlwaysAuthorization,
    WhenInUseAuthorization,
    BackgroundUpdates
};

// The OS location manager. Calls may come from any thread; the delegate is held weakly and called
// on the manager's queue.
class LocationManager {
public:
    virtual ~LocationManager() = default;

    virtual void setDelegate(std::weak_ptr<LocationManagerDelegate> delegate) = 0;
    virtual bool offers(LocationCapability capability) const = 0;
    virtual AuthorizationStatus authorizationStatus() const = 0;
    virtual void requestAlwaysAuthorization() = 0;
    virtual void requestWhenInUseAuthorization() = 0;

    // Settings: best accuracy, no automatic pausing, every heading change, background updates.
    virtual void setDesiredAccuracyBest() = 0;
    virtual void setPausesLocationUpdatesAutomatically(bool pauses) = 0;
    virtual void setHeadingFilterNone() = 0;
    virtual void setAllowsBackgroundLocationUpdates(bool allows) = 0;

    virtual void startUpdatingLocation() = 0;
    virtual void stopUpdatingLocation() = 0;
    virtual void startUpdatingHeading() = 0;
    virtual void stopUpdatingHeading() = 0;
    virtual void startMonitoringSignificantLocationChanges() = 0;
    virtual void stopMonitoringSignificantLocationChanges() = 0;
    virtual void startMonitoringForRegion(const BeaconRegion& region) = 0;
    virtual void stopMonitoringForRegion(const BeaconRegion& region) = 0;
    virtual void startRangingBeaconsInRegion(const BeaconRegion& region) = 0;
    virtual void stopRangingBeaconsInRegion(const BeaconRegion& region) = 0;
    virtual std::vector<BeaconRegion> monitoredRegions() const = 0;
    virtual std::vector<BeaconRegion> rangedRegions() const = 0;
};

// Makes the OS location manager whose callbacks run on `queue`.
using LocationManagerFactory = std::function<std::shared_ptr<LocationManager>(QueuePtr queue)>;

// The platform's factory: the simulated location service (there is none on Linux) unless one was
// set. Tests and the simulator set their own.
LocationManagerFactory locationManagerFactory();
void setLocationManagerFactory(LocationManagerFactory factory);

}  // namespace vesk::platform::location
