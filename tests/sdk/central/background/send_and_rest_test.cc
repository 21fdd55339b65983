// Background send and rest on a manager in virtual time: the cycle, the brief send, background
// tasks and the monitor, the start decision with the stored rest clock, the app modes.
#include <gtest/gtest.h>

#include "sdk/central/background/rest_clock.h"
#include "sdk/central/background/time_monitor.h"
#include "tests/sdk/central/background/background_fixture.h"

namespace vesk::central::testing {
namespace {

constexpr std::int64_t kSending = VeskCentralManagerBackgroundStateSending;
constexpr std::int64_t kResting = VeskCentralManagerBackgroundStateResting;
constexpr std::int64_t kTransition = VeskCentralManagerBackgroundStateTransitionState;

class SendAndRestTest : public BackgroundTest {
protected:
    // Connected, working in the background, and the first background tick done.
    void startSendingInBackground() {
        startConnected();
        manager_->backgroundAppSetting(true);
        setAppState(2);
        runtime_.advance(1.0);
    }
    bool scanning() { return impl().beaconManagerInstance()->isActive(); }
};

TEST_F(SendAndRestTest, SendsForTheSendPeriodRestsThenReopensTheLink) {
    startSendingInBackground();
    EXPECT_EQ(state(), kSending);
    EXPECT_EQ(process().backgroundComment.get(), "regular-send");
    EXPECT_NE(fields().bgTaskID, 0u);
    EXPECT_EQ(platform::Application::shared().openBackgroundTasks(), 1u);
    EXPECT_TRUE(BackgroundTimeMonitor::isRunning());

    // 59 requests: still sending; the 60th ends the one-minute period.
    process().sendInBackgroundCounterInSeconds = 59;
    runtime_.advance(1.0);
    EXPECT_EQ(state(), kSending);
    process().sendInBackgroundCounterInSeconds = 60;
    runtime_.advance(1.0);
    EXPECT_EQ(state(), kResting);
    EXPECT_EQ(process().sendInBackgroundCounterInSeconds, 0);
    EXPECT_FALSE(manager_->getConnectionStatus());
    EXPECT_FALSE(session());
    EXPECT_FALSE(fields().isServiceStarted);
    EXPECT_FALSE(scanning());
    // The rest clock is stored, and the process holds what was stored.
    EXPECT_NEAR(RestClock::load(), clock2001(), 1e-3);
    EXPECT_EQ(process().lastRestStartTime.load(), RestClock::load());

    // Ten minutes of rest: nothing reopens the link, not even the connection check.
    const std::size_t links = transports_.size();
    runtime_.advance(599.0);
    EXPECT_EQ(state(), kResting);
    EXPECT_EQ(transports_.size(), links);
    runtime_.advance(2.0);
    EXPECT_EQ(state(), kTransition);
    ASSERT_EQ(transports_.size(), links + 1);
    authenticate();
    EXPECT_EQ(state(), kSending);
    EXPECT_TRUE(manager_->getConnectionStatus());
}

TEST_F(SendAndRestTest, ABriefSendFromRestRestsAgainOnTheEarlierClock) {
    startSendingInBackground();
    process().sendInBackgroundCounterInSeconds = 60;
    runtime_.advance(1.0);
    ASSERT_EQ(state(), kResting);
    const double restClock = RestClock::load();
    const std::size_t links = transports_.size();

    // 39 s of background time left: the monitor's next look asks for a brief send.
    runtime_.advance(30.0);
    platform::Application::shared().setBackgroundTimeRemaining(39.0);
    runtime_.advance(2.0);
    EXPECT_TRUE(process().hasRequestedExtension);
    EXPECT_EQ(process().backgroundComment.get(), "brief-send");
    EXPECT_EQ(state(), kTransition);
    ASSERT_EQ(transports_.size(), links + 1);
    authenticate();
    EXPECT_EQ(state(), kSending);
    platform::Application::shared().setBackgroundTimeRemaining(100000.0);

    // Four requests are part of the brief send; the fifth ends it.
    process().sendInBackgroundCounterInSeconds = 4;
    runtime_.advance(1.0);
    EXPECT_EQ(state(), kSending);
    process().sendInBackgroundCounterInSeconds = 5;
    runtime_.advance(1.0);
    EXPECT_EQ(state(), kResting);
    EXPECT_FALSE(process().hasRequestedExtension);
    EXPECT_EQ(RestClock::load(), restClock);
    EXPECT_FALSE(session());
}

TEST_F(SendAndRestTest, ABriefSendEndsWhenTheAppBecomesActive) {
    startSendingInBackground();
    platform::Application::shared().setState(platform::AppState::Background);
    process().sendInBackgroundCounterInSeconds = 60;
    runtime_.advance(1.0);
    ASSERT_EQ(state(), kResting);
    platform::Application::shared().setBackgroundTimeRemaining(39.0);
    runtime_.advance(2.0);
    ASSERT_TRUE(process().hasRequestedExtension);
    authenticate();
    ASSERT_EQ(state(), kSending);

    // The user opens the app during the brief send.
    platform::Application::shared().setBackgroundTimeRemaining(100000.0);
    platform::Application::shared().setState(platform::AppState::Active);
    runtime_.advance(1.0);
    EXPECT_FALSE(process().hasRequestedExtension);
    // The next background period sends for the configured minute, not five requests.
    platform::Application::shared().setState(platform::AppState::Background);
    runtime_.advance(1.0);
    ASSERT_EQ(state(), kSending);
    process().sendInBackgroundCounterInSeconds = 5;
    runtime_.advance(1.0);
    EXPECT_EQ(state(), kSending);
}

TEST_F(SendAndRestTest, ABriefSendWhileActiveDoesNothing) {
    startConnected();
    background().sendForBriefMoment();
    EXPECT_FALSE(process().hasRequestedExtension);
    EXPECT_NE(state(), kTransition);
}

TEST_F(SendAndRestTest, OneMonitorForTheProcessEndingInTheForegroundAndOnStop) {
    startSendingInBackground();
    const std::size_t timers = runtime_.pendingTasks();
    // Expired tasks are replaced at the next tick; a monitor per task would add a timer each time.
    for (int i = 0; i < 4; ++i) {
        platform::Application::shared().expireBackgroundTasks();
        EXPECT_EQ(fields().bgTaskID, 0u);
        runtime_.advance(1.0);
        EXPECT_NE(fields().bgTaskID, 0u);
    }
    background().requestBackgroundTaskExtension();
    runtime_.advance(1.0);
    EXPECT_EQ(runtime_.pendingTasks(), timers);
    EXPECT_EQ(process().backgroundTimeRemaining, 100000);

    setAppState(0);
    runtime_.advance(2.0);
    EXPECT_FALSE(BackgroundTimeMonitor::isRunning());
    EXPECT_EQ(process().backgroundTimeRemaining, -1);
    EXPECT_EQ(runtime_.pendingTasks(), timers - 1);

    setAppState(2);
    runtime_.advance(2.0);
    EXPECT_TRUE(BackgroundTimeMonitor::isRunning());
    manager_->stopLocationUpdates();
    EXPECT_FALSE(BackgroundTimeMonitor::isRunning());
    EXPECT_EQ(platform::Application::shared().openBackgroundTasks(), 0u);
    EXPECT_EQ(fields().bgTaskID, 0u);
}

// 105 s of background time left: one health ping through the link and the wait for its answer.
// Without an answer the link is marked down; in the background that alone reconnects nothing.
TEST_F(SendAndRestTest, TheMonitorPingsTheCloudWhen105SecondsAreLeft) {
    for (const bool answered : {true, false}) {
        SCOPED_TRACE(answered ? "answered" : "not answered");
        startSendingInBackground();
        const auto pings = [this] { return transport().sentOf("health").size(); };
        platform::Application::shared().setBackgroundTimeRemaining(106.0);
        runtime_.advance(2.0);
        ASSERT_EQ(pings(), 0u);
        const std::size_t links = transports_.size();

        platform::Application::shared().setBackgroundTimeRemaining(105.0);
        runtime_.advance(2.0);
        ASSERT_EQ(pings(), 1u);
        EXPECT_EQ(process().backgroundTimeRemaining, 105);
        EXPECT_TRUE(fields().healthResponseTimer.get());
        if (answered) deliver(*session(), transport(), "pong", 0, "Health Check Ping");
        platform::Application::shared().setBackgroundTimeRemaining(104.0);
        runtime_.advance(11.0);

        EXPECT_EQ(pings(), 1u) << "one ping at 105 s, none after";
        EXPECT_FALSE(fields().healthResponseTimer.get());
        EXPECT_EQ(fields().isConnected.load(), answered);
        EXPECT_EQ(fields().reconnectReason.get(), answered ? "" : "Health check ping failed");
        EXPECT_EQ(transports_.size(), links);

        manager_.reset();
        runtime_.runUntilIdle();
        setAppState(0);
        process().reset();
        platform::Application::shared().setBackgroundTimeRemaining(100000.0);
    }
}

TEST_F(SendAndRestTest, TheMonitorGoesWithItsManager) {
    startSendingInBackground();
    ASSERT_TRUE(BackgroundTimeMonitor::isRunning());
    manager_.reset();
    EXPECT_FALSE(BackgroundTimeMonitor::isRunning());
    runtime_.advance(3.0);
}

struct StoredRestCase {
    const char* what;
    std::optional<double> restStartedAgo;  // none: nothing stored
    bool start;
};

TEST_F(SendAndRestTest, TheStartDecisionUsesTheStoredClockAndTheConfiguredRest) {
    // A rest of two minutes; the clock was stored by an earlier launch of the app.
    const StoredRestCase cases[] = {
        {"rest under way", 100.0, false},
        {"rest over (sooner than a fixed five minutes)", 150.0, true},
        {"no clock stored", std::nullopt, true},
    };
    makeManager();
    manager_->setSentTimeInBackgroundInMinsRestTimeInBackgroundInMins(1.0, 2.0);
    setAppState(2);
    for (const auto& c : cases) {
        process().reset();
        process().veskCentralManagerBackgroundState = kResting;
        if (c.restStartedAgo) {
            RestClock::store(clock2001() - *c.restStartedAgo);
        } else {
            defaults_->remove(RestClock::kKey);
        }
        EXPECT_EQ(background().determineShouldStart(), c.start) << c.what;
        EXPECT_EQ(state(), c.start ? kSending : kResting) << c.what;
        if (c.start) {
            EXPECT_NEAR(RestClock::load(), clock2001(), 1e-3) << c.what;
        }
    }
}

TEST_F(SendAndRestTest, TheManagersOwnAppStateIsJustBackOnceAfterTheBackground) {
    makeManager();
    background().checkAppState();
    EXPECT_EQ(fields().veskCentralManagerAppState, 0u);
    setAppState(2);
    background().checkAppState();
    EXPECT_EQ(fields().veskCentralManagerAppState, 1u);
    setAppState(0);
    background().checkAppState();
    EXPECT_EQ(fields().veskCentralManagerAppState, 2u);
    EXPECT_TRUE(fields().isMovingBackToForeground);
    background().checkAppState();
    EXPECT_EQ(fields().veskCentralManagerAppState, 0u);
}

TEST_F(SendAndRestTest, AppModesSetTheAppTypeAndRenewTheScanner) {
    startConnected();
    const auto scanner = impl().beaconManagerInstance();
    manager_->backgroundAppSetting(true);
    EXPECT_EQ(fields().veskCentralManagerAppType, 1u);
    manager_->wakeUpAppSetting(true);
    EXPECT_EQ(fields().veskCentralManagerAppType, 2u);
    EXPECT_TRUE(fields().shouldWorkInBackground);
    // The services run, so the scanner is made again with the new mode, and runs.
    EXPECT_NE(impl().beaconManagerInstance(), scanner);
    EXPECT_TRUE(scanning());
    manager_->backgroundAppSetting(false);
    EXPECT_EQ(fields().veskCentralManagerAppType, 2u);
}

TEST_F(SendAndRestTest, ASettingsChangeStopsAndTheLinkIsReopened) {
    startConnected();
    const std::size_t links = transports_.size();
    manager_->updateSettings();
    EXPECT_FALSE(manager_->getConnectionStatus());
    EXPECT_TRUE(manager_->isRunning());
    runtime_.advance(30.0);
    ASSERT_GT(transports_.size(), links);
    authenticate();
    EXPECT_TRUE(manager_->getConnectionStatus());
}

}  // namespace
}  // namespace vesk::central::testing
