// The reachability test, the internet monitor's change report and the UDP status report.
#include "sdk/central/background/background.h"
#include "sdk/central/core/central_manager.h"
#include "sdk/services/alerts/alert_mechanism.h"
#include "sdk/services/daily_logs/file_manager.h"
#include "sdk/services/logging/log_event.h"

namespace vesk::central {

using platform::NetworkStatus;
using services::VeskLogEvent;

namespace {

// The name of the internet monitor's change notification, as written to the daily log.
constexpr const char* kReachabilityChangedNotification =
    "kNetworkVSKReachabilityChangedNotification";

}  // namespace

NetworkStatus Background::statusOf(const std::shared_ptr<platform::Reachability>& monitor) {
    return monitor ? monitor->currentReachabilityStatus() : NetworkStatus::ReachableViaWiFi;
}

bool Background::checkInterfaceWithReachability(
    const std::shared_ptr<platform::Reachability>& monitor) {
    auto& f = m_.fields();
    const NetworkStatus host = statusOf(monitor);
    if (host != NetworkStatus::NotReachable) {
        f.shouldSendConnectionDownMessage = true;
    } else {
        f.shouldSendClearConnectionMessage = true;
        f.isPreviouslyReachable = false;
    }
    const NetworkStatus internet = statusOf(m_.internetReachability());
    if (host != NetworkStatus::NotReachable && internet != NetworkStatus::NotReachable) {
        f.shouldSendConnectionDownMessage = true;
        m_.uploads().sendAppLogs(nlohmann::json{{"currentReachabilityStatus", "reachable"}});
        if (!f.isRunning) return false;
        m_.uploads().sendAppLogs(nlohmann::json{{"shouldBeRunning", "Restart connectiong1"}});
        if (f.shouldSendClearConnectionMessage.exchange(false)) {
            VeskLogEvent::logAlarmMessage("Connection is back up", m_.logCaller(), true);
        }
        m_.uploads().logVerboseMessage("The internet is reachable now. Reconnecting...");
        return true;
    }
    if (f.shouldSendAlerts) {
        services::VeskAlertMechanism::sendSlackAlertWithVeskIDAndAlertType(
            "Internet not reachable according to ping tests", f.uniqueID.get(), "ALERT");
    }
    f.shouldSendClearConnectionMessage = true;
    m_.uploads().sendAppLogs(nlohmann::json{{"currentReachabilityStatus", "!reachable"}});
    // The test reports; whether the link is up is the link's own verdict (its connection reports
    // and the health wait), so a probe host that cannot be reached does not mark a healthy link
    // down.
    f.isAttemptingToReconnect = false;
    if (f.shouldSendConnectionDownMessage.exchange(false)) {
        VeskLogEvent::logAlarmMessage("Internet connection went down.", m_.logCaller(), false);
    }
    m_.uploads().logVerboseMessage(
        "The internet is not reachable. Please check your internet settings.");
    return false;
}

bool Background::IsPublicIPReachable() {
    return checkInterfaceWithReachability(m_.internetReachabilityNow());
}

void Background::reachabilityChanged() {
    const bool onMain = m_.mainQueue()->isCurrent();
    if (auto file = m_.fileManagerBehavior()) {
        file->writeTextWithTimestamp(std::string("reachabilityChanged ") +
                                     kReachabilityChangedNotification + " main? " +
                                     (onMain ? "1" : "0"));
    }
    // For its effects only: the next connection check reconnects, not a change report.
    (void)IsPublicIPReachable();
    m_.uploads().sendAppLogs(nlohmann::json{{"reachabilityChanged", ""}});
}

void Background::checkUDP() {
    auto& f = m_.fields();
    if (!f.shouldUseUDP) return;
    if (!f.isUDPSetup) {
        m_.uploads().logVerboseMessageAndEntry(
            "UDP: UDP should be enabled but UDP setup msg cannot be received");
    }
    if (!f.isUsingUDP) {
        m_.uploads().logVerboseMessageAndEntry(
            "UDP: UDP should be enabled but UDP test msg cannot be received");
    }
}

}  // namespace vesk::central
