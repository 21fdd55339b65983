// The health wait that follows a health-check ping, and its verdict.
#include <cstdio>

#include "sdk/central/background/background.h"
#include "sdk/central/core/central_manager.h"
#include "sdk/cloud/session/vesk_web_socket_manager.h"
#include "sdk/services/alerts/alert_mechanism.h"
#include "sdk/services/logging/log_event.h"

namespace vesk::central {

using services::VeskLogEvent;

void Background::tellAppMessage(const std::string& text) {
    m_.tellApp(VSKCentralManagerDelegateOp::DidUpdateAppMessageDateUpdated,
               &VSKCentralManagerDelegate::veskManagerDidUpdateAppMessageDateUpdated, text,
               m_.getDateFormatterInstance()->getDateFormatter().stringFromDate(m_.now()));
}

void Background::healthCheckNow() {
    if (const auto token = m_.healthCheck().sendPing()) waitForSometimeForHealthResponse(*token);
}

void Background::waitForSometimeForHealthResponse(HealthCheck::Token token) {
    auto& f = m_.fields();
    // One wait per ping, for the ping that is pending: a second call for it, or a call for a ping
    // whose check has ended, changes nothing.
    if (m_.healthCheck().pendingToken() != token) return;
    {
        std::lock_guard lock(healthWaitMutex_);
        if (healthWaitToken_ == token) return;
        healthWaitToken_ = token;
        healthWaitSession_ = m_.currentWebSocketManager();
        healthWaitCountdown_ = intervals_.healthWaitTicks;
    }
    if (appActive()) {
        const char* text =
            "The SDK is experiencing some communication issues. Checking if it's a "
            "true problem.";
        VeskLogEvent::logDebugMessage(text, m_.logCaller());
        tellAppMessage(text);
    }
    // The ping's answer flag was cleared by the check itself, before the ping went: clearing it
    // here could erase an answer that has already arrived.
    std::weak_ptr<CentralManager> weak = m_.weak_from_this();
    auto timer = m_.runtime().makeRepeatingTimer(
        m_.runtime().makeQueue(CentralManager::queueLabel("HealthResponseTimer")),
        intervals_.healthWaitTick, 1.0, true, [weak, token] {
            if (auto self = weak.lock()) self->background().healthWaitTick(token);
        });
    if (auto previous = f.healthResponseTimer.exchange(std::move(timer))) previous->cancel();
}

void Background::healthWaitTick(HealthCheck::Token token) {
    auto& f = m_.fields();
    std::shared_ptr<cloud::VeskWebSocketManager> pinged;
    {
        std::lock_guard lock(healthWaitMutex_);
        if (healthWaitToken_ != token) return;
        if (--healthWaitCountdown_ > 0) return;
        pinged = healthWaitSession_.lock();
        healthWaitSession_.reset();
    }
    if (auto timer = f.healthResponseTimer.exchange(nullptr)) timer->cancel();
    const bool answered = m_.healthCheck().wasAnswered(token);
    // Ends the check (isSendingHealthCheck NO), so that the next ping may go.
    if (!m_.healthCheck().finish(token)) return;
    const bool active = appActive();

    if (answered) {
        if (!active) return;
        VeskLogEvent::logDebugMessage("Ping test passed. SDK connection to Vesk is healthy",
                                      m_.logCaller());
        VeskLogEvent::logDebugMessage("Vesk cloud is experiencing some problems", m_.logCaller());
        m_.uploads().sendAppLogs(
            nlohmann::json{{"WebsocketIsNotDown", "YES"}, {"isBackendIssue", "Yes"}});
        if (!f.didSendAlertLE && !f.isBeaconsNotHeardCauseForNoLocationResponse) {
            f.didSendAlertLE = true;
            f.didSendAlertClearLE = false;
            if (f.shouldSendAlerts) {
                services::VeskAlertMechanism::sendSlackAlertWithVeskIDAndAlertType(
                    "No Vesk location is received", f.uniqueID.get(), "Alert");
            }
        }
        tellAppMessage("Vesk is experiencing some issues. We are working on it.");
        return;
    }

    // The ping went through a link that has since been closed or replaced: the verdict is about a
    // link the manager no longer has, and the current one reports for itself.
    if (!pinged || pinged != m_.currentWebSocketManager()) return;

    char line[64];
    std::snprintf(line, sizeof line, "No ping response for %d seconds", intervals_.healthWaitTicks);
    VeskLogEvent::logDebugMessage(line, m_.logCaller());
    m_.uploads().sendAppLogs(nlohmann::json{{"isConnectionReady?", "NO"}});
    f.isConnected = false;
    VeskLogEvent::logDebugMessage("isConnected = false", m_.logCaller());
    f.reconnectReason.set("Health check ping failed");
    tellAppMessage("Connection to Vesk was terminated. Reconnecting.");
    if (active && !f.isStoppedFromApp &&
        f.numMessageSentWithNoResponseCounter >= intervals_.unansweredForReconnect) {
        f.reconnectReason.set("Health check failed");
        VeskLogEvent::logDebugMessage("ERROR:Attempt to reconnect. Reason: Health check failed",
                                      m_.logCaller());
        reconnectConnection();
    }
}

}  // namespace vesk::central
