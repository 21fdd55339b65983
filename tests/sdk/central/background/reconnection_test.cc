// The reconnection throttle, the reconnection's reports, the reachability test and the connection
// check, on a manager in virtual time.
#include <gtest/gtest.h>

#include "tests/sdk/central/background/background_fixture.h"

namespace vesk::central::testing {
namespace {

using platform::NetworkStatus;

constexpr const char* kProbeHost = "www.example.com";

class ReconnectionTest : public BackgroundTest {
protected:
    // Connected; the connection check runs only when a test advances past `check` seconds.
    void startConnectedWithCheckEvery(double check) {
        makeManager();
        LinkIntervals intervals;
        intervals.connectionCheck = check;
        background().setIntervals(intervals);
        manager_->startLocationUpdates();
        runtime_.runUntilIdle();
        authenticate();
    }
};

// The throttle driven by hand on a manager that was never started, so that no request tick or
// connection report calls it too.
TEST_F(ReconnectionTest, TheThrottleReconnectsAtOnceThenCountsThenDecidesAgain) {
    makeManager();
    runtime_.advance(20.0);

    background().shouldAttemptToReconnect();
    ASSERT_EQ(transports_.size(), 1u) << "the first attempt is made at once";
    EXPECT_TRUE(fields().attemptedToReconnect);
    // The next calls only count, also the ninth while the last attempt is recent.
    for (int i = 1; i <= 9; ++i) background().shouldAttemptToReconnect();
    EXPECT_EQ(fields().numAttemptedToReconnect, 9);
    EXPECT_EQ(transports_.size(), 1u);

    // 11 s later, with the stream restarted only 5 s ago: it waits.
    runtime_.advance(11.0);
    fields().lastRessurectStartTime.set(runtime_.clock().now() - 5.0);
    background().shouldAttemptToReconnect();
    EXPECT_EQ(transports_.size(), 1u);
    EXPECT_EQ(*fields().lastAttemptToConnect.get(), runtime_.clock().now());

    // 11 s on, the restart is old enough: another reconnection.
    runtime_.advance(11.0);
    background().shouldAttemptToReconnect();
    EXPECT_EQ(transports_.size(), 2u);
    EXPECT_TRUE(fields().attemptedToReconnect) << "the reconnection is this round's attempt";
    EXPECT_EQ(fields().numAttemptedToReconnect, 11) << "only a ready link resets the count";
    // Its link fails at once: the next calls count, they do not restart the stream again.
    fields().isAttemptingToReconnect = false;
    for (int i = 0; i < 5; ++i) background().shouldAttemptToReconnect();
    EXPECT_EQ(transports_.size(), 2u);

    background().shouldStopAttemptToReconnect();
    EXPECT_EQ(fields().numAttemptedToReconnect, 0);
    EXPECT_FALSE(fields().attemptedToReconnect);
}

// A cloud that opens the link and never gives its verdict: the opening ends at the session's
// deadline as a lost link, and the manager opens another, as after any loss.
TEST_F(ReconnectionTest, AnOpeningThatGetsNoVerdictIsTriedAgain) {
    makeManager();
    manager_->startLocationUpdates();
    runtime_.runUntilIdle();
    ASSERT_EQ(transports_.size(), 1u);
    transport().state = cloud::KQReadyState::OPEN;
    session()->transportDidOpen(transport());
    runtime_.runUntilIdle();
    ASSERT_FALSE(transport().sentOf("ping").empty());
    runtime_.advance(cloud::VeskWebSocketManager::kAuthenticationTimeoutSeconds - 1.0);
    EXPECT_EQ(transports_.size(), 1u);
    EXPECT_EQ(transport().closes, 0);
    runtime_.advance(2.0);
    EXPECT_GE(transports_.front()->closes, 1);
    ASSERT_EQ(transports_.size(), 2u) << "no new opening";
    EXPECT_EQ(transport().opens, 1);
    EXPECT_FALSE(manager_->getConnectionStatus());
}

// The first attempt of a loss asks whether dead reckoning can take over; the calls that only
// count do not ask again, and the first attempt after a reset asks anew.
TEST_F(ReconnectionTest, TheFirstAttemptAsksWhetherDeadReckoningCanStart) {
    keepAllLogs();
    makeManager();
    fields().didGetMap = true;
    fields().numMessageSentWithNoResponseCounter = 3;
    fields().isLastKnownLocationResponseNeeded = true;
    const std::string warning =
        "Dead Reckoning is disabled. Attempting reconnect if applicable: Attempting to reconnect";

    struct Case {
        const char* name;
        bool deadReckoning;
        bool expectMode;
        std::size_t expectWarnings;  // in total so far
    };
    const Case cases[] = {
        {"dead reckoning on: the mode starts", true, true, 0},
        {"dead reckoning off: the reason is logged", false, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A loss of its own: the throttle reset and no attempt under way.
        background().shouldStopAttemptToReconnect();
        fields().isAttemptingToReconnect = false;
        fields().isDeadReckoning = false;
        fields().shouldUseDeadReckoning = c.deadReckoning;

        background().shouldAttemptToReconnect();
        EXPECT_TRUE(fields().attemptedToReconnect);
        EXPECT_EQ(fields().isDeadReckoning.load(), c.expectMode);
        EXPECT_EQ(loggedCount("WARN", warning), c.expectWarnings);

        fields().isDeadReckoning = false;
        for (int i = 0; i < 3; ++i) background().shouldAttemptToReconnect();
        EXPECT_FALSE(fields().isDeadReckoning);
        EXPECT_EQ(loggedCount("WARN", warning), c.expectWarnings);
    }
}

// A cloud that refuses every connection: every request tick asks the throttle, and every failed
// opening is reported, yet the link is reopened once at the loss and then at most once every
// 11 s, one restart of the stream per decision.
TEST_F(ReconnectionTest, ADeadCloudIsRetriedAtTheThrottlesPace) {
    startConnectedWithCheckEvery(30.0);
    closeLink();
    std::vector<double> opened;
    std::size_t seen = transports_.size();
    for (int step = 0; step < 600; ++step) {
        runtime_.advance(0.1);
        while (transports_.size() != seen) {
            // Each new link fails to open, as against a cloud that is down.
            auto& t = *transports_[seen++];
            opened.push_back(runtime_.elapsed());
            if (auto s = session()) {
                t.state = cloud::KQReadyState::CLOSED;
                s->transportDidFail(
                    t, cloud::KQWebSocketError{"system", 111, "Connection refused", {}});
            }
        }
    }
    ASSERT_GE(opened.size(), 3u);
    EXPECT_LE(opened.size(), 7u);
    for (std::size_t i = 1; i < opened.size(); ++i) {
        EXPECT_GE(opened[i] - opened[i - 1], 10.9) << "reopening " << i;
    }
}

// The end of a rest in the background opens the link; when that fails, the connection check
// retries it through the throttle, while the app stays in the background.
TEST_F(ReconnectionTest, ALinkThatFailsToOpenAfterARestIsRetriedInTheBackground) {
    startConnectedWithCheckEvery(30.0);
    manager_->backgroundAppSetting(true);
    setAppState(2);
    runtime_.advance(1.0);
    ASSERT_EQ(state(), VeskCentralManagerBackgroundStateSending);
    process().sendInBackgroundCounterInSeconds = 60;
    runtime_.advance(1.0);
    ASSERT_EQ(state(), VeskCentralManagerBackgroundStateResting);
    const std::size_t links = transports_.size();
    runtime_.advance(601.0);
    ASSERT_EQ(state(), VeskCentralManagerBackgroundStateTransitionState);
    ASSERT_EQ(transports_.size(), links + 1);

    // The opening fails: the machine waits in the transition state, and the link is retried
    // within one period of the connection check.
    transport().state = cloud::KQReadyState::CLOSED;
    session()->transportDidFail(transport(),
                                cloud::KQWebSocketError{"system", 111, "Connection refused", {}});
    runtime_.runUntilIdle();
    EXPECT_EQ(state(), VeskCentralManagerBackgroundStateTransitionState);
    runtime_.advance(31.0);
    ASSERT_EQ(transports_.size(), links + 2) << "the link is retried in the background";
    authenticate();
    EXPECT_EQ(state(), VeskCentralManagerBackgroundStateSending);
    EXPECT_TRUE(manager_->getConnectionStatus());

    // Sending again; once the next rest begins, nothing reopens the link until it ends.
    process().sendInBackgroundCounterInSeconds = 60;
    runtime_.advance(1.0);
    ASSERT_EQ(state(), VeskCentralManagerBackgroundStateResting);
    runtime_.advance(300.0);
    EXPECT_EQ(transports_.size(), links + 2);
}

TEST_F(ReconnectionTest, RestingInTheBackgroundOnlyAFailedConnectionReconnects) {
    makeManager();
    setAppState(2);
    process().veskCentralManagerBackgroundState = VeskCentralManagerBackgroundStateResting;
    background().shouldAttemptToReconnect();
    EXPECT_TRUE(transports_.empty());
    EXPECT_FALSE(fields().attemptedToReconnect);

    process().hasFailedConnection = true;
    background().shouldAttemptToReconnect();
    EXPECT_EQ(transports_.size(), 1u);
    EXPECT_FALSE(process().hasFailedConnection);
}

TEST_F(ReconnectionTest, AnUnreachableProbeHostLeavesAHealthyLinkAlone) {
    startConnectedWithCheckEvery(30.0);
    delegate_->clear();
    const std::size_t links = transports_.size();

    network_->setHostStatus(kProbeHost, NetworkStatus::NotReachable);
    EXPECT_FALSE(background().IsPublicIPReachable());
    EXPECT_TRUE(manager_->getConnectionStatus());
    runtime_.advance(31.0);
    network_->setHostStatus(kProbeHost, NetworkStatus::ReachableViaWiFi);
    runtime_.advance(61.0);

    EXPECT_TRUE(manager_->getConnectionStatus());
    EXPECT_EQ(transports_.size(), links) << "a healthy link is not restarted";
    EXPECT_TRUE(delegate_->callsStarting("didConnect:").empty());
    EXPECT_TRUE(delegate_->callsStarting("code:Disconnected").empty());
    EXPECT_EQ(loggedCount("ALARM", "Internet connection went down."), 1u);
    EXPECT_EQ(loggedCount("ALARM CLEAR", "Connection is back up"), 1u);
}

TEST_F(ReconnectionTest, ANetworkOutageIsReportedOnceAndTheLinkComesBackWithIt) {
    startConnectedWithCheckEvery(30.0);
    delegate_->clear();
    network_->setStatus(NetworkStatus::NotReachable);
    closeLink();
    // A minute without a network: no restart, the app told there is no data connection, the
    // alarm logged once.
    const std::size_t links = transports_.size();
    runtime_.advance(60.0);
    EXPECT_EQ(transports_.size(), links);
    EXPECT_FALSE(delegate_->callsStarting("error:4:").empty());
    EXPECT_FALSE(delegate_->callsStarting("code:Network is not reachable:4").empty());
    EXPECT_EQ(loggedCount("ALARM", "Internet connection went down."), 1u);

    network_->setStatus(NetworkStatus::ReachableViaWiFi);
    runtime_.advance(30.0);
    ASSERT_GT(transports_.size(), links) << "the link is reopened once the network is back";
    authenticate();
    // Once authenticated the SDK log goes up with the connection statistics, so the alarms are
    // no longer in the store; the app hears of the link coming back instead.
    EXPECT_TRUE(manager_->getConnectionStatus());
    EXPECT_FALSE(delegate_->callsStarting("didConnect:").empty());
}

TEST_F(ReconnectionTest, AStoppedManagerIsNotReconnected) {
    startConnectedWithCheckEvery(30.0);
    manager_->stopLocationUpdates();
    const std::size_t links = transports_.size();
    EXPECT_FALSE(background().IsPublicIPReachable());
    runtime_.advance(120.0);
    EXPECT_EQ(transports_.size(), links);
}

TEST_F(ReconnectionTest, TheUdpReportNamesWhatIsMissing) {
    keepAllLogs();
    makeManager();
    fields().shouldUseUDP = true;
    background().checkUDP();
    EXPECT_EQ(
        loggedCount("INFO", "UDP: UDP should be enabled but UDP setup msg cannot be received"), 1u);
    EXPECT_EQ(loggedCount("INFO", "UDP: UDP should be enabled but UDP test msg cannot be received"),
              1u);
    fields().isUDPSetup = true;
    fields().isUsingUDP = true;
    clearLogs();
    background().checkUDP();
    EXPECT_TRUE(logged("INFO").empty());
}

}  // namespace
}  // namespace vesk::central::testing
