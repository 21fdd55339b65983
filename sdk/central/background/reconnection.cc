// The throttled reconnection decision, the reconnection and the restart of the stream.
#include <cmath>
#include <cstdio>

#include "sdk/central/background/background.h"
#include "sdk/central/core/central_manager.h"
#include "sdk/central/response/response_processing.h"
#include "sdk/services/alerts/alert_mechanism.h"
#include "sdk/services/alerts/printed_form.h"
#include "sdk/services/logging/console_logger.h"
#include "sdk/services/logging/log_event.h"

namespace vesk::central {

using Op = VSKCentralManagerDelegateOp;
using D = VSKCentralManagerDelegate;
using services::VeskLogEvent;

namespace {

// Whole seconds since `date` (the fraction dropped); -1 when there is none.
std::int64_t secondsSince(const std::optional<services::VeskDate>& date, services::VeskDate now) {
    if (!date) return -1;
    return static_cast<std::int64_t>(std::trunc(now - *date));
}

}  // namespace

bool Background::waitingForBackgroundLink() const {
    return !appActive() && CentralManager::process().veskCentralManagerBackgroundState ==
                               VeskCentralManagerBackgroundStateTransitionState;
}

bool Background::backgroundLinkFailedToOpen() const {
    return waitingForBackgroundLink() && !CentralManager::process().isTryingToConnectToWebSocket;
}

void Background::shouldAttemptToReconnect() {
    auto& f = m_.fields();
    auto& process = CentralManager::process();
    // A link that failed to open at the end of a rest (or for a brief send) is retried as any
    // other: the background machine waits in the transition state until it is up.
    if (!(appActive() ||
          process.veskCentralManagerBackgroundState == VeskCentralManagerBackgroundStateSending ||
          backgroundLinkFailedToOpen() || process.hasFailedConnection)) {
        return;
    }
    process.hasFailedConnection = false;
    const services::VeskDate now = m_.now();
    const std::int64_t sinceAttempt = secondsSince(f.lastAttemptToConnect.get(), now);
    const std::int64_t sinceRestart = secondsSince(f.lastRessurectStartTime.get(), now);

    if (f.attemptedToReconnect || f.isAttemptingToReconnect) {
        ++f.numAttemptedToReconnect;
    } else {
        // The first attempt, at once. A lost link may be the moment to fall back on dead
        // reckoning (or, without it, on the last known position).
        m_.responseProcessing().checkIfDeadReckoningCanStart("Attempting to reconnect");
        f.lastAttemptToConnect.set(now);
        f.isStartedFromApp = false;
        char line[512];
        const auto date = f.lastResponseDate.get();
        std::snprintf(
            line, sizeof line, "Last LE Location X=%f,Y=%f, MapID= %s Date = %s", f.lastX.load(),
            f.lastY.load(), f.mapID.get().value_or("").c_str(),
            date ? m_.getDateFormatterInstance()->getDateFormatter().stringFromDate(*date).c_str()
                 : "");
        VeskLogEvent::logVerboseMessage(line, m_.logCaller());
        VeskLogEvent::logVerboseMessage(
            "Last Zone Notification = " + f.lastZoneNotification.get().value_or(""),
            m_.logCaller());
        VeskLogEvent::logVerboseMessage(
            "Last Proximity Notification = " + f.lastProximityNotification.get().value_or(""),
            m_.logCaller());
        const std::string reason = f.reconnectReason.get();
        VeskLogEvent::logErrorMessage("Attempt to reconnect. Reason: " + reason, m_.logCaller());
        VeskLogEvent::logDebugMessage("ERROR:Attempt to reconnect. Reason: " + reason,
                                      m_.logCaller());
        m_.uploads().sendAppLogs(nlohmann::json{{"WebsocketIsDown", "Attempting to reconnect!"}});
        if (f.shouldSendAlerts) {
            services::VeskAlertMechanism::sendSlackAlertWithVeskIDAndAlertType(
                "Attempting reconnect", f.uniqueID.get(), "Msg");
        }
        reconnectConnection();
        f.attemptedToReconnect = true;
        // This call has restarted the stream: a second decision on the same measurements would
        // restart it again.
        return;
    }

    if (sinceAttempt >= intervals_.reconnectSpacing &&
        f.numAttemptedToReconnect >= intervals_.reconnectCalls) {
        f.lastAttemptToConnect.set(now);
        if (sinceRestart < intervals_.reconnectSpacing) {
            if (f.shouldSendAlerts) {
                services::VeskAlertMechanism::sendSlackAlertWithVeskIDAndAlertType(
                    "Waiting to attempt reconnect", f.uniqueID.get(), "Msg");
            }
            return;
        }
        // The link's own verdict says whether it is up.
        const bool busy = f.isConnected || !(appActive() || backgroundLinkFailedToOpen());
        const bool reachable = IsPublicIPReachable();
        // A reconnection made here is this round's attempt: the calls after it count towards the
        // next decision rather than restart the stream again at once, however soon it fails.
        f.attemptedToReconnect = !busy && reachable;
        if (f.attemptedToReconnect) {
            if (f.shouldSendAlerts) {
                services::VeskAlertMechanism::sendSlackAlertWithVeskIDAndAlertType(
                    "Attempting reconnect", f.uniqueID.get(), "Msg");
            }
            reconnectConnection();
        }
    }
}

void Background::shouldStopAttemptToReconnect() {
    auto& f = m_.fields();
    if (f.numAttemptedToReconnect != 0 || f.attemptedToReconnect) {
        VeskLogEvent::logVerboseMessage("Resetting the attemptToReconnect parameters.",
                                        m_.logCaller());
        f.numAttemptedToReconnect = 0;
        f.attemptedToReconnect = false;
    }
}

void Background::reconnectConnection() {
    auto& f = m_.fields();
    services::VSKLogger::info("Reconnect Connection");
    m_.uploads().sendAppLogs(nlohmann::json{{"Message", "Reconnecting connection"}});
    f.isStartedFromApp = false;
    const std::string date =
        m_.getDateFormatterInstance()->getDateFormatter().stringFromDate(m_.now());
    if (statusOf(m_.internetReachability()) != platform::NetworkStatus::NotReachable) {
        f.shouldSendConnectionDownMessage = true;
        m_.tellApp(Op::ReceivedLogMessageForCode, &D::managerReceivedLogMessageForCode,
                   "Network is reachable. Attemping to reconnect to socket",
                   kLogCodeNetworkReachableAgain);
        m_.tellApp(Op::DidErrorOccurWithTypeAndDetails, &D::managerDidErrorOccurWithTypeAndDetails,
                   kErrorReconnecting,
                   date + ": Network is reachable. Attemping to reconnect to socket");
        if (f.shouldSendClearConnectionMessage.exchange(false)) {
            VeskLogEvent::logAlarmMessage("Connection is back up.", m_.logCaller(), true);
        }
        f.lastAttemptToConnect.set(m_.now());
        restartImmediately();
    } else {
        f.shouldSendClearConnectionMessage = true;
        m_.tellApp(Op::DidErrorOccurWithTypeAndDetails, &D::managerDidErrorOccurWithTypeAndDetails,
                   kErrorNoDataConnection,
                   date +
                       ": There is no data connection. Will reconnect to cloud once data "
                       "connection has been detected");
        m_.tellApp(Op::ReceivedLogMessageForCode, &D::managerReceivedLogMessageForCode,
                   "Network is not reachable", kLogCodeNetworkNotReachable);
        if (f.shouldSendConnectionDownMessage.exchange(false)) {
            VeskLogEvent::logAlarmMessage("Internet connection went down.", m_.logCaller(), false);
        }
    }
}

void Background::restartImmediately() {
    auto& f = m_.fields();
    VeskLogEvent::logVerboseMessage("Requesting to restart the connection immediately",
                                    m_.logCaller());
    m_.uploads().sendAppLogs(nlohmann::json{{"Message", "terminateLocationUpdates"}});
    if (f.shouldSendAlerts) {
        const nlohmann::json disconnection{{"Status", "RECONNECTING_WEBSOCKET"},
                                           {"DisconnectDate", m_.defaultDateText()}};
        services::VeskAlertMechanism::sendDisconnectionWithVeskID(
            services::describeObject(disconnection), f.uniqueID.get());
    }
    m_.session().terminateLocationUpdates();
    m_.session().ressurectLocationUpdates();
}

}  // namespace vesk::central
