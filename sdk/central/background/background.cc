/*
 * Gives Background's background-time, health-wait, connection-check, reconnection and reachability
 * operations bodies that change nothing when called; determineShouldStart answers false, so a
 * background start of location updates never opens the link here.
 */
#include "sdk/central/background/background.h"

#include "sdk/central/core/central_manager.h"

namespace vesk::central {

// Homes of the background and reconnection work; see background.h.
bool Background::determineShouldStart() { return false; }
void Background::batteryOptimizationCheck() {}
void Background::requestBackgroundTaskExtension() {}
void Background::removeBackgroundTaskExtension() {}
// The token is not used in this body.
void Background::waitForSometimeForHealthResponse(HealthCheck::Token) {}
void Background::checkAppState() {}
void Background::startPeriodicallyCheckConnection() {}
void Background::stopPeriodicallyCheckConnection() {}
void Background::shouldAttemptToReconnect() {}
void Background::reachabilityChanged() {}
void Background::shouldStopAttemptToReconnect() {}
void Background::checkUDP() {}

}  // namespace vesk::central
