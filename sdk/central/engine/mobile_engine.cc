/*
 * Forwards each CentralEngine operation unchanged to the engine library's matching Mobile
 * function. It keeps no state of its own and hands out one shared instance.
 */
#include "sdk/central/engine/mobile_engine.h"

#include "location/mobile/mobile.h"

namespace vesk::central {

std::shared_ptr<MobileEngine> MobileEngine::shared() {
    // A function-local static is initialised once, even with concurrent first calls, so every
    // caller gets the same engine.
    static const auto engine = std::make_shared<MobileEngine>();
    return engine;
}

bool MobileEngine::InitializeDR() { return mobile::MobileInitializeDR(); }
bool MobileEngine::StoreSiteDevices(std::string_view devicesJson) {
    return mobile::MobileStoreSiteDevices(devicesJson);
}
bool MobileEngine::StoreMapInfo(std::string_view mapsJson) {
    return mobile::MobileStoreMapInfo(mapsJson);
}
std::string MobileEngine::GetLocationEstimate(std::string_view requestJson) {
    // The estimate text is returned exactly as the library produced it; EngineExchange parses it.
    return mobile::MobileGetLocationEstimate(requestJson);
}
void MobileEngine::StoreEpResponse(std::string_view responseJson, std::int64_t latencyMs) {
    mobile::MobileStoreEpResponse(responseJson, latencyMs);
}
bool MobileEngine::DetectMotion() { return mobile::MobileDetectMotion(); }
void MobileEngine::StoreWayfindingPath(std::string_view pathJson) {
    mobile::MobileStoreWayfindingPath(pathJson);
}
void MobileEngine::ClearWayfindingPath() { mobile::MobileClearWayfindingPath(); }
bool MobileEngine::GetUseLE() { return mobile::MobileGetUseLE(); }
void MobileEngine::SetUseLE(bool use) { mobile::MobileSetUseLE(use); }

}  // namespace vesk::central
