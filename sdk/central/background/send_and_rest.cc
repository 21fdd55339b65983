// Background send and rest: the machine's tick, the brief send, background tasks and the monitor,
// the start decision and the manager's own app state.
#include <cstdio>

#include "platform/app/application.h"
#include "sdk/central/background/background.h"
#include "sdk/central/background/rest_clock.h"
#include "sdk/central/background/send_rest_machine.h"
#include "sdk/central/background/time_monitor.h"
#include "sdk/central/core/central_manager.h"
#include "sdk/cloud/session/vesk_web_socket_manager.h"
#include "sdk/sensing/beacon_manager.h"
#include "sdk/sensing/location_manager.h"
#include "sdk/sensing/sensor_manager.h"
#include "sdk/services/alerts/alert_mechanism.h"
#include "sdk/services/alerts/printed_form.h"
#include "sdk/services/logging/log_event.h"

namespace vesk::central {

using services::VeskLogEvent;

namespace {

constexpr auto kInvalidTask = platform::Application::kInvalidBackgroundTask;

// The monitor's marks, in whole seconds of background time left: a brief send at or below the
// first, a health check exactly at the second.
constexpr std::int64_t kBriefSendThreshold = 39;
constexpr std::int64_t kHealthPingAt = 105;

}  // namespace

Background::~Background() { BackgroundTimeMonitor::stop(m_); }

bool Background::appActive() const { return Session::getAppState() == 0; }

double Background::restClockAge() const {
    return (m_.now() - kSecondsFrom1970To2001) - CentralManager::process().lastRestStartTime;
}

// ---- The machine ----

void Background::batteryOptimizationCheck() {
    auto& f = m_.fields();
    auto& process = CentralManager::process();
    BackgroundTickInputs in;
    in.state = process.veskCentralManagerBackgroundState;
    in.appActive = appActive();
    in.sent = process.sendInBackgroundCounterInSeconds;
    in.briefSend = process.hasRequestedExtension;
    in.sinceRestStart = restClockAge();
    in.sendLimit = f.defaultBackgroundSendDurationInMins * 60.0;
    in.restLimit = f.defaultBackgroundRestDurationInMins * 60.0;

    if (!in.appActive) extendBackgroundRunningTime();
    const BackgroundTransition* row = nextBackgroundTransition(in);
    if (!row) return;
    if (row->to) process.veskCentralManagerBackgroundState = *row->to;
    switch (row->action) {
        case BackgroundAction::None:
            break;
        case BackgroundAction::EnterForeground:
            process.sendInBackgroundCounterInSeconds = 0;
            process.previousSendInBackgroundCounterInSeconds = 0;
            VeskLogEvent::logDebugMessage(
                "VeskCentralManagerBackgroundStateNotYetThere. App is in foreground",
                m_.logCaller());
            BackgroundTimeMonitor::stop(m_);
            break;
        case BackgroundAction::RegularSend:
            process.backgroundComment.set("regular-send");
            break;
        case BackgroundAction::EndRest:
            VeskLogEvent::logDebugMessage("Resting", m_.logCaller());
            transitionState();
            break;
        case BackgroundAction::RestKeepClock:
            VeskLogEvent::logDebugMessage("VeskCentralManagerBackgroundStateResting",
                                          m_.logCaller());
            rest(false);
            extendBackgroundRunningTime();
            break;
        case BackgroundAction::RestFromNow:
            rest(true);
            break;
    }
}

void Background::rest(bool fromNow) {
    auto& f = m_.fields();
    auto& process = CentralManager::process();
    if (fromNow) {
        process.lastRestStartTime = RestClock::store(m_.now() - kSecondsFrom1970To2001);
    } else {
        process.hasRequestedExtension = false;
    }
    process.sendInBackgroundCounterInSeconds = 0;
    process.previousSendInBackgroundCounterInSeconds = 0;
    f.isServiceStarted = false;
    if (auto scanner = m_.beaconManagerInstance()) scanner->stop();
    m_.locationManagerInstance()->stop();
    m_.sensorManagerInstance()->stop();
    if (f.shouldSendAlerts) {
        const nlohmann::json disconnection{{"Status", "BACKGROUND_BATTERY_OPTIMIZATION"},
                                           {"DisconnectDate", m_.defaultDateText()}};
        services::VeskAlertMechanism::sendDisconnectionWithVeskID(
            services::describeObject(disconnection), f.uniqueID.get());
    }
    m_.session().disconnectWebSocket();
}

void Background::transitionState() {
    CentralManager::process().veskCentralManagerBackgroundState =
        VeskCentralManagerBackgroundStateTransitionState;
    VeskLogEvent::logDebugMessage("VeskCentralManagerBackgroundStateTransitionState",
                                  m_.logCaller());
    const auto session = m_.currentWebSocketManager();
    const bool linkUp = (session && session->isConnected()) || m_.fields().isConnected;
    if (linkUp) return;
    VeskLogEvent::logDebugMessage(
        "VeskCentralManagerBackgroundStateTransitionState - Connecting to websocket",
        m_.logCaller());
    m_.session().connectWebSocket();
}

void Background::sendForBriefMoment() {
    VeskLogEvent::logDebugMessage("send for a brief duration", m_.logCaller());
    if (appActive()) return;
    auto& process = CentralManager::process();
    process.hasRequestedExtension = true;
    process.backgroundComment.set("brief-send");
    transitionState();
}

// ---- Background tasks and the monitor ----

// Begins a background task and holds it as the manager's; when the platform expires it, the task
// is ended and only this task's identifier is made invalid (a newer task stays held).
void Background::holdBackgroundTask(const std::string& name) {
    std::weak_ptr<CentralManager> weak = m_.weak_from_this();
    auto id = std::make_shared<std::atomic<platform::Application::BackgroundTaskId>>(kInvalidTask);
    const auto task = platform::Application::shared().beginBackgroundTask(name, [weak, id] {
        auto self = weak.lock();
        if (!self) return;
        platform::Application::shared().endBackgroundTask(*id);
        auto expected = id->load();
        self->fields().bgTaskID.compare_exchange_strong(expected, kInvalidTask);
    });
    id->store(task);
    m_.fields().bgTaskID = task;
}

void Background::extendBackgroundRunningTime() {
    auto& f = m_.fields();
    if (f.bgTaskID == kInvalidTask) {
        VeskLogEvent::logDebugMessage("Attempting to extend background running time",
                                      m_.logCaller());
        holdBackgroundTask("DummyTask");
    }
    // One monitor for the process; a running one is left as it is.
    BackgroundTimeMonitor::start(m_);
}

void Background::requestBackgroundTaskExtension() {
    auto& f = m_.fields();
    if (f.bgTaskID != kInvalidTask) removeBackgroundTaskExtension();
    holdBackgroundTask("");
    if (!f.connectionTimer.get()) startPeriodicallyCheckConnection();
}

void Background::removeBackgroundTaskExtension() {
    const auto task = m_.fields().bgTaskID.exchange(kInvalidTask);
    if (task != kInvalidTask) platform::Application::shared().endBackgroundTask(task);
    BackgroundTimeMonitor::stop(m_);
}

void Background::backgroundTimeTick() {
    auto& process = CentralManager::process();
    const std::int64_t remaining = process.backgroundTimeRemaining;
    if (remaining < 0) return;  // nothing read from the OS yet
    if (appActive()) {
        // In the foreground the monitor has nothing to watch; the next background period starts
        // it again, with no stale value from this one.
        BackgroundTimeMonitor::stop(m_);
        process.backgroundTimeRemaining = -1;
        return;
    }
    char line[64];
    std::snprintf(line, sizeof line, "background time remaining: %lld",
                  static_cast<long long>(remaining));
    VeskLogEvent::logDebugMessage(line, m_.logCaller());
    if (remaining == kHealthPingAt) {
        healthCheckNow();
    } else if (remaining <= kBriefSendThreshold && !process.hasRequestedExtension) {
        sendForBriefMoment();
    }
}

// ---- The start decision ----

bool Background::determineShouldStart() {
    auto& f = m_.fields();
    auto& process = CentralManager::process();
    StartDecisionInputs in;
    in.state = process.veskCentralManagerBackgroundState;
    in.sent = process.sendInBackgroundCounterInSeconds;
    in.previous = process.previousSendInBackgroundCounterInSeconds;
    in.sendLimit = f.defaultBackgroundSendDurationInMins * 60.0;
    // The configured rest period, as the machine's own tick uses.
    in.restLimit = f.defaultBackgroundRestDurationInMins * 60.0;
    in.connected = f.isConnected;
    in.tryingToConnect = process.isTryingToConnectToWebSocket;
    if (in.state == VeskCentralManagerBackgroundStateResting) {
        VeskLogEvent::logDebugMessage("VeskCentralManagerBackgroundStateResting", m_.logCaller());
        process.lastRestStartTime = RestClock::load();
    }
    in.sinceRestStart = restClockAge();
    const StartDecision decision = decideShouldStart(in);
    if (decision.restOver) {
        VeskLogEvent::logDebugMessage("Rest time is done. Moving back to send", m_.logCaller());
    }
    if (decision.restEnded) {
        process.veskCentralManagerBackgroundState = VeskCentralManagerBackgroundStateSending;
        process.lastRestStartTime = RestClock::store(m_.now() - kSecondsFrom1970To2001);
    }
    VeskLogEvent::logDebugMessage(
        std::string("shouldStart -- ") + (decision.start ? "True" : "False"), m_.logCaller());
    return decision.start;
}

// ---- The manager's own app state ----

void Background::checkAppState() {
    auto& f = m_.fields();
    if (appActive()) {
        CentralManager::process().backgroundComment.set("");
        if (!f.isMovingBackToForeground && f.hasStoppedSending) {
            f.isMovingBackToForeground = true;
            f.veskCentralManagerAppState = 2;
        } else {
            f.veskCentralManagerAppState = 0;
        }
        f.hasStoppedSending = false;
    } else {
        f.hasStoppedSending = true;
        f.isMovingBackToForeground = false;
        f.veskCentralManagerAppState = 1;
    }
}

}  // namespace vesk::central
