/*
 * Simulates the OS location service. One SimulatedLocationService holds the authorisation status,
 * the capabilities switched off, and weak references to the managers it made. Each
 * SimulatedLocationManager records what its owner asked for (settings, started updates, monitored
 * and ranged regions) under its own mutex. The service's delivery and region methods read those
 * records and post a delegate call only to the managers that asked. Posted calls run later on the
 * manager's queue and are dropped if the manager or its delegate is gone by then. A process-wide,
 * mutex-guarded slot decides which factory new managers come from.
 */
#include "platform/location/simulated_location_manager.h"

#include <algorithm>

namespace vesk::platform::location {

namespace {

std::mutex& factoryMutex() {
    static std::mutex mutex;
    return mutex;
}

LocationManagerFactory& factorySlot() {
    static LocationManagerFactory factory;
    return factory;
}

}  // namespace

LocationManagerFactory locationManagerFactory() {
    std::lock_guard lock(factoryMutex());
    // The installed factory is returned as a copy. Without one, each call builds a fresh factory
    // bound to the shared service.
    if (factorySlot()) return factorySlot();
    return SimulatedLocationService::shared()->factory();
}

void setLocationManagerFactory(LocationManagerFactory factory) {
    std::lock_guard lock(factoryMutex());
    factorySlot() = std::move(factory);
}

// ---- the service ----

std::shared_ptr<SimulatedLocationService> SimulatedLocationService::create(
    AuthorizationStatus initial) {
    // Owned by a shared_ptr from the start, because makeManager and factory rely on
    // shared_from_this and weak_from_this.
    return std::shared_ptr<SimulatedLocationService>(new SimulatedLocationService(initial));
}

std::shared_ptr<SimulatedLocationService> SimulatedLocationService::shared() {
    // The shared service starts out authorised when in use, so code using the default factory
    // begins with location access.
    static const auto service = create(AuthorizationStatus::AuthorizedWhenInUse);
    return service;
}

std::shared_ptr<SimulatedLocationManager> SimulatedLocationService::makeManager(QueuePtr queue) {
    auto manager = std::make_shared<SimulatedLocationManager>(shared_from_this(), std::move(queue));
    std::lock_guard lock(mutex_);
    std::erase_if(managers_, [](const auto& weak) { return weak.expired(); });
    managers_.push_back(manager);
    // No callback is posted on creation. The delegate learns the status from authorizationStatus()
    // or from a later change.
    return manager;
}

LocationManagerFactory SimulatedLocationService::factory() {
    std::weak_ptr<SimulatedLocationService> weak = weak_from_this();
    return [weak](QueuePtr queue) -> std::shared_ptr<LocationManager> {
        auto service = weak.lock();
        // Once this service is destroyed, the factory returns null rather than falling back to the
        // shared service.
        return service ? service->makeManager(std::move(queue)) : nullptr;
    };
}

AuthorizationStatus SimulatedLocationService::authorizationStatus() const {
    std::lock_guard lock(mutex_);
    return status_;
}

void SimulatedLocationService::setAuthorizationStatus(AuthorizationStatus status) {
    {
        std::lock_guard lock(mutex_);
        status_ = status;
    }
    // Every live manager is told, even when the status did not change. A manager without a
    // delegate when its queue runs gets nothing.
    forEach([status](SimulatedLocationManager& manager) {
        manager.post([status](LocationManagerDelegate& delegate, LocationManager& m) {
            delegate.locationManagerDidChangeAuthorizationStatus(m, status);
        });
    });
}

void SimulatedLocationService::answerRequestsWith(std::optional<AuthorizationStatus> status) {
    std::lock_guard lock(mutex_);
    // Passing nullopt makes authorisation requests change nothing and post no callback.
    answer_ = status;
}

void SimulatedLocationService::answerRequest() {
    std::optional<AuthorizationStatus> answer;
    {
        std::lock_guard lock(mutex_);
        answer = answer_;
    }
    // A request's answer goes to every manager on the service, not only the one that asked.
    if (answer) setAuthorizationStatus(*answer);
}

void SimulatedLocationService::setOffered(LocationCapability capability, bool offered) {
    std::lock_guard lock(mutex_);
    // missing_ holds the switched-off capabilities, so everything is offered until turned off.
    // Repeating either call has no further effect.
    if (offered) {
        missing_.erase(capability);
    } else {
        missing_.insert(capability);
    }
}

bool SimulatedLocationService::offers(LocationCapability capability) const {
    std::lock_guard lock(mutex_);
    return !missing_.count(capability);
}

template <class F>
void SimulatedLocationService::forEach(F&& f) {
    // Iterates a snapshot, so f runs without the service mutex held and may call back into the
    // service or a manager.
    for (auto& manager : managers()) f(*manager);
}

std::vector<std::shared_ptr<SimulatedLocationManager>> SimulatedLocationService::managers() const {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<SimulatedLocationManager>> alive;
    for (const auto& weak : managers_)
        if (auto manager = weak.lock()) alive.push_back(std::move(manager));
    return alive;
}

void SimulatedLocationService::deliverLocations(const std::vector<Location>& locations) {
    forEach([&](SimulatedLocationManager& manager) {
        auto asked = manager.requests();
        // A manager receives locations while either standard updates or significant-change
        // monitoring is on. Each posted call carries its own copy of the vector.
        if (!asked.updatingLocation && !asked.significantChanges) return;
        manager.post([locations](LocationManagerDelegate& delegate, LocationManager& m) {
            delegate.locationManagerDidUpdateLocations(m, locations);
        });
    });
}

void SimulatedLocationService::deliverHeading(const Heading& heading) {
    forEach([&](SimulatedLocationManager& manager) {
        if (!manager.requests().updatingHeading) return;
        manager.post([heading](LocationManagerDelegate& delegate, LocationManager& m) {
            delegate.locationManagerDidUpdateHeading(m, heading);
        });
    });
}

namespace {

// Uses BeaconRegion's defaulted equality, so a region matches only if its UUID text, major, minor
// and identifier are all equal.
bool holds(const std::vector<BeaconRegion>& regions, const BeaconRegion& region) {
    return std::find(regions.begin(), regions.end(), region) != regions.end();
}

}  // namespace

void SimulatedLocationService::enterRegion(const BeaconRegion& region) {
    forEach([&](SimulatedLocationManager& manager) {
        // Delivered only to managers monitoring that exact region. Nothing records whether the
        // region was already entered, so repeated enters are each delivered.
        if (!holds(manager.monitoredRegions(), region)) return;
        manager.post([region](LocationManagerDelegate& delegate, LocationManager& m) {
            delegate.locationManagerDidEnterRegion(m, region);
        });
    });
}

void SimulatedLocationService::exitRegion(const BeaconRegion& region) {
    forEach([&](SimulatedLocationManager& manager) {
        if (!holds(manager.monitoredRegions(), region)) return;
        manager.post([region](LocationManagerDelegate& delegate, LocationManager& m) {
            delegate.locationManagerDidExitRegion(m, region);
        });
    });
}

void SimulatedLocationService::determineState(const BeaconRegion& region, RegionState state) {
    forEach([&](SimulatedLocationManager& manager) {
        // Reaches the same monitoring managers as enter and exit, with whatever state the caller
        // passes in.
        if (!holds(manager.monitoredRegions(), region)) return;
        manager.post([region, state](LocationManagerDelegate& delegate, LocationManager& m) {
            delegate.locationManagerDidDetermineStateForRegion(m, state, region);
        });
    });
}

void SimulatedLocationService::rangeBeacons(const BeaconRegion& region,
                                            const std::vector<RangedBeacon>& beacons) {
    forEach([&](SimulatedLocationManager& manager) {
        // Ranging is delivered according to the ranged list alone, independent of monitoring.
        if (!holds(manager.rangedRegions(), region)) return;
        manager.post([region, beacons](LocationManagerDelegate& delegate, LocationManager& m) {
            delegate.locationManagerDidRangeBeaconsInRegion(m, beacons, region);
        });
    });
}

// ---- a manager ----

SimulatedLocationManager::SimulatedLocationManager(
    std::shared_ptr<SimulatedLocationService> service, QueuePtr queue)
    : service_(std::move(service)), queue_(std::move(queue)) {}

void SimulatedLocationManager::setDelegate(std::weak_ptr<LocationManagerDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

bool SimulatedLocationManager::hasDelegate() const {
    std::lock_guard lock(mutex_);
    return !delegate_.expired();
}

bool SimulatedLocationManager::offers(LocationCapability capability) const {
    auto service = service_.lock();
    return service && service->offers(capability);
}

AuthorizationStatus SimulatedLocationManager::authorizationStatus() const {
    auto service = service_.lock();
    return service ? service->authorizationStatus() : AuthorizationStatus::NotDetermined;
}

void SimulatedLocationManager::requestAlwaysAuthorization() {
    {
        std::lock_guard lock(mutex_);
        // The counter is bumped under the manager's mutex, but the service is asked only after
        // that mutex is released. Answering notifies every manager, this one included.
        ++requests_.always;
    }
    if (auto service = service_.lock()) service->answerRequest();
}

void SimulatedLocationManager::requestWhenInUseAuthorization() {
    {
        std::lock_guard lock(mutex_);
        ++requests_.whenInUse;
    }
    if (auto service = service_.lock()) service->answerRequest();
}

// Each setter stores one field of requests_ under mutex_. Start and stop only flip flags, and the
// service checks those flags at the moment data arrives.
#define VESK_SET_REQUEST(field, value) \
    do {                               \
        std::lock_guard lock(mutex_);  \
        requests_.field = value;       \
    } while (false)

void SimulatedLocationManager::setDesiredAccuracyBest() { VESK_SET_REQUEST(bestAccuracy, true); }
void SimulatedLocationManager::setPausesLocationUpdatesAutomatically(bool pauses) {
    VESK_SET_REQUEST(pausesAutomatically, pauses);
}
void SimulatedLocationManager::setHeadingFilterNone() { VESK_SET_REQUEST(headingFilterNone, true); }
void SimulatedLocationManager::setAllowsBackgroundLocationUpdates(bool allows) {
    VESK_SET_REQUEST(allowsBackgroundUpdates, allows);
}
void SimulatedLocationManager::startUpdatingLocation() { VESK_SET_REQUEST(updatingLocation, true); }
void SimulatedLocationManager::stopUpdatingLocation() { VESK_SET_REQUEST(updatingLocation, false); }
void SimulatedLocationManager::startUpdatingHeading() { VESK_SET_REQUEST(updatingHeading, true); }
void SimulatedLocationManager::stopUpdatingHeading() { VESK_SET_REQUEST(updatingHeading, false); }
void SimulatedLocationManager::startMonitoringSignificantLocationChanges() {
    VESK_SET_REQUEST(significantChanges, true);
}
void SimulatedLocationManager::stopMonitoringSignificantLocationChanges() {
    VESK_SET_REQUEST(significantChanges, false);
}

#undef VESK_SET_REQUEST

void SimulatedLocationManager::startMonitoringForRegion(const BeaconRegion& region) {
    std::lock_guard lock(mutex_);
    // A duplicate start is ignored, so a single stop removes the region. std::erase does nothing
    // when the region is absent.
    if (!holds(monitored_, region)) monitored_.push_back(region);
}

void SimulatedLocationManager::stopMonitoringForRegion(const BeaconRegion& region) {
    std::lock_guard lock(mutex_);
    std::erase(monitored_, region);
}

void SimulatedLocationManager::startRangingBeaconsInRegion(const BeaconRegion& region) {
    std::lock_guard lock(mutex_);
    // Ranged regions follow the same no-duplicate rule as monitored ones.
    if (!holds(ranged_, region)) ranged_.push_back(region);
}

void SimulatedLocationManager::stopRangingBeaconsInRegion(const BeaconRegion& region) {
    std::lock_guard lock(mutex_);
    std::erase(ranged_, region);
}

std::vector<BeaconRegion> SimulatedLocationManager::monitoredRegions() const {
    std::lock_guard lock(mutex_);
    return monitored_;
}

std::vector<BeaconRegion> SimulatedLocationManager::rangedRegions() const {
    std::lock_guard lock(mutex_);
    return ranged_;
}

SimulatedLocationManager::Requests SimulatedLocationManager::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void SimulatedLocationManager::post(
    std::function<void(LocationManagerDelegate&, LocationManager&)> call) {
    std::weak_ptr<SimulatedLocationManager> weak = weak_from_this();
    queue_->post([weak, call = std::move(call)] {
        // If the manager is gone when the queue runs, the call is dropped.
        auto self = weak.lock();
        if (!self) return;
        std::shared_ptr<LocationManagerDelegate> delegate;
        {
            std::lock_guard lock(self->mutex_);
            // The delegate is read when the call runs rather than when it was posted, so a
            // delegate set in between still receives it. The mutex is released before the call so
            // the delegate can call back into this manager.
            delegate = self->delegate_.lock();
        }
        if (delegate) call(*delegate, *self);
    });
}

}  // namespace vesk::platform::location
