/*
 * Wraps the platform location manager. The OS manager is created on the main queue, and every
 * later call to it goes through onOs, which runs there and holds the wrapper only weakly. start
 * and stop drive location, heading and beacon ranging for the regions made from the given UUIDs. A
 * process-wide set of background region lists, filled through the setters, is applied when the app
 * enters the background and dropped when it returns. OS callbacks are passed on to the delegate,
 * to the common delegate bus for heading and region events, or to the notification center while
 * backgrounded.
 */
#include "sdk/sensing/location_manager.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "platform/app/notification_center.h"
#include "platform/bluetooth/advertisement_builders.h"
#include "platform/text/bounded_text.h"
#include "sdk/sensing/sensing_log.h"
#include "sdk/services/helpers/info_collector.h"

namespace vesk::sensing {

namespace loc = platform::location;
using loc::BeaconRegion;

namespace {

constexpr const char* kLocationTag = "VeskLocationManager";

// One instance is shared by every VeskLocationManager in the process and guarded by its own mutex.
// The On flags record that a list was set, so start and stop know whether to switch background
// handling on or off.
struct LocationBackgroundLists {
    std::mutex mutex;
    std::optional<std::vector<BeaconRegion>> monitoring;
    std::optional<std::vector<BeaconRegion>> ranging;
    bool monitoringOn = false;
    bool rangingOn = false;
};

LocationBackgroundLists& locationLists() {
    static LocationBackgroundLists state;
    return state;
}

// True once either setter has run since the last reset, even if it set an empty list.
bool locationBackgroundFlagsOn() {
    auto& state = locationLists();
    std::lock_guard lock(state.mutex);
    return state.monitoringOn || state.rangingOn;
}

std::string upperCaseText(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

VeskLocationManager::VeskLocationManager(platform::Runtime& runtime) : main_(runtime.mainQueue()) {}

std::shared_ptr<VeskLocationManager> VeskLocationManager::create(
    platform::Runtime& runtime, loc::LocationManagerFactory factory) {
    // The object is owned by a shared_ptr before makeOsManager runs, because weak_from_this only
    // yields a lockable pointer once that owner exists.
    std::shared_ptr<VeskLocationManager> manager(new VeskLocationManager(runtime));
    manager->makeOsManager(std::move(factory));
    return manager;
}

std::shared_ptr<VeskLocationManager> VeskLocationManager::create(
    platform::Runtime& runtime, const std::vector<std::string>& uuids, bool backgroundMode,
    loc::LocationManagerFactory factory) {
    std::shared_ptr<VeskLocationManager> manager(new VeskLocationManager(runtime));
    for (std::size_t i = 0; i < uuids.size(); ++i) {
        // A text that does not parse as a UUID is skipped, but the index still counts it, so for
        // {"bad", "good"} the one region made is "Region1".
        if (!platform::bluetooth::packets::parseUuid(uuids[i])) {
            log::write(log::Level::Error, kLocationTag,
                       log::format("%s is not a UUID; no region is made for it",
                                   platform::boundedText(uuids[i]).c_str()));
            continue;
        }
        // The UUID is stored upper-cased, the same form the region events report.
        manager->regions_.push_back(
            {upperCaseText(uuids[i]), std::nullopt, std::nullopt, "Region" + std::to_string(i)});
    }
    manager->makeOsManager(std::move(factory));
    // Background updates are only switched when the platform offers them.
    manager->onOs([backgroundMode](loc::LocationManager& os) {
        if (os.offers(loc::LocationCapability::BackgroundUpdates))
            os.setAllowsBackgroundLocationUpdates(backgroundMode);
    });
    // backgrounded_ starts as given, so in background mode region and ranging callbacks are
    // forwarded from the start.
    manager->backgrounded_ = backgroundMode;
    return manager;
}

std::shared_ptr<VeskLocationManager> VeskLocationManager::create(
    platform::Runtime& runtime, const std::vector<std::string>& uuids,
    loc::LocationManagerFactory factory) {
    return create(runtime, uuids, false, std::move(factory));
}

VeskLocationManager::~VeskLocationManager() {
    // The app observer exists only if enableBackgroundMode ran; otherwise there is nothing to
    // remove.
    if (appObserver_) platform::Application::shared().removeObserver(*appObserver_);
}

void VeskLocationManager::makeOsManager(loc::LocationManagerFactory factory) {
    // An empty factory is replaced by the platform's default one.
    if (!factory) factory = loc::locationManagerFactory();
    std::weak_ptr<VeskLocationManager> weak = weak_from_this();
    performTaskOnMainThread([weak, factory = std::move(factory), queue = main_] {
        auto self = weak.lock();
        if (!self) return;
        // A factory that returns null leaves os_ empty, and every later onOs call is then dropped.
        self->os_ = factory(queue);
        if (self->os_) self->os_->setDelegate(self);
    });
}

void VeskLocationManager::onOs(std::function<void(loc::LocationManager&)> call) {
    std::weak_ptr<VeskLocationManager> weak = weak_from_this();
    // Each queued call locks the weak pointer when it runs. If the manager is already gone, or has
    // no OS manager, the call does nothing.
    performTaskOnMainThread([weak, call = std::move(call)] {
        auto self = weak.lock();
        if (self && self->os_) call(*self->os_);
    });
}

void VeskLocationManager::performTaskOnMainThread(platform::Task task) {
    main_->runOrPost(std::move(task));
}

void VeskLocationManager::setDelegate(std::weak_ptr<VeskLocationManagerDelegate> delegate) {
    delegate_.set(std::move(delegate));
}

std::shared_ptr<VeskLocationManagerDelegate> VeskLocationManager::delegate() const {
    return delegate_.get().lock();
}

void VeskLocationManager::setVeskCommonDelegateManagerInstance(
    std::shared_ptr<services::VeskCommonDelegateManager> bus) {
    bus_.set(std::move(bus));
}

// ---- start and stop ----

void VeskLocationManager::start() {
    log::write(log::Level::Verbose, kLocationTag, "Starting VeskLocationManager");
    std::weak_ptr<VeskLocationManager> weak = weak_from_this();
    onOs([weak](loc::LocationManager& os) {
        auto self = weak.lock();
        if (!self) return;
        os.setDelegate(self);
        os.setDesiredAccuracyBest();
        os.setPausesLocationUpdatesAutomatically(false);
        if (os.offers(loc::LocationCapability::LocationUpdates)) os.startUpdatingLocation();
        if (os.offers(loc::LocationCapability::Heading)) {
            os.setHeadingFilterNone();
            os.startUpdatingHeading();
        }
        for (const auto& region : self->regions_) {
            // With wakeUp_ set, each region is both monitored and ranged; without it, the regions
            // are only ranged.
            if (self->wakeUp_) {
                if (os.offers(loc::LocationCapability::RegionMonitoring))
                    os.startMonitoringForRegion(region);
                if (os.offers(loc::LocationCapability::Ranging))
                    os.startRangingBeaconsInRegion(region);
            } else if (os.offers(loc::LocationCapability::Ranging)) {
                os.startRangingBeaconsInRegion(region);
            }
        }
    });
    // started_ is set at once, before the queued OS calls have run.
    started_ = true;
    // Background handling is switched on only if a background list was set beforehand.
    if (locationBackgroundFlagsOn()) enableBackgroundMode();
}

void VeskLocationManager::stop() {
    log::write(log::Level::Verbose, kLocationTag, "Stopping VeskLocationManager");
    std::weak_ptr<VeskLocationManager> weak = weak_from_this();
    onOs([weak](loc::LocationManager& os) {
        auto self = weak.lock();
        if (!self) return;
        if (os.offers(loc::LocationCapability::LocationUpdates)) os.stopUpdatingLocation();
        if (os.offers(loc::LocationCapability::Heading)) os.stopUpdatingHeading();
        // Only ranging is stopped for the regions; region monitoring started by start stays on.
        if (os.offers(loc::LocationCapability::Ranging))
            for (const auto& region : self->regions_) os.stopRangingBeaconsInRegion(region);
    });
    started_ = false;
    // Background handling is switched off only if a background list was set.
    if (locationBackgroundFlagsOn()) disableBackgroundMode();
}

void VeskLocationManager::requestAuthorization(long kind) {
    // Only 0 (always) and 1 (when in use) are accepted, and any other kind returns at once. A kind
    // the platform does not offer is ignored without a log entry.
    if (kind != 0 && kind != 1) return;
    onOs([kind](loc::LocationManager& os) {
        if (kind == 0 && os.offers(loc::LocationCapability::AlwaysAuthorization)) {
            log::write(log::Level::Verbose, kLocationTag, "Requesting Location always");
            os.requestAlwaysAuthorization();
        } else if (kind == 1 && os.offers(loc::LocationCapability::WhenInUseAuthorization)) {
            log::write(log::Level::Verbose, kLocationTag, "Requesting Location when in use");
            os.requestWhenInUseAuthorization();
        }
    });
}

// The stored coordinate is the last element of the most recent location batch.
loc::Coordinate VeskLocationManager::getCurrentOSLocation() const { return osLocation_.get(); }

void VeskLocationManager::startBackground() {
    std::weak_ptr<VeskLocationManager> weak = weak_from_this();
    onOs([weak](loc::LocationManager& os) {
        auto self = weak.lock();
        if (!self) return;
        os.setDelegate(self);
        if (os.offers(loc::LocationCapability::SignificantChange))
            os.startMonitoringSignificantLocationChanges();
    });
}

void VeskLocationManager::stopBackground() {
    onOs([](loc::LocationManager& os) {
        if (os.offers(loc::LocationCapability::SignificantChange))
            os.stopMonitoringSignificantLocationChanges();
    });
}

// ---- the background mode ----

void VeskLocationManager::setMonitoringInBackground(std::vector<BeaconRegion> regions) {
    auto& state = locationLists();
    std::lock_guard lock(state.mutex);
    state.monitoring = std::move(regions);
    // The list and its flag are set together. The list is applied at the next entry to the
    // background, not now.
    state.monitoringOn = true;
}

void VeskLocationManager::setRangingInBackground(std::vector<BeaconRegion> regions) {
    auto& state = locationLists();
    std::lock_guard lock(state.mutex);
    // This list is ranged only when, in the background, a region reports the Inside state.
    state.ranging = std::move(regions);
    state.rangingOn = true;
}

void VeskLocationManager::resetBackgroundLists() {
    auto& state = locationLists();
    std::lock_guard lock(state.mutex);
    state.monitoring.reset();
    state.ranging.reset();
    // With the flags cleared, later start and stop calls leave background handling alone.
    state.monitoringOn = state.rangingOn = false;
}

void VeskLocationManager::enableBackgroundMode() {
    std::weak_ptr<VeskLocationManager> weak = weak_from_this();
    onOs([weak](loc::LocationManager& os) {
        auto self = weak.lock();
        if (!self) return;
        os.setDelegate(self);
        // Location updates are started on every call, but the app observer is added only once,
        // because appObserver_ is checked first.
        if (os.offers(loc::LocationCapability::LocationUpdates)) os.startUpdatingLocation();
        if (self->appObserver_) return;
        // The observer holds the manager weakly, so it never keeps it alive; the destructor
        // removes it.
        self->appObserver_ = platform::Application::shared().addObserver([weak](auto event) {
            auto me = weak.lock();
            if (!me) return;
            if (event == platform::AppEvent::DidEnterBackground) me->enteredBackground();
            if (event == platform::AppEvent::WillEnterForeground) me->enteredForeground();
        });
    });
}

void VeskLocationManager::enteredBackground() {
    // Only monitoring starts here. Ranging follows later, from
    // locationManagerDidDetermineStateForRegion, when a region reports Inside.
    backgrounded_ = true;
    toggleMonitoring(true);
}

void VeskLocationManager::enteredForeground() {
    backgrounded_ = false;
    disableBackgroundMode();
}

void VeskLocationManager::disableBackgroundMode() {
    toggleMonitoring(false);
    toggleRanging(false);
}

void VeskLocationManager::toggleMonitoring(bool on) {
    // The list is copied under the mutex, and the copy travels into the queued task, so a later
    // setter call does not change a toggle already queued. When on is false, nothing is read.
    std::vector<BeaconRegion> regions;
    if (on) {
        auto& state = locationLists();
        std::lock_guard lock(state.mutex);
        regions = state.monitoring.value_or(std::vector<BeaconRegion>{});
    }
    onOs([on, regions](loc::LocationManager& os) {
        if (!os.offers(loc::LocationCapability::RegionMonitoring)) return;
        if (on) {
            for (const auto& region : regions) os.startMonitoringForRegion(region);
        } else {
            // Stopping walks every region the OS reports as monitored, not only the background
            // list, so regions that start monitored are stopped too.
            for (const auto& region : os.monitoredRegions()) os.stopMonitoringForRegion(region);
        }
    });
}

void VeskLocationManager::toggleRanging(bool on) {
    std::vector<BeaconRegion> regions;
    if (on) {
        auto& state = locationLists();
        std::lock_guard lock(state.mutex);
        regions = state.ranging.value_or(std::vector<BeaconRegion>{});
    }
    onOs([on, regions](loc::LocationManager& os) {
        if (!os.offers(loc::LocationCapability::Ranging)) return;
        if (on) {
            for (const auto& region : regions) os.startRangingBeaconsInRegion(region);
        } else {
            // Likewise, every region the OS reports as ranged is stopped, including the ranging
            // that start began.
            for (const auto& region : os.rangedRegions()) os.stopRangingBeaconsInRegion(region);
        }
    });
}

// ---- the OS manager's callbacks ----

void VeskLocationManager::locationManagerDidChangeAuthorizationStatus(
    loc::LocationManager&, loc::AuthorizationStatus status) {
    auto target = delegate();
    // Only the two authorised statuses count; every other status is reported to the delegate as
    // false.
    bool authorised = status == loc::AuthorizationStatus::AuthorizedAlways ||
                      status == loc::AuthorizationStatus::AuthorizedWhenInUse;
    if (authorised) {
        log::write(log::Level::Verbose, kLocationTag, "Location is authorized");
        // exchange clears the alarm and logs the clearing only if an alarm had been raised, so
        // repeated authorisations log it once.
        if (alarm_.exchange(false))
            log::write(log::Level::AlarmClear, kLocationTag, "Location is authorized");
        if (target &&
            target->implements(VeskLocationManagerDelegateOp::DidUpdateLocationAuthorization))
            target->managerDidUpdateLocationAuthorization(*this, true);
    } else {
        if (target &&
            target->implements(VeskLocationManagerDelegateOp::DidUpdateLocationAuthorization))
            target->managerDidUpdateLocationAuthorization(*this, false);
        // The delegate hears of the change before the alarm is raised, and the alarm is raised
        // again on every unauthorised status.
        log::write(log::Level::Alarm, kLocationTag, "Location is not authorized");
        alarm_ = true;
    }
}

void VeskLocationManager::locationManagerDidUpdateLocations(
    loc::LocationManager&, const std::vector<loc::Location>& locations) {
    auto target = delegate();
    if (target && target->implements(VeskLocationManagerDelegateOp::DidUpdateLocations))
        target->managerDidUpdateLocations(*this, locations);
    // The last element of the batch becomes the stored coordinate; an empty batch keeps the
    // previous one.
    if (!locations.empty()) osLocation_.set(locations.back().coordinate);
    // Every batch is also passed on as significant movement, with the flag set when getAppState
    // returns a non-zero value.
    if (target && target->implements(VeskLocationManagerDelegateOp::DidReceiveSignificantMovement))
        target->managerDidReceiveSignificantMovement(
            *this, services::VSKInfoCollector::getAppState() != 0);
}

void VeskLocationManager::locationManagerDidUpdateHeading(loc::LocationManager&,
                                                          const loc::Heading& heading) {
    auto bus = bus_.get();
    // Headings are dropped while no bus is set.
    if (!bus) return;
    services::VeskHeadingSample sample;
    sample.timestamp = heading.timestamp;
    sample.trueHeading = heading.trueHeading;
    sample.magneticHeading = heading.magneticHeading;
    sample.headingAccuracy = heading.headingAccuracy;
    sample.x = heading.x;
    sample.y = heading.y;
    sample.z = heading.z;
    bus->setUpdatedHeading(sample);
}

void VeskLocationManager::locationManagerDidDetermineStateForRegion(loc::LocationManager&,
                                                                    loc::RegionState state,
                                                                    const BeaconRegion& region) {
    // In the foreground, region states are neither forwarded nor acted on.
    if (!backgrounded_) return;
    auto target = delegate();
    if (target && target->implements(VeskLocationManagerDelegateOp::DidDetermineStateForRegion))
        target->managerDidDetermineStateForRegion(*this, static_cast<long>(state), region);
    // Inside starts ranging of the process-wide ranging list; any other state stops every ranged
    // region.
    toggleRanging(state == loc::RegionState::Inside);
}

void VeskLocationManager::locationManagerDidRangeBeaconsInRegion(
    loc::LocationManager&, const std::vector<loc::RangedBeacon>& beacons,
    const BeaconRegion& region) {
    // In the foreground, ranged beacons are not forwarded.
    if (!backgrounded_) return;
    auto target = delegate();
    if (target &&
        target->implements(VeskLocationManagerDelegateOp::LocationManagerDidRangeBeaconsInRegion))
        target->locationManagerDidRangeBeaconsInRegion(*this, beacons, region);
}

void VeskLocationManager::locationManagerDidEnterRegion(loc::LocationManager&,
                                                        const BeaconRegion& region) {
    regionEvent(region, true);
}

void VeskLocationManager::locationManagerDidExitRegion(loc::LocationManager&,
                                                       const BeaconRegion& region) {
    regionEvent(region, false);
}

void VeskLocationManager::regionEvent(const BeaconRegion& region, bool entered) {
    // In the background, the event goes to the notification center as "didEnterRegion" or
    // "didExitRegion", with the region as payload, and not to the bus.
    if (backgrounded_) {
        platform::NotificationCenter::defaultCenter().post(
            entered ? "didEnterRegion" : "didExitRegion", region);
        return;
    }
    // In the foreground, only a manager with wakeUp_ set reports region events, and a region
    // without a UUID is ignored.
    if (!wakeUp_ || region.proximityUUID.empty()) return;
    auto bus = bus_.get();
    if (!bus) return;
    // The bus event carries the upper-cased UUID and the region's identifier, such as "Region0"
    // for the first region that create made.
    nlohmann::json event = {{"uuid", upperCaseText(region.proximityUUID)},
                            {"name", region.identifier}};
    if (entered) {
        bus->enteredRegion(event);
    } else {
        bus->exitedRegion(event);
    }
}

}  // namespace vesk::sensing
