// ResponseProcessing: the cloud's location responses and notifications, and the fallbacks when
// they stop.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "sdk/services/bus_types.h"

namespace vesk::central {

class CentralManager;
class VSKCentralManagerDelegate;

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

    // The request tick's tests (homes until the response processing is built). On a tick that
    // sends nothing:
    void checkIfErrorWhileSendingLocationRequest(services::VeskDate date);
    // After a tick's send, in this order:
    void checkIfCorrectiveActionNeedsToBeTaken(
        services::VeskDate date, const std::shared_ptr<VSKCentralManagerDelegate>& delegate);
    void checkIfShouldReportBackLocationAlways(
        const std::string& dateText, const std::shared_ptr<VSKCentralManagerDelegate>& delegate);
    void checkIfFlipToOSLocation(services::VeskDate date,
                                 const std::shared_ptr<VSKCentralManagerDelegate>& delegate);

private:
    [[maybe_unused]] CentralManager& m_;
};

}  // namespace vesk::central
