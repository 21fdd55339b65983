/*
 * Advertises the device as an iBeacon with a generated UUID and fixed major, minor and identifier.
 * Each public call is moved onto the main queue, where build creates the region, the advertisement
 * data and a peripheral manager, and begin and stopLocal start and drop the advertisement. The
 * flags poweredOn_, advertising_ and shouldStart_ carry a start request across the manager's
 * asynchronous state reports, so a start asked for before power on, or lost to power off, runs on
 * the next PoweredOn report. Instances come only from create, as a shared_ptr, because queued
 * tasks and the manager's delegate both point back at the object.
 */
#include "sdk/sensing/beacon_transmit_manager.h"

#include "sdk/sensing/sensing_log.h"
#include "sdk/services/identity/id_generator.h"

namespace vesk::sensing {
namespace {

constexpr const char* kTransmitTag = "VeskBeaconTransmitManager";
namespace bt = platform::bluetooth;

void verbose(const char* message) { log::write(log::Level::Verbose, kTransmitTag, message); }

}  // namespace

std::shared_ptr<VeskBeaconTransmitManager> VeskBeaconTransmitManager::create(
    platform::Runtime& runtime, bt::PeripheralManagerFactory factory) {
    return std::shared_ptr<VeskBeaconTransmitManager>(
        new VeskBeaconTransmitManager(runtime, std::move(factory)));
}

VeskBeaconTransmitManager::VeskBeaconTransmitManager(platform::Runtime& runtime,
                                                     bt::PeripheralManagerFactory factory)
    : runtime_(runtime), main_(runtime.mainQueue()), factory_(std::move(factory)) {}

// Runs the task at once on the main queue. From any other thread it posts it, holding a shared_ptr
// so the object lives until the task runs.
void VeskBeaconTransmitManager::onMain(std::function<void(VeskBeaconTransmitManager&)> task) {
    if (main_->isCurrent()) {
        task(*this);
        return;
    }
    main_->post([self = shared_from_this(), task = std::move(task)] { task(*self); });
}

void VeskBeaconTransmitManager::initBeaconTransmitter() {
    onMain([](VeskBeaconTransmitManager& self) { self.build(); });
}

void VeskBeaconTransmitManager::startAdvertising() {
    onMain([](VeskBeaconTransmitManager& self) {
        verbose("BeaconTransmitManager: Start advertising");
        // A stop dropped the transmitter: build it again, and wait for the new manager's report.
        if (!self.peripheral_.get()) self.build();
        // After a rebuild poweredOn_ is false, so the start waits in shouldStart_ for the new
        // manager's PoweredOn report.
        if (self.poweredOn_ && !self.advertising_) {
            self.begin();
        } else {
            self.shouldStart_ = true;
        }
    });
}

void VeskBeaconTransmitManager::stopAdvertising() {
    onMain([](VeskBeaconTransmitManager& self) {
        verbose("BeaconTransmitManager: Stop advertising");
        // The flags are cleared first, so a power report arriving after the stop does not restart
        // advertising.
        self.shouldStart_ = false;
        self.advertising_ = false;
        self.stopLocal();
    });
}

void VeskBeaconTransmitManager::stopLocalBeacon() {
    onMain([](VeskBeaconTransmitManager& self) { self.stopLocal(); });
}

void VeskBeaconTransmitManager::beginAdvertising() {
    onMain([](VeskBeaconTransmitManager& self) { self.begin(); });
}

void VeskBeaconTransmitManager::build() {
    // An earlier region means an earlier transmitter, which is stopped so that only one manager is
    // live.
    if (region_.get()) stopLocal();
    const auto uuid =
        services::VeskIDGenerator::lowercaseText(services::VeskIDGenerator::getVeskUUID());
    region_.set(platform::location::BeaconRegion{uuid, kMajor, kMinor, kIdentifier});
    // No measured power: the OS puts in the device's own calibration.
    data_.set(bt::beaconPeripheralData(uuid, kMajor, kMinor));
    poweredOn_ = false;  // until the new manager reports
    // The manager holds the delegate weakly, so it does not keep this object alive.
    std::weak_ptr<bt::PeripheralManagerDelegate> delegate = weak_from_this();
    peripheral_.set(factory_ ? factory_(delegate, main_)
                             : bt::makePeripheralManager(delegate, main_));
    log::write(log::Level::Verbose, kTransmitTag,
               log::format("Initializing iBeacon UUID: %s Major: %d Minor: %d", uuid.c_str(),
                           static_cast<int>(kMajor), static_cast<int>(kMinor)));
}

void VeskBeaconTransmitManager::stopLocal() {
    verbose("Actually stopping beacon transmission");
    // Swapping in null makes any later report from the old manager fail the identity check in the
    // state callback.
    if (auto peripheral = peripheral_.exchange(nullptr)) peripheral->stopAdvertising();
    data_.set(std::nullopt);
    region_.set(std::nullopt);
}

void VeskBeaconTransmitManager::begin() {
    verbose("Starting to advertise iBeacons");
    auto peripheral = peripheral_.get();
    auto data = data_.get();
    if (peripheral && data) peripheral->startAdvertising(*data);
    // Set even when the manager or data is missing, so no second begin follows until a stop or
    // power off clears it.
    advertising_ = true;
}

void VeskBeaconTransmitManager::peripheralManagerDidUpdateState(bt::PeripheralManager& peripheral) {
    // A report of a manager that a stop or a new build dropped is stale.
    if (peripheral_.get().get() != &peripheral) return;
    switch (peripheral.state()) {
        case bt::PeripheralManagerState::PoweredOn:
            log::write(log::Level::AlarmClear, kTransmitTag,
                       "Bluetooth is powered on. Can start to beacon");
            poweredOn_ = true;
            if (!advertising_ && shouldStart_) begin();
            break;
        case bt::PeripheralManagerState::PoweredOff:
            log::write(log::Level::Alarm, kTransmitTag,
                       "Bluetooth is powered off. Can't start to beacon");
            poweredOn_ = false;
            // The OS ends the advertisement with the power; keep what is needed to begin again
            // when the power returns.
            if (advertising_ || shouldStart_) {
                peripheral.stopAdvertising();
                advertising_ = false;
                // Setting shouldStart_ here makes the next PoweredOn report call begin again.
                shouldStart_ = true;
            }
            break;
        default:
            break;
    }
}

}  // namespace vesk::sensing
