// The cloud link: opening and closing it, and its connection reports.
#include <cstdio>

#include "platform/storage/key_value_store.h"
#include "sdk/central/core/central_manager.h"
#include "sdk/cloud/session/vesk_web_socket_manager.h"
#include "sdk/services/alerts/alert_mechanism.h"
#include "sdk/services/diagnostics/diagnostics_manager.h"
#include "sdk/services/helpers/data_analytics.h"
#include "sdk/services/logging/log_event.h"
#include "sdk/services/logging/sdk_logger.h"

namespace vesk::central {

using Op = VSKCentralManagerDelegateOp;
using D = VSKCentralManagerDelegate;
using services::VeskLogEvent;

namespace {

// Seconds between 1970 and 2001-01-01, the epoch of the rest clock.
constexpr double kSecondsFrom1970To2001 = 978307200.0;

}  // namespace

// Marks the attempt in process and manager fields before the session connects, so connected() can
// tell a first connection from a reconnection.
void Session::connectWebSocket() {
    auto& f = m_.fields();
    VeskLogEvent::logVerboseMessage("Attempting connection to Vesk Cloud", m_.logCaller());
    if (f.shouldSendAlerts) {
        services::VeskAlertMechanism::sendConnectionStatsWithVeskID(
            nlohmann::json{{"Attempting Connection", m_.defaultDateText()}}, f.uniqueID.get());
    }
    CentralManager::process().isTryingToConnectToWebSocket = true;
    const auto session = m_.webSocketManagerInstance();
    // The manager is made the session's connection delegate, through a weak pointer, so its
    // reports reach webSocketIsConnected without keeping the manager alive.
    session->setConnectionDelegate(
        std::weak_ptr<cloud::VeskWebSocketManagerConnectionDelegate>(m_.shared_from_this()));
    m_.restApiManagerInstance()->setWebDelegate(session);
    // Shown until connected() or connectionLost() replaces it.
    f.responseValue.set("Reconnecting...");
    f.isAttemptingConnection = true;
    session->connectToWebSocket();
    // The new connection starts with an empty handle table: the replies of the REST queries
    // still out cannot come. Told on the main queue after the session's own start, which runs or
    // is queued there, so that every reply taken before it is counted before.
    std::weak_ptr<CentralManager> weak = m_.weak_from_this();
    m_.mainQueue()->runOrPost([weak] {
        if (auto self = weak.lock()) self->siteData().restQueriesLost();
    });
    m_.tellApp(Op::ReceivedLogMessageForCode, &D::managerReceivedLogMessageForCode, "Connecting...",
               kLogCodeConnecting);
    // Runs on every connection attempt; the fetch itself returns early once a MAC has been saved.
    fetchDeviceInfoFromAP();
}

// The session is closed and then dropped, so any later report from it fails the identity check in
// webSocketIsConnected and is ignored.
void Session::disconnectWebSocket() {
    auto& f = m_.fields();
    CentralManager::process().isTryingToConnectToWebSocket = false;
    if (auto session = m_.currentWebSocketManager()) session->disconnectFromWebSocket();
    f.isAttemptingConnection = false;
    // The REST router stops sending to the web-socket session before that session is dropped.
    if (auto router = m_.currentRestApiManager()) router->setWebDelegate(nullptr);
    m_.dropWebSocketManager();

    // snprintf truncates to 512 bytes; a missing map ID or date prints as an empty string.
    char line[512];
    const auto date = f.lastResponseDate.get();
    std::snprintf(
        line, sizeof line, "INFO:Last LE Location X=%f,Y=%f, MapID= %s Heading = %f Date = %s",
        f.lastX.load(), f.lastY.load(), f.mapID.get().value_or("").c_str(), f.lastHeading.load(),
        date ? m_.getDateFormatterInstance()->getDateFormatter().stringFromDate(*date).c_str()
             : "");
    VeskLogEvent::logVerboseMessage(line, m_.logCaller());
    VeskLogEvent::logVerboseMessage(
        "INFO:Last Zone Notification = " + f.lastZoneNotification.get().value_or(""),
        m_.logCaller());
    VeskLogEvent::logVerboseMessage(
        "Last Proximity Notification = " + f.lastProximityNotification.get().value_or(""),
        m_.logCaller());
    VeskLogEvent::logVerboseMessage("Disconnected from Cloud", m_.logCaller());
    m_.tellApp(Op::ReceivedLogMessageForCode, &D::managerReceivedLogMessageForCode, "Disconnected",
               kLogCodeDisconnected);

    // A link closed on purpose is down: it is marked so here, rather than tested with a health
    // ping through a new session that was never opened (which could only time out, leaving the
    // link marked up for ten seconds, long enough to refuse a new start).
    if (f.isConnected.exchange(false)) {
        // exchange makes only the first close after a connection change the status; repeated
        // closes leave it as it is.
        f.responseValue.set("Connection Down");
        if (auto diagnostics = m_.diagnosticsManager()) diagnostics->setIsSocketStillUp(false);
        VeskLogEvent::logDebugMessage("isConnected = false", m_.logCaller());
    }
}

// Sessions are compared by address against the manager's current one. Whether the report means up
// or down is read from session.isConnected().
void Session::webSocketIsConnected(cloud::VeskWebSocketManager& session) {
    // A session that has been closed and dropped may still report its end; its report is about a
    // link the manager no longer has.
    if (m_.currentWebSocketManager().get() != &session) {
        VeskLogEvent::logDebugMessage("Ignoring a connection report of a closed session",
                                      m_.logCaller());
        return;
    }
    auto& f = m_.fields();
    CentralManager::process().isTryingToConnectToWebSocket = false;
    f.isAttemptingToReconnect = false;
    // Both UDP flags are cleared before the set-up request, so UDP is not used on the new link
    // until it has been set up again.
    if (f.shouldUseUDP) {
        f.isUsingUDP = false;
        f.isUDPSetup = false;
        session.sendUDPSetup();
    }
    if (session.isConnected()) {
        connected();
    } else {
        connectionLost();
    }
}

void Session::connected() {
    auto& f = m_.fields();
    auto& process = CentralManager::process();
    // isAttemptingConnection is set by connectWebSocket and cleared just below, so a link that
    // comes back without a new connectWebSocket call is reported as "Reconnected".
    m_.tellApp(Op::ReceivedLogMessageForCode, &D::managerReceivedLogMessageForCode,
               f.isAttemptingConnection ? "Connected" : "Reconnected", kLogCodeConnected);
    f.isAttemptingConnection = false;
    f.isConnected = true;
    f.noBeaconsHeard = 0;
    f.mapChangeCounter = 0;
    f.responseNumbers.set({});
    // websocketCounter counts connections since stopLocationUpdates set it to 0, so the logger
    // counter is reset from the second connection onward.
    if (f.websocketCounter >= 1) services::VeskSDKLogger::resetCounter();
    ++f.websocketCounter;
    // isFirstTime lets the periodic connection check start only once per manager.
    if (f.isFirstTime) {
        f.isPreviouslyReachable = true;
        f.isFirstTime = false;
        m_.background().startPeriodicallyCheckConnection();
    }
    // A background transition that was waiting for the link moves to sending, with both send
    // counters restarted from zero.
    if (process.veskCentralManagerBackgroundState ==
        VeskCentralManagerBackgroundStateTransitionState) {
        VeskLogEvent::logDebugMessage("Moving to sending", m_.logCaller());
        process.veskCentralManagerBackgroundState = VeskCentralManagerBackgroundStateSending;
        process.sendInBackgroundCounterInSeconds = 0;
        process.previousSendInBackgroundCounterInSeconds = 0;
    }
    if (getAppState() == 0) {
        // Seconds since 1970 minus 978307200 gives seconds since 2001-01-01; for example a now()
        // of 978307260 stores "60.000000" under vesk_laststart.
        const double clock = m_.now() - kSecondsFrom1970To2001;
        process.lastRestStartTime = clock;
        char text[64];
        std::snprintf(text, sizeof text, "%f", clock);
        const auto defaults = platform::KeyValueStore::standard();
        defaults->set("vesk_laststart", text);
        (void)defaults->synchronize();
        process.backgroundComment.set("");
    }
    // Each new link resets the first-request, first-response and first-notification flags and dead
    // reckoning, so their one-time handling runs again.
    f.didJustReconnect = true;
    f.lastAttemptToConnect.set(m_.now());
    f.deadReckoningCounter = 0;
    f.deadReckoningStopCounter = 0;
    f.isDeadReckoning = false;
    f.isLastKnownLocationResponseNeeded = false;
    f.isFirstResponse = true;
    f.isFirstRequest = true;
    f.isFirstTimeSendingCacheMapLog = true;
    f.isFirstZoneNotification = true;
    f.isFirstProximityNotification = true;
    f.firstRequestDate.set(std::nullopt);
    // Services start only if not already running, since connected() runs again after every
    // reconnection.
    if (!f.isServiceStarted) startServices();
    if (f.isSendingLocationRequests) {
        f.responseValue.set("Sending Location Requests");
        dispatchDataInBackground();
    }
    // Queries held while the link was down are sent now that it is up.
    m_.siteData().sendWaitingQueries();
    m_.siteData().getClientInformation();
    if (auto diagnostics = m_.diagnosticsManager()) diagnostics->setIsSocketStillUp(true);
    m_.tellApp(Op::DidConnect, &D::veskManagerDidConnect, f.isConnected.load());
    m_.tellApp(Op::ReceiveLogMessage, &D::managerReceiveLogMessage, "State Change: Reconnected");
}

// After the link-down reports, one branch is taken: micro-location-only closes the link; no
// reconnect wanted tears everything down; not working in the background waits for the app to
// become active; otherwise a reconnect may be attempted.
void Session::connectionLost() {
    auto& f = m_.fields();
    auto& process = CentralManager::process();
    f.isConnected = false;
    f.responseValue.set("Connection Down");
    VeskLogEvent::logDebugMessage("Disconnected. isConnected = false", m_.logCaller());
    if (auto diagnostics = m_.diagnosticsManager()) diagnostics->setIsSocketStillUp(false);
    m_.tellApp(Op::DidConnect, &D::veskManagerDidConnect, false);
    m_.tellApp(Op::ReceiveLogMessage, &D::managerReceiveLogMessage, "State Change: Disconnected");
    m_.tellApp(Op::ReceivedLogMessageForCode, &D::managerReceivedLogMessageForCode,
               "Connection cannot be established", kLogCodeDisconnected);
    m_.uploads().sendAppLogs(nlohmann::json{{"Connection is disconnected", ""}});
    if (f.shouldDoJustMicroLocation) {
        disconnectWebSocket();
        return;
    }
    if (!f.reconnectWebsocketIfDisconnects) {
        m_.uploads().sendAppLogs(nlohmann::json{{"shouldReconnect?", "NO"}});
        m_.responseProcessing().clearCurrentMap();
        stopDispatchData();
        disconnectFromCloud();
        return;
    }
    m_.uploads().sendAppLogs(nlohmann::json{{"shouldReconnect?", "YES"}});
    if (!f.shouldWorkInBackground) {
        m_.uploads().sendAppLogs(nlohmann::json{{"shouldWorkInBackground?", "NO"}});
        m_.responseProcessing().waitTillAppIsActive();
        return;
    }
    m_.uploads().sendAppLogs(nlohmann::json{{"shouldWorkInBackground?", "YES"}});
    const std::int64_t remaining = process.backgroundTimeRemaining;
    // A reconnect is attempted only when an extension was requested or a known remaining time is
    // 99 seconds or less; for example 60 triggers it, while 300 or -1 without an extension does
    // not.
    if (process.hasRequestedExtension || (remaining != -1 && remaining <= 99)) {
        process.hasFailedConnection = true;
        m_.background().shouldAttemptToReconnect();
    }
}

void Session::webSocketDebugMessages(const std::string& text) {
    // The log message goes to the app on the main queue, and the same text, prefixed "Log", is
    // sent as an alert.
    m_.tellAppOnMain(Op::ReceiveLogMessage, &D::managerReceiveLogMessage, text);
    m_.tellApp(Op::Alert, &D::veskManagerAlert, "Log" + text);
}

void Session::didSeeFailureMessagesInWebSocket(const std::string& text) {
    // The failure text's size is counted in the received-data analytics before it is passed on.
    services::VSKDataAnalytics::sharedInstance().logAnyRXSize(text);
    m_.tellApp(Op::ReceiveLogMessage, &D::managerReceiveLogMessage, text);
}

void Session::setIfShouldSendAlerts(bool on) {
    // The field keeps the setting for sessions created later; only the current session, if any, is
    // told now.
    m_.fields().shouldSendAlerts = on;
    if (auto session = m_.currentWebSocketManager()) session->setIfShouldSendAlerts(on);
}

}  // namespace vesk::central
