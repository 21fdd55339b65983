// EngineExchange: each location request through the on-device engine, and its dead-reckoning
// reports to the app.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

namespace vesk::central {

class AppNotices;
class CentralManager;

// Runs the engine's estimate and motion test on a serialised request, follows the map the engine's
// client estimate is on (when that map is cached), keeps the dead-reckoning headings for the app's
// getters and reports the engine's estimates to the app. Runs on the request timer's queue.
class EngineExchange {
public:
    explicit EngineExchange(CentralManager& manager) : m_(manager) {}

    // The engine's answer to `request`, parsed once here for the caller too (discarded when it is
    // not JSON, as without an engine). With `report`, the app gets the client estimate, the client
    // estimate with "hasMotion" and the backend estimate. `handle` names the request in the console
    // line. With `later`, the app's callbacks are gathered there instead of told at once (the
    // caller holds the manager's lock).
    nlohmann::json getAndProcessedDR(std::string_view request, bool report, std::int32_t handle,
                                     AppNotices* later = nullptr);

private:
    CentralManager& m_;
};

}  // namespace vesk::central
