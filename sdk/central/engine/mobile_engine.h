// MobileEngine: the central manager's engine calls passed to the engine library.
#pragma once

#include <memory>

#include "sdk/central/engine/central_engine.h"

namespace vesk::central {

// Each operation calls the engine library's exported function of the same name
// (vesk::mobile::MobileInitializeDR, ...). Stateless; one instance serves every manager.
class MobileEngine final : public CentralEngine {
public:
    static std::shared_ptr<MobileEngine> shared();

    bool InitializeDR() override;
    bool StoreSiteDevices(std::string_view devicesJson) override;
    bool StoreMapInfo(std::string_view mapsJson) override;
    std::string GetLocationEstimate(std::string_view requestJson) override;
    void StoreEpResponse(std::string_view responseJson, std::int64_t latencyMs) override;
    bool DetectMotion() override;
    void StoreWayfindingPath(std::string_view pathJson) override;
    void ClearWayfindingPath() override;
    bool GetUseLE() override;
    void SetUseLE(bool use) override;
};

}  // namespace vesk::central
