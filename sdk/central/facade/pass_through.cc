// Operations the manager passes to a sub-manager or the engine.
#include "platform/text/bounded_text.h"
#include "sdk/central/core/central_manager.h"
#include "sdk/central/engine/central_engine.h"
#include "sdk/sensing/beacon_manager.h"
#include "sdk/sensing/location_manager.h"
#include "sdk/sensing/virtual_beacon_manager.h"
#include "sdk/services/logging/console_logger.h"

namespace vesk::central {

// Returns false when there is no beacon manager, so a missing scanner reads as Bluetooth off
// instead of failing.
bool VSKCentralManager::isBluetoothPowerOn() {
    const auto scanner = impl().beaconManagerInstance();
    return scanner && scanner->isBluetoothEnabled();
}

// Only the status codes 3 and 4 count as authorized. Every other code, 0 included, gives false.
bool VSKCentralManager::isLocationAuthorized() {
    const std::int64_t status = getLocationAuthorizationStatus();
    return status == 3 || status == 4;
}

std::int64_t VSKCentralManager::getLocationAuthorizationStatus() {
    return static_cast<std::int64_t>(impl().locationAuthorizationStatus());
}

// The kind is narrowed to long before the location manager gets it.
void VSKCentralManager::requestAuthorization(std::int64_t kind) {
    impl().locationManagerInstance()->requestAuthorization(static_cast<long>(kind));
}

void VSKCentralManager::startRangingBeaconsInRegion(
    std::shared_ptr<const services::VSKBeaconRegion> region) {
    // Ranging does nothing when no virtual beacon manager exists. Start takes ownership of the
    // region by move, while stop only borrows it.
    if (auto manager = impl().veskVirtualBeaconManagerInstance()) {
        manager->startRangingBeaconsInRegion(std::move(region));
    }
}

void VSKCentralManager::stopRangingBeaconsInRegion(
    const std::shared_ptr<const services::VSKBeaconRegion>& region) {
    if (auto manager = impl().veskVirtualBeaconManagerInstance()) {
        manager->stopRangingBeaconsInRegion(region);
    }
}

// Only raises isUnitTesting; no call here clears it again.
void VSKCentralManager::setUnitTesting() { impl().fields().isUnitTesting = true; }

void VSKCentralManager::setBeaconInfo(const nlohmann::json& beams) {
    impl().fields().beaconInformation.set(beams);
}

// GetUseLE is called twice, once for the console line and once for the returned value.
bool VSKCentralManager::getUseLE() {
    CentralEngine* engine = impl().engine();
    services::consoleLine("------------- SDK: useLE get " +
                          std::to_string(engine->GetUseLE() ? 1 : 0));
    return engine->GetUseLE();
}

void VSKCentralManager::setUseLE(bool use) {
    services::consoleLine("------------- SDK: useLE set " + std::to_string(use ? 1 : 0));
    impl().engine()->SetUseLE(use);
}

// The console gets the path passed through boundedText, while the engine stores the full pathJson.
void VSKCentralManager::setPathToDR(std::string_view pathJson) {
    services::consoleLine("------------- SDK: DR path " + platform::boundedText(pathJson));
    impl().engine()->StoreWayfindingPath(pathJson);
}

void VSKCentralManager::clearPath() {
    services::consoleLine("------------- SDK: DR clear path");
    impl().engine()->ClearWayfindingPath();
}

}  // namespace vesk::central
