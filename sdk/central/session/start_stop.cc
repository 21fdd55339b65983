// Start and stop of location updates.
#include <cmath>
#include <cstdio>

#include "platform/storage/key_value_store.h"
#include "sdk/central/core/central_manager.h"
#include "sdk/central/engine/central_engine.h"
#include "sdk/services/alerts/alert_mechanism.h"
#include "sdk/services/alerts/printed_form.h"
#include "sdk/services/diagnostics/diagnostics_manager.h"
#include "sdk/services/helpers/data_analytics.h"
#include "sdk/services/logging/console_logger.h"
#include "sdk/services/logging/log_event.h"
#include "sdk/services/logging/sdk_logger.h"

namespace vesk::central {

using services::VeskLogEvent;

// App-state observation and keep-alive start in either case. In the foreground with no link,
// updates start unconditionally; otherwise the background logic decides, and a start is also
// refused while a connection attempt is already running.
void Session::startLocationUpdates() {
    auto& f = m_.fields();
    observeAppState();
    startKeepAlive();
    services::VeskSDKLogger::resetPreparingLogs();
    m_.requestTick().checkAndSendSDKLogs();
    f.isLastKnownLocationResponseNeeded = false;
    f.isStartedFromApp = true;
    if (getAppState() == 0 && !f.isConnected) {
        CentralManager::process().backgroundComment.set("");
        startLocationUpdatesWithShouldStart(true);
    } else {
        const bool decided = m_.background().determineShouldStart();
        startLocationUpdatesWithShouldStart(
            decided && !CentralManager::process().isTryingToConnectToWebSocket);
    }
}

void Session::startLocationUpdatesWithShouldStart(bool shouldStart) {
    if (!shouldStart) return;
    auto& f = m_.fields();
    (void)m_.engine()->InitializeDR();
    f.isLastKnownLocationResponseNeeded = false;
    f.isStartedFromApp = true;
    // The app-state check starts before the link is opened.
    startCheckAppState();
    ressurectLocationUpdates();
}

// "vesk_ave_connection" is divided by 1000, rounded, and 10 is added; 4500 becomes llround(4.5) =
// 5, giving 15. A missing or non-numeric value gives 10.
std::int64_t Session::expectedReconnectSeconds() const {
    const auto average = platform::KeyValueStore::standard()->value("vesk_ave_connection");
    if (!average || !average->is_number()) return 10;
    return static_cast<std::int64_t>(std::llround(average->get<double>() / 1000.0)) + 10;
}

// Called through startLocationUpdatesWithShouldStart, which has just set isStartedFromApp, so the
// app message below is sent only when another caller runs this with the flag false.
void Session::ressurectLocationUpdates() {
    auto& f = m_.fields();
    f.isAttemptingToReconnect = true;
    f.lastRessurectStartTime.set(m_.now());
    if (f.isStartedFromApp) {
        VeskLogEvent::logVerboseMessage("App requested the location stream", m_.logCaller());
    } else {
        VeskLogEvent::logDebugMessage("SDK ressurected the location stream", m_.logCaller());
        m_.tellApp(
            VSKCentralManagerDelegateOp::DidUpdateAppMessageDateUpdated,
            &VSKCentralManagerDelegate::veskManagerDidUpdateAppMessageDateUpdated,
            "Attempting to reconnect. Kindly wait... We expect the reconnect to take about " +
                std::to_string(expectedReconnectSeconds()) + " secs",
            m_.defaultDateText());
    }
    f.counter = 0;
    // Allows connectionLost to try reconnecting while this start is in effect.
    f.reconnectWebsocketIfDisconnects = true;
    f.isCheckingForNewerBeacons = false;
    services::VSKLogger::debug("websocket host to " + f.hostUri.get().value_or(""));
    services::VSKLogger::debug("Topic " + f.topic.get().value_or(""));
    connectWebSocket();
    // Transmit and receive analytics restart from zero for the new link.
    services::VSKDataAnalytics::sharedInstance().resetTX();
    services::VSKDataAnalytics::sharedInstance().resetRX();
    f.isRunning = true;
}

// Observers, timers and the background extension are stopped, and the disconnection alert is sent
// before the teardown. isStoppedFromApp is set after terminateLocationUpdates because that call
// clears it.
void Session::stopLocationUpdates() {
    auto& f = m_.fields();
    stopObservingAppState();
    stopKeepAlive();
    m_.background().removeBackgroundTaskExtension();
    f.isLastKnownLocationResponseNeeded = false;
    f.isRunning = false;
    f.websocketCounter = 0;
    m_.requestTick().checkAndSendSDKLogs();
    VeskLogEvent::logVerboseMessage("App requested the stop of location updates", m_.logCaller());
    m_.background().stopPeriodicallyCheckConnection();
    stopCheckAppState();
    sendDisconnectionAlert("APP_WILLFUL_TERMINATION");
    terminateLocationUpdates();
    f.isStoppedFromApp = true;
}

void Session::sendDisconnectionAlert(const char* reason) {
    auto& f = m_.fields();
    // Nothing is sent when alerts are off.
    if (!f.shouldSendAlerts) return;
    const nlohmann::json disconnection{{"Status", reason},
                                       {"DisconnectDate", m_.defaultDateText()}};
    services::VeskAlertMechanism::sendDisconnectionWithVeskID(
        services::describeObject(disconnection), f.uniqueID.get());
}

void Session::terminateLocationUpdates() {
    auto& f = m_.fields();
    f.isStoppedFromApp = false;
    f.isAttemptingToReconnect = false;
    CentralManager::process().isTryingToConnectToWebSocket = false;
    f.counter = 0;
    stopDispatchData();
    stopServices();
    // Cleared before the link is closed, so connectionLost, if it still runs, tears down instead
    // of reconnecting.
    f.reconnectWebsocketIfDisconnects = false;
    disconnectWebSocket();
}

// The same link set-up as ressurectLocationUpdates, without marking a reconnection or starting the
// app-state check.
void Session::connectToCloud() {
    auto& f = m_.fields();
    f.counter = 0;
    f.reconnectWebsocketIfDisconnects = true;
    f.isCheckingForNewerBeacons = false;
    connectWebSocket();
}

void Session::disconnectFromCloud() {
    auto& f = m_.fields();
    // Diagnostics are written before the teardown clears the state they describe.
    if (auto diagnostics = m_.diagnosticsManager()) (void)diagnostics->writeToFile();
    f.counter = 0;
    stopDispatchData();
    stopServices();
    f.reconnectWebsocketIfDisconnects = false;
    disconnectWebSocket();
    f.sdkInfoString.set(std::nullopt);
}

void Session::pauseLocationUpdates() {
    // Only a running request timer is stopped; the link and the services stay up.
    if (m_.fields().isSendingLocationRequests) stopDispatchData();
}

void Session::resumeLocationUpdates() {
    auto& f = m_.fields();
    // Nothing is done while shouldWait is set or requests are already being sent.
    if (f.shouldWait || f.isSendingLocationRequests) return;
    dispatchDataInBackground();
}

}  // namespace vesk::central
