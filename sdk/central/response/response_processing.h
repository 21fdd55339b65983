// ResponseProcessing: the cloud's location responses and notifications, and the fallbacks when
// they stop.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>

namespace vesk::central {

class CentralManager;

// Built with the response processing work; until then these do nothing.
class ResponseProcessing {
public:
    explicit ResponseProcessing(CentralManager& manager) : m_(manager) {}

    // The 10 ms poll that reconnects once the app is active again.
    void waitTillAppIsActive();
    // Forgets the current map and map id (a lost connection that is not reconnected).
    void clearCurrentMap();
    // The cloud's location responses and client messages, from the REST router (main queue).
    void didReceiveLocationResponse(const nlohmann::json& response);
    void didReceiveNotificationResponse(const std::optional<nlohmann::json>& message);

private:
    [[maybe_unused]] CentralManager& m_;
};

}  // namespace vesk::central
