// Operations the manager passes to a sub-manager or the engine.
#include "sdk/central/core/central_manager.h"
#include "sdk/central/engine/central_engine.h"
#include "sdk/sensing/beacon_manager.h"
#include "sdk/services/logging/console_logger.h"

namespace vesk::central {

bool VSKCentralManager::isBluetoothPowerOn() {
    const auto scanner = impl().beaconManagerInstance();
    return scanner && scanner->isBluetoothEnabled();
}

void VSKCentralManager::setUnitTesting() { impl().fields().isUnitTesting = true; }

void VSKCentralManager::setBeaconInfo(const nlohmann::json& beams) {
    impl().fields().beaconInformation.set(beams);
}

bool VSKCentralManager::getUseLE() {
    CentralEngine* engine = impl().engine();
    if (engine == nullptr) return false;
    services::consoleLine("------------- SDK: useLE get " +
                          std::to_string(engine->GetUseLE() ? 1 : 0));
    return engine->GetUseLE();
}

void VSKCentralManager::setUseLE(bool use) {
    services::consoleLine("------------- SDK: useLE set " + std::to_string(use ? 1 : 0));
    if (CentralEngine* engine = impl().engine()) engine->SetUseLE(use);
}

void VSKCentralManager::setPathToDR(std::string_view pathJson) {
    services::consoleLine("------------- SDK: DR path " + std::string(pathJson));
    if (CentralEngine* engine = impl().engine()) engine->StoreWayfindingPath(pathJson);
}

void VSKCentralManager::clearPath() {
    services::consoleLine("------------- SDK: DR clear path");
    if (CentralEngine* engine = impl().engine()) engine->ClearWayfindingPath();
}

}  // namespace vesk::central
