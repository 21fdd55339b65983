// SimulatedLocationService and its location managers: the phone's location service played by tests.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "platform/location/location_manager.h"

namespace vesk::platform::location {

class SimulatedLocationManager;

// The phone's simulated location service: one authorisation and one set of abilities for every
// manager made on it. The simulator (or a test) plays the OS: it answers authorisation requests,
// and delivers fixes, headings and region events, each to the managers that asked for them.
// Thread-safe.
class SimulatedLocationService : public std::enable_shared_from_this<SimulatedLocationService> {
public:
    static std::shared_ptr<SimulatedLocationService> create(
        AuthorizationStatus initial = AuthorizationStatus::NotDetermined);
    // The service behind the platform's default factory.
    static std::shared_ptr<SimulatedLocationService> shared();

    std::shared_ptr<SimulatedLocationManager> makeManager(QueuePtr queue);
    LocationManagerFactory factory();

    AuthorizationStatus authorizationStatus() const;
    // Changes the status and tells every manager's delegate.
    void setAuthorizationStatus(AuthorizationStatus status);
    // The user's answer to the next request for authorisation; without one a request changes
    // nothing.
    void answerRequestsWith(std::optional<AuthorizationStatus> status);
    // A manager asked for authorisation: the answer set above, if any, becomes the status.
    void answerRequest();
    void setOffered(LocationCapability capability, bool offered);
    bool offers(LocationCapability capability) const;

    // To managers that update locations (or monitor significant changes).
    void deliverLocations(const std::vector<Location>& locations);
    // To managers that update heading.
    void deliverHeading(const Heading& heading);
    // To managers that monitor (entry, exit, state) or range (beacons) a region equal to `region`.
    void enterRegion(const BeaconRegion& region);
    void exitRegion(const BeaconRegion& region);
    void determineState(const BeaconRegion& region, RegionState state);
    void rangeBeacons(const BeaconRegion& region, const std::vector<RangedBeacon>& beacons);

    std::vector<std::shared_ptr<SimulatedLocationManager>> managers() const;

private:
    explicit SimulatedLocationService(AuthorizationStatus initial) : status_(initial) {}
    template <class F>
    void forEach(F&& f);

    mutable std::mutex mutex_;
    AuthorizationStatus status_;
    std::optional<AuthorizationStatus> answer_;
    std::set<LocationCapability> missing_;
    std::vector<std::weak_ptr<SimulatedLocationManager>> managers_;
};

// A location manager on a SimulatedLocationService. Records what its owner asked for.
class SimulatedLocationManager final
    : public LocationManager,
      public std::enable_shared_from_this<SimulatedLocationManager> {
public:
    SimulatedLocationManager(std::shared_ptr<SimulatedLocationService> service, QueuePtr queue);

    void setDelegate(std::weak_ptr<LocationManagerDelegate> delegate) override;
    bool offers(LocationCapability capability) const override;
    AuthorizationStatus authorizationStatus() const override;
    void requestAlwaysAuthorization() override;
    void requestWhenInUseAuthorization() override;
    void setDesiredAccuracyBest() override;
    void setPausesLocationUpdatesAutomatically(bool pauses) override;
    void setHeadingFilterNone() override;
    void setAllowsBackgroundLocationUpdates(bool allows) override;
    void startUpdatingLocation() override;
    void stopUpdatingLocation() override;
    void startUpdatingHeading() override;
    void stopUpdatingHeading() override;
    void startMonitoringSignificantLocationChanges() override;
    void stopMonitoringSignificantLocationChanges() override;
    void startMonitoringForRegion(const BeaconRegion& region) override;
    void stopMonitoringForRegion(const BeaconRegion& region) override;
    void startRangingBeaconsInRegion(const BeaconRegion& region) override;
    void stopRangingBeaconsInRegion(const BeaconRegion& region) override;
    std::vector<BeaconRegion> monitoredRegions() const override;
    std::vector<BeaconRegion> rangedRegions() const override;

    // What the owner asked for.
    struct Requests {
        int always = 0;
        int whenInUse = 0;
        bool bestAccuracy = false;
        bool pausesAutomatically = true;
        bool headingFilterNone = false;
        bool allowsBackgroundUpdates = false;
        bool updatingLocation = false;
        bool updatingHeading = false;
        bool significantChanges = false;
    };
    Requests requests() const;
    bool hasDelegate() const;

    // Called by the service: queue one callback for the delegate.
    void post(std::function<void(LocationManagerDelegate&, LocationManager&)> call);

private:
    const std::weak_ptr<SimulatedLocationService> service_;
    const QueuePtr queue_;
    mutable std::mutex mutex_;
    std::weak_ptr<LocationManagerDelegate> delegate_;
    Requests requests_;
    std::vector<BeaconRegion> monitored_;
    std::vector<BeaconRegion> ranged_;
};

}  // namespace vesk::platform::location
