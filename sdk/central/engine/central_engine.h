// CentralEngine: the on-device location engine's exported operations, as the central manager calls
// them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vesk::central {

// The engine's exported operations that the central manager uses, each called synchronously on the
// caller's thread with JSON texts. MobileEngine passes them to the engine library; tests give the
// manager an engine of their own.
class CentralEngine {
public:
    virtual ~CentralEngine() = default;

    // Resets the client's engine state; always true.
    virtual bool InitializeDR() = 0;
    // The site's device lists (a JSON list of device records).
    virtual bool StoreSiteDevices(std::string_view devicesJson) = 0;
    // A site's map records (a JSON array).
    virtual bool StoreMapInfo(std::string_view mapsJson) = 0;
    // One estimate: the location request in, the request with the engine's fields out.
    virtual std::string GetLocationEstimate(std::string_view requestJson) = 0;
    // A cloud location response and its latency in whole milliseconds.
    virtual void StoreEpResponse(std::string_view responseJson, std::int64_t latencyMs) = 0;
    virtual bool DetectMotion() = 0;
    // A wayfinding path (a JSON list of path segments) for the current map, and its removal.
    virtual void StoreWayfindingPath(std::string_view pathJson) = 0;
    virtual void ClearWayfindingPath() = 0;
    virtual bool GetUseLE() = 0;
    virtual void SetUseLE(bool use) = 0;
};

}  // namespace vesk::central
