// VeskLocationManager: the OS location service wrapper (authorisation, locations, heading,
// regions).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/app/application.h"
#include "platform/base/guarded.h"
#include "platform/base/implemented_ops.h"
#include "platform/location/location_manager.h"
#include "platform/runtime/runtime.h"
#include "sdk/services/event_bus.h"
#include "sdk/services/models/uuid.h"

namespace vesk::sensing {

class VeskLocationManager;

enum class VeskLocationManagerDelegateOp : std::uint8_t {
    DidUpdateLocationAuthorization,
    DidUpdateLocations,
    DidReceiveSignificantMovement,
    DidDetermineStateForRegion,
    LocationManagerDidRangeBeaconsInRegion
};
using VeskLocationManagerDelegateOps = platform::ImplementedOps<VeskLocationManagerDelegateOp, 8>;

// The wrapper's listener (the central manager), held weakly; called on the main queue, each
// operation only after implements() says the listener has it.
class VeskLocationManagerDelegate {
public:
    virtual ~VeskLocationManagerDelegate() = default;
    bool implements(VeskLocationManagerDelegateOp op) const { return implemented_.has(op); }

    virtual void managerDidUpdateLocationAuthorization(VeskLocationManager&, bool /*authorised*/) {}
    virtual void managerDidUpdateLocations(VeskLocationManager&,
                                           const std::vector<platform::location::Location>&) {}
    // True when the locations came while the app was in the background.
    virtual void managerDidReceiveSignificantMovement(VeskLocationManager&, bool /*background*/) {}
    // State: 0 unknown, 1 inside, 2 outside.
    virtual void managerDidDetermineStateForRegion(VeskLocationManager&, long /*state*/,
                                                   const platform::location::BeaconRegion&) {}
    virtual void locationManagerDidRangeBeaconsInRegion(
        VeskLocationManager&, const std::vector<platform::location::RangedBeacon>&,
        const platform::location::BeaconRegion&) {}

protected:
    explicit VeskLocationManagerDelegate(VeskLocationManagerDelegateOps implemented)
        : implemented_(implemented) {}

private:
    VeskLocationManagerDelegateOps implemented_;
};

// The operations that `Delegate` overrides, for its constructor.
template <class Delegate>
VeskLocationManagerDelegateOps implementedLocationManagerDelegateOps() {
    static_assert(std::is_base_of_v<VeskLocationManagerDelegate, Delegate>);
    using B = VeskLocationManagerDelegate;
    VeskLocationManagerDelegateOps ops;
#define VESK_DETECT(op, member)                                                       \
    if constexpr (!std::is_same_v<decltype(&Delegate::member), decltype(&B::member)>) \
    ops.add(VeskLocationManagerDelegateOp::op)
    VESK_DETECT(DidUpdateLocationAuthorization, managerDidUpdateLocationAuthorization);
    VESK_DETECT(DidUpdateLocations, managerDidUpdateLocations);
    VESK_DETECT(DidReceiveSignificantMovement, managerDidReceiveSignificantMovement);
    VESK_DETECT(DidDetermineStateForRegion, managerDidDetermineStateForRegion);
    VESK_DETECT(LocationManagerDidRangeBeaconsInRegion, locationManagerDidRangeBeaconsInRegion);
#undef VESK_DETECT
    return ops;
}

// Follows the OS location and heading for the central manager: reports authorisation changes and
// location batches to its delegate, posts headings and beacon-region events to the bus, and keeps
// the last coordinate. Every call into the OS manager is made on the main queue, so its callbacks
// arrive there too. Thread-safe.
class VeskLocationManager final : public platform::location::LocationManagerDelegate,
                                  public std::enable_shared_from_this<VeskLocationManager> {
public:
    using BeaconRegion = platform::location::BeaconRegion;

    // `initWithUUIDArray`: no regions.
    static std::shared_ptr<VeskLocationManager> create(
        platform::Runtime& runtime, platform::location::LocationManagerFactory factory = {});
    // `initWithUUID:withBackgroundMode:`: one region per UUID string, named Region0, Region1, ...
    // (a string that is not a UUID gets none, and an error entry).
    static std::shared_ptr<VeskLocationManager> create(
        platform::Runtime& runtime, const std::vector<std::string>& uuids, bool backgroundMode,
        platform::location::LocationManagerFactory factory = {});
    // `initWithUUID:`: the same without background mode.
    static std::shared_ptr<VeskLocationManager> create(
        platform::Runtime& runtime, const std::vector<std::string>& uuids,
        platform::location::LocationManagerFactory factory = {});
    ~VeskLocationManager() override;

    void setDelegate(std::weak_ptr<VeskLocationManagerDelegate> delegate);
    void setVeskCommonDelegateManagerInstance(
        std::shared_ptr<services::VeskCommonDelegateManager> bus);

    void start();
    void stop();
    // 0 always, 1 when in use; anything else does nothing.
    void requestAuthorization(long kind);
    platform::location::Coordinate getCurrentOSLocation() const;
    void startBackground();
    void stopBackground();
    void enableBackgroundMode();
    void disableBackgroundMode();
    void enteredBackground();
    void enteredForeground();
    void toggleMonitoring(bool on);
    void toggleRanging(bool on);
    // Runs at once on the main queue's thread, else posts there.
    void performTaskOnMainThread(platform::Task task);

    // Process-wide background lists, set before start.
    static void setMonitoringInBackground(std::vector<BeaconRegion> regions);
    static void setRangingInBackground(std::vector<BeaconRegion> regions);
    // Forgets the lists and flags (tests).
    static void resetBackgroundLists();

    const std::vector<BeaconRegion>& UUIDs() const { return regions_; }
    bool isBackgrounded() const { return backgrounded_; }
    void setIsBackgrounded(bool on) { backgrounded_ = on; }
    bool isLocationServiceStarted() const { return started_; }
    bool shouldWakeUpApp() const { return wakeUp_; }
    void setShouldWakeUpApp(bool on) { wakeUp_ = on; }
    bool didSendAlarm() const { return alarm_; }
    // Plain properties for the app; the wrapper itself uses neither.
    std::string logMessage() const { return logMessage_.get(); }
    void setLogMessage(std::string text) { logMessage_.set(std::move(text)); }
    std::shared_ptr<const services::Uuid> uuid() const { return uuid_.get().lock(); }
    void setUuid(std::weak_ptr<const services::Uuid> uuid) { uuid_.set(std::move(uuid)); }

    // The OS manager's callbacks (main queue).
    void locationManagerDidChangeAuthorizationStatus(
        platform::location::LocationManager&, platform::location::AuthorizationStatus) override;
    void locationManagerDidUpdateLocations(
        platform::location::LocationManager&,
        const std::vector<platform::location::Location>& locations) override;
    void locationManagerDidUpdateHeading(platform::location::LocationManager&,
                                         const platform::location::Heading& heading) override;
    void locationManagerDidDetermineStateForRegion(platform::location::LocationManager&,
                                                   platform::location::RegionState state,
                                                   const BeaconRegion& region) override;
    void locationManagerDidRangeBeaconsInRegion(
        platform::location::LocationManager&,
        const std::vector<platform::location::RangedBeacon>& beacons,
        const BeaconRegion& region) override;
    void locationManagerDidEnterRegion(platform::location::LocationManager&,
                                       const BeaconRegion& region) override;
    void locationManagerDidExitRegion(platform::location::LocationManager&,
                                      const BeaconRegion& region) override;

private:
    explicit VeskLocationManager(platform::Runtime& runtime);
    void makeOsManager(platform::location::LocationManagerFactory factory);
    // Runs `call` with the OS manager on the main queue.
    void onOs(std::function<void(platform::location::LocationManager&)> call);
    std::shared_ptr<VeskLocationManagerDelegate> delegate() const;
    void regionEvent(const BeaconRegion& region, bool entered);

    const platform::QueuePtr main_;
    std::shared_ptr<platform::location::LocationManager> os_;  // used on the main queue only
    std::vector<BeaconRegion> regions_;                        // fixed at creation
    platform::Guarded<std::weak_ptr<VeskLocationManagerDelegate>> delegate_;
    platform::Guarded<std::shared_ptr<services::VeskCommonDelegateManager>> bus_;
    platform::Guarded<platform::location::Coordinate> osLocation_;
    std::atomic<bool> backgrounded_{false};
    std::atomic<bool> started_{false};
    std::atomic<bool> wakeUp_{false};
    std::atomic<bool> alarm_{false};
    std::optional<platform::Application::ObserverId> appObserver_;
    platform::Guarded<std::string> logMessage_;
    platform::Guarded<std::weak_ptr<const services::Uuid>> uuid_;
};

}  // namespace vesk::sensing
