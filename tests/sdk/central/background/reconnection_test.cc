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

TEST_F(ReconnectionTest, TheThrottleReconnectsAtOnceThenCountsThenDecidesAgain) {
    startConnectedWithCheckEvery(100000.0);
    closeLink();
    ASSERT_FALSE(manager_->getConnectionStatus());
    runtime_.advance(20.0);
    const std::size_t links = transports_.size();

    background().shouldAttemptToReconnect();
    EXPECT_EQ(transports_.size(), links + 1) << "the first attempt is made at once";
    EXPECT_TRUE(fields().attemptedToReconnect);
    // The next calls only count, also the ninth while the last attempt is recent.
    for (int i = 1; i <= 9; ++i) background().shouldAttemptToReconnect();
    EXPECT_EQ(fields().numAttemptedToReconnect, 9);
    EXPECT_EQ(transports_.size(), links + 1);

    // 11 s later, with the stream restarted only 5 s ago: it waits, and the wait counts as an
    // attempt.
    runtime_.advance(11.0);
    fields().lastRessurectStartTime.set(runtime_.clock().now() - 5.0);
    background().shouldAttemptToReconnect();
    EXPECT_EQ(transports_.size(), links + 1);
    EXPECT_EQ(*fields().lastAttemptToConnect.get(), runtime_.clock().now());

    // 11 s on, the restart is old enough: another reconnection.
    runtime_.advance(11.0);
    background().shouldAttemptToReconnect();
    EXPECT_EQ(transports_.size(), links + 2);
    EXPECT_FALSE(fields().attemptedToReconnect);
    EXPECT_EQ(fields().numAttemptedToReconnect, 11) << "only a ready link resets the count";

    background().shouldStopAttemptToReconnect();
    EXPECT_EQ(fields().numAttemptedToReconnect, 0);
    EXPECT_FALSE(fields().attemptedToReconnect);
}

TEST_F(ReconnectionTest, RestingInTheBackgroundOnlyAFailedConnectionReconnects) {
    startConnectedWithCheckEvery(100000.0);
    closeLink();
    setAppState(2);
    process().veskCentralManagerBackgroundState = VeskCentralManagerBackgroundStateResting;
    const std::size_t links = transports_.size();
    background().shouldAttemptToReconnect();
    EXPECT_EQ(transports_.size(), links);
    EXPECT_FALSE(fields().attemptedToReconnect);

    process().hasFailedConnection = true;
    background().shouldAttemptToReconnect();
    EXPECT_EQ(transports_.size(), links + 1);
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
    closeLink();
    delegate_->clear();
    network_->setStatus(NetworkStatus::NotReachable);
    // Two reconnections while the network is down: no restart, the app told each time, the
    // alarm once.
    const std::size_t links = transports_.size();
    background().reconnectConnection();
    background().reconnectConnection();
    EXPECT_EQ(transports_.size(), links);
    EXPECT_EQ(delegate_->callsStarting("error:4:").size(), 2u);
    EXPECT_EQ(delegate_->callsStarting("code:Network is not reachable:4").size(), 2u);
    EXPECT_EQ(loggedCount("ALARM", "Internet connection went down."), 1u);

    // The connection checks while the network is down do not reconnect.
    runtime_.advance(61.0);
    EXPECT_EQ(transports_.size(), links);

    network_->setStatus(NetworkStatus::ReachableViaWiFi);
    runtime_.advance(30.0);
    ASSERT_EQ(transports_.size(), links + 1) << "the next connection check reconnects";
    authenticate();
    EXPECT_TRUE(manager_->getConnectionStatus());
    EXPECT_EQ(loggedCount("ALARM", "Internet connection went down."), 1u);
    EXPECT_EQ(loggedCount("ALARM CLEAR", "Connection is back up") +
                  loggedCount("ALARM CLEAR", "Connection is back up."),
              1u);
}

TEST_F(ReconnectionTest, AStoppedManagerIsNotReconnected) {
    startConnectedWithCheckEvery(30.0);
    fields().isRunning = false;
    closeLink();
    const std::size_t links = transports_.size();
    EXPECT_FALSE(background().IsPublicIPReachable());
    runtime_.advance(61.0);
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
