// Background: the background send-and-rest machine, the health wait, the 30 s connection check,
// reachability and the throttled reconnection.
#pragma once

#include "sdk/central/response/health_check.h"

namespace vesk::central {

class CentralManager;

// The operations that start and stop of location updates call. Their bodies are built with the
// background and reconnection work; until then each does nothing (determineShouldStart answers
// false, so a start decided in the background does not start).
class Background {
public:
    explicit Background(CentralManager& manager) : m_(manager) {}

    bool determineShouldStart();
    void batteryOptimizationCheck();
    void requestBackgroundTaskExtension();
    void removeBackgroundTaskExtension();
    // The 10 s wait for the answer to the health ping of `token` (HealthCheck): its verdict asks
    // healthCheck().wasAnswered(token) and ends the check with healthCheck().finish(token).
    void waitForSometimeForHealthResponse(HealthCheck::Token token);
    // Updates the manager's own app state (veskCentralManagerAppState) from the app's.
    void checkAppState();
    void startPeriodicallyCheckConnection();
    void stopPeriodicallyCheckConnection();
    void shouldAttemptToReconnect();
    // The reachability observer's change report.
    void reachabilityChanged();
    // Called by every request tick that finds the link ready: the reconnection throttle is reset,
    // and the UDP channel's state is reported.
    void shouldStopAttemptToReconnect();
    void checkUDP();

private:
    [[maybe_unused]] CentralManager& m_;
};

}  // namespace vesk::central
