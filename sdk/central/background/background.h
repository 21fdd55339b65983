// Background: the background send-and-rest machine, the background-time monitor, the health wait,
// the 30 s connection check, reachability and the throttled reconnection.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/network/reachability.h"
#include "sdk/central/background/link_intervals.h"
#include "sdk/central/response/health_check.h"

namespace vesk::cloud {
class VeskWebSocketManager;
}

namespace vesk::central {

class CentralManager;

class Background {
public:
    explicit Background(CentralManager& manager) : m_(manager) {}
    ~Background();
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    // ---- App modes and information (public operations) ----
    void backgroundAppSetting(bool on);
    void wakeUpAppSetting(bool on);
    void updateSettings();
    void setAppInfoWithNameAndVersion(const std::string& name, const std::string& version);

    // ---- Background send and rest ----
    // The send-and-rest machine's tick: once a second from the app-state tick while the app is in
    // the background and works there.
    void batteryOptimizationCheck();
    // Whether a start of location updates in the background should open the link now.
    bool determineShouldStart();
    // Moves to the transition state and opens the link unless it is held for up.
    void transitionState();
    // The last seconds of background time: a brief send.
    void sendForBriefMoment();
    void extendBackgroundRunningTime();
    void requestBackgroundTaskExtension();
    void removeBackgroundTaskExtension();
    // Updates the manager's own app state (veskCentralManagerAppState) from the app's.
    void checkAppState();
    // One tick of the background-time monitor (on a global queue).
    void backgroundTimeTick();

    // ---- Link health ----
    // The wait for the answer to the health ping of `token` (HealthCheck): its verdict asks
    // healthCheck().wasAnswered(token) and ends the check with healthCheck().finish(token).
    void waitForSometimeForHealthResponse(HealthCheck::Token token);
    void startPeriodicallyCheckConnection();
    void stopPeriodicallyCheckConnection();

    // ---- Reconnection ----
    void shouldAttemptToReconnect();
    // Called by every request tick that finds the link ready: the reconnection throttle is reset.
    void shouldStopAttemptToReconnect();
    void reconnectConnection();
    void restartImmediately();

    // ---- Reachability ----
    // Whether to treat the network as reachable, by `monitor` and the internet monitor; logs and
    // arms the down and clear alarms.
    bool checkInterfaceWithReachability(const std::shared_ptr<platform::Reachability>& monitor);
    bool IsPublicIPReachable();
    // The internet monitor's change report.
    void reachabilityChanged();
    // Reports a UDP channel that should be in use and is not (every request tick with the link
    // ready).
    void checkUDP();

    // Periods and thresholds (tests shorten them before the first start).
    const LinkIntervals& intervals() const { return intervals_; }
    void setIntervals(const LinkIntervals& intervals) { intervals_ = intervals; }

private:
    void holdBackgroundTask(const std::string& name);
    void connectionCheckTick();
    // A health-check ping and the wait for its answer, unless a check is pending already.
    void healthCheckNow();
    void healthWaitTick(HealthCheck::Token token);
    void rest(bool fromNow);
    bool appActive() const;
    // The app is in the background and the send-and-rest machine waits for its link to open
    // (the transition state); ...FailedToOpen: and no connection attempt is under way.
    bool waitingForBackgroundLink() const;
    bool backgroundLinkFailedToOpen() const;
    double restClockAge() const;
    void tellAppMessage(const std::string& text);
    // The status of a monitor; a platform that gives no monitor is taken as reachable, so that
    // the link's own attempts decide.
    static platform::NetworkStatus statusOf(const std::shared_ptr<platform::Reachability>& monitor);

    CentralManager& m_;
    LinkIntervals intervals_;
    // The running health wait: its ping, the session the ping went through, ticks left.
    std::mutex healthWaitMutex_;
    HealthCheck::Token healthWaitToken_ = 0;
    std::weak_ptr<cloud::VeskWebSocketManager> healthWaitSession_;
    int healthWaitCountdown_ = 0;
};

}  // namespace vesk::central
