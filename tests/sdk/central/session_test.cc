// Start and stop of location updates, the cloud link's reports, services and timers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/network/udp_socket.h"
#include "platform/text/bounded_text.h"
#include "sdk/central/core/sensing_defaults.h"
#include "sdk/central/session/access_point_page.h"
#include "sdk/cloud/udp/vsk_udp_manager.h"
#include "sdk/sensing/location_manager.h"
#include "sdk/services/daily_logs/file_manager.h"
#include "sdk/services/diagnostics/diagnostics_manager.h"
#include "sdk/services/identity/device_info_storage.h"
#include "tests/sdk/central/central_harness.h"

namespace vesk::central::testing {
namespace {

// Fixture for the session tests. Its helpers start a manager, drain the queue and authenticate.
// They also read whether the beacon manager is active, which the tests treat as the sign that the
// services run. A third helper writes the stored app-state value that the app-state check goes by.
class CentralSessionTest : public CentralTest {
protected:
    // The order matters: a start only makes the transport, and the transport is opened by queued
    // work (opens is 1 only after runUntilIdle in the first test). So the queue is drained before
    // authenticate, which talks to that session.
    void startConnected() {
        makeManager();
        manager_->startLocationUpdates();
        runtime_.runUntilIdle();
        authenticate();
    }
    bool scanning() { return impl().beaconManagerInstance()->isActive(); }
    // The stored value reads 2 once the app enters the background and 0 once it is active again,
    // as the app-state test checks. Writing 2 here makes a start see a background app.
    void setStoredAppState(std::int64_t state) { defaults_->set("vesk_sdk_app_state", state); }
};

// A single start from scratch resets the engine, makes one link, reports "Connecting..." at once
// and, after the queue runs, opens the link and starts the services before authentication.
TEST_F(CentralSessionTest, AStartWhileActiveResetsTheEngineConnectsAndStartsTheServices) {
    makeManager();
    manager_->startLocationUpdates();
    // Only the engine reset is called at start. The transport already exists at this point but is
    // opened only by the queued work drained below.
    EXPECT_EQ(engine_->calls, std::vector<std::string>{"InitializeDR"});
    ASSERT_EQ(transports_.size(), 1u);
    EXPECT_TRUE(manager_->isRunning());
    EXPECT_EQ(manager_->getResponseString(), "Reconnecting...");
    EXPECT_TRUE(CentralManager::process().isTryingToConnectToWebSocket);
    // Each code line carries the message and a number after the last colon, here 0 for connecting.
    // Later steps use 2 for connected, 3 for downloading client information and 5 for a failed
    // connection.
    EXPECT_EQ(delegate_->callsStarting("code:"), std::vector<std::string>{"code:Connecting...:0"});
    runtime_.runUntilIdle();
    EXPECT_EQ(transport().opens, 1);
    // The app-state check's first tick starts the services before the link is up.
    EXPECT_TRUE(fields().isServiceStarted);
    EXPECT_TRUE(scanning());
    EXPECT_TRUE(manager_->getLocationManagerInstance()->isLocationServiceStarted());
    EXPECT_GT(motionSensors_->runningStreams(), 0);
    EXPECT_EQ(accessPointHosts_.size(), 1u);

    authenticate();
    EXPECT_TRUE(manager_->getConnectionStatus());
    EXPECT_FALSE(CentralManager::process().isTryingToConnectToWebSocket);
    // websocketCounter counts connection reports: 1 after authentication. An answered health ping
    // raises it to 2 in a later test, and a stop sets it back to 0.
    EXPECT_EQ(fields().websocketCounter, 1);
    // The connection's own line, then the client-information query's.
    EXPECT_EQ(delegate_->callsStarting("code:Connected"),
              std::vector<std::string>{"code:Connected:2"});
    EXPECT_EQ(delegate_->callsStarting("code:").back(), "code:Downloading client information:3");
    EXPECT_EQ(delegate_->callsStarting("didConnect:"), std::vector<std::string>{"didConnect:YES"});
    EXPECT_EQ(delegate_->callsStarting("log:State Change").back(), "log:State Change: Reconnected");
    EXPECT_TRUE(impl().diagnosticsManager()->isSocketStillUp());

    // The request timer ticks once a second.
    const std::int64_t before = manager_->counter();
    // Worked example: with counter N before, three simulated seconds give N+3, one tick per
    // second. A second timer would show N+6.
    runtime_.advance(3.0);
    EXPECT_EQ(manager_->counter(), before + 3);
    EXPECT_TRUE(fields().isSendingLocationRequests);
}

// Stored state 2 (background) together with a connection attempt already outstanding makes the
// start skip the engine and the link. It leaves only the keep-alive timer and the app-state
// observer in place, and the manager does not count as running.
TEST_F(CentralSessionTest, AStartInTheBackgroundWithAnAttemptOutstandingOnlyObservesAndKeepsAlive) {
    makeManager();
    setStoredAppState(2);
    // process() is state shared by every manager in the process. Setting the flag here stands for
    // an attempt begun elsewhere, and the loop test resets it between passes.
    CentralManager::process().isTryingToConnectToWebSocket = true;
    manager_->startLocationUpdates();
    runtime_.runUntilIdle();
    EXPECT_TRUE(transports_.empty());
    EXPECT_TRUE(engine_->calls.empty());
    EXPECT_FALSE(manager_->isRunning());
    EXPECT_TRUE(fields().keepAliveTimer.get());
    EXPECT_TRUE(fields().appStateObserver.get());
}

// The call passes true, yet nothing has authenticated. The report follows the link's own state, so
// the lost-connection path runs: status false, "Connection Down", didConnect:NO and code 5.
TEST_F(CentralSessionTest, TheLinksOwnFlagDecidesAConnectionReport) {
    makeManager();
    manager_->startLocationUpdates();
    runtime_.runUntilIdle();
    // The session says "connected" but has not authenticated: the lost-connection steps run.
    impl().webSocketIsConnected(*session(), true);
    EXPECT_FALSE(manager_->getConnectionStatus());
    EXPECT_EQ(manager_->getResponseString(), "Connection Down");
    EXPECT_EQ(delegate_->callsStarting("didConnect:"), std::vector<std::string>{"didConnect:NO"});
    EXPECT_EQ(delegate_->callsStarting("code:").back(), "code:Connection cannot be established:5");
}

// An answered health ping counts as a fresh connection report: the counter goes from 1 to 2. With
// UDP wanted, the report clears isUsingUDP, which is set by hand here to show the clearing, and
// sends one new udpSetup request.
TEST_F(CentralSessionTest, AnAnsweredHealthPingIsAnotherConnectionReport) {
    startConnected();
    manager_->setShouldUseUDP(true);
    fields().isUsingUDP = true;
    session()->sendHealthCheckPing();
    deliver(*session(), transport(), "pong", 0, "Health Check Ping");
    EXPECT_EQ(fields().websocketCounter, 2);
    EXPECT_FALSE(fields().isUsingUDP);
    EXPECT_EQ(transport().sentOf("udpSetup").size(), 1u);
    EXPECT_EQ(delegate_->callsStarting("code:Reconnected"),
              std::vector<std::string>{"code:Reconnected:2"});
}

// A stop tears the session down at once. A later start then makes a second transport and a new
// session, and a late close from the first session must not disturb the second one.
TEST_F(CentralSessionTest, AStopWhileConnectedMarksTheLinkDownAtOnceAndASecondStartConnects) {
    startConnected();
    const auto firstSession = session();
    FakeTransport& firstTransport = transport();
    manager_->stopLocationUpdates();
    // The link is down at once: no health ping through a fresh, never-opened session.
    EXPECT_FALSE(manager_->getConnectionStatus());
    // No session is current right after the stop, before the queue runs, so no health ping can go
    // out through a session that was never opened.
    EXPECT_FALSE(impl().currentWebSocketManager());
    EXPECT_FALSE(manager_->isRunning());
    EXPECT_TRUE(fields().isStoppedFromApp);
    EXPECT_EQ(fields().websocketCounter, 0);
    EXPECT_FALSE(scanning());
    // Part of the stop is queued: the location service and the motion streams are checked only
    // after the queue drains.
    runtime_.runUntilIdle();
    EXPECT_FALSE(manager_->getLocationManagerInstance()->isLocationServiceStarted());
    EXPECT_EQ(motionSensors_->runningStreams(), 0);
    // The old transport is closed exactly once, and no replacement is made (still one transport),
    // so the stop does not trigger a reconnect.
    EXPECT_EQ(firstTransport.closes, 1);
    EXPECT_EQ(transports_.size(), 1u);
    EXPECT_FALSE(impl().diagnosticsManager()->isSocketStillUp());

    // The timers are gone: nothing ticks.
    const std::int64_t counter = manager_->counter();
    runtime_.advance(10.0);
    EXPECT_EQ(manager_->counter(), counter);

    manager_->startLocationUpdates();
    runtime_.runUntilIdle();
    ASSERT_EQ(transports_.size(), 2u);
    EXPECT_NE(session(), firstSession);
    authenticate();
    EXPECT_TRUE(manager_->getConnectionStatus());
    EXPECT_EQ(fields().websocketCounter, 1);

    // The first session's late end changes nothing.
    delegate_->clear();
    firstTransport.state = cloud::KQReadyState::CLOSED;
    // 1006 is the WebSocket close code for an abnormal closure. The delegate was cleared just
    // before, so any didConnect line here would come from this stale close.
    firstSession->transportDidClose(firstTransport, 1006, std::nullopt, false);
    runtime_.runUntilIdle();
    EXPECT_TRUE(manager_->getConnectionStatus());
    EXPECT_TRUE(delegate_->callsStarting("didConnect:").empty());
}

TEST_F(CentralSessionTest, TheRestRouterFollowsTheCurrentSession) {
    makeManager();
    // Stopping before any start must leave no router and make no transport.
    manager_->stopLocationUpdates();  // before any start: nothing is made to be closed
    EXPECT_FALSE(impl().currentRestApiManager());
    EXPECT_TRUE(transports_.empty());

    manager_->startLocationUpdates();
    runtime_.runUntilIdle();
    const auto router = impl().currentRestApiManager();
    ASSERT_TRUE(router);
    // The router object outlives a stop. The stop clears its session pointer, and the next start
    // points it at the new session, so the router seen after the restart is the same object as
    // before.
    EXPECT_EQ(router->veskWebSocketManager(), session());
    manager_->stopLocationUpdates();
    EXPECT_FALSE(router->veskWebSocketManager());
    manager_->startLocationUpdates();
    runtime_.runUntilIdle();
    EXPECT_EQ(impl().currentRestApiManager(), router);
    EXPECT_EQ(router->veskWebSocketManager(), session());
}

// Once with the recording stand-in, once with the sensing subsystem's micro-location manager.
class MicroLocationModeTest : public CentralSessionTest,
                              public ::testing::WithParamInterface<bool> {
protected:
    // The parameter is stored before the base SetUp runs, so the flag is already in place during
    // the base setup.
    void SetUp() override {
        realSensingManagers_ = GetParam();
        CentralSessionTest::SetUp();
    }
    // Whether micro-location events are on.
    bool microLocationOn() {
        if (!realSensingManagers_) {
            return !microLocation_->calls.empty() && microLocation_->calls.back() == "start";
        }
        // With the real manager, the cast must succeed: EXPECT_TRUE fails the test otherwise, and
        // false is returned rather than dereferencing a null pointer.
        const auto real = std::dynamic_pointer_cast<SensingMicroLocation>(
            impl().veskMicroLocationManagerInstance());
        EXPECT_TRUE(real);
        return real && real->manager()->shouldGenerateProximityNotifications();
    }
};

TEST_P(MicroLocationModeTest, ALostConnectionInMicroLocationModeClosesTheLinkForGood) {
    makeManager();
    manager_->setShouldDoJustMicroLocation(true);
    manager_->startLocationUpdates();
    runtime_.runUntilIdle();
    EXPECT_TRUE(microLocationOn());
    if (!realSensingManagers_) {
        EXPECT_EQ(microLocation_->calls, std::vector<std::string>{"start"});
    }
    authenticate();
    // After authentication the link is closed. In micro-location mode the session is dropped
    // rather than reopened, and half a simulated second later there is still only the first
    // transport.
    closeLink();
    EXPECT_FALSE(impl().currentWebSocketManager());
    // Nothing in the session reopens it (the request tick's fallbacks and the connection check
    // may, later).
    runtime_.advance(0.5);
    EXPECT_EQ(transports_.size(), 1u);
    manager_->stopLocationUpdates();
    runtime_.runUntilIdle();
    EXPECT_FALSE(microLocationOn());
}

// The name generator makes each instance read "Real" for true and "StandIn" for false, matching
// which micro-location manager was used.
INSTANTIATE_TEST_SUITE_P(StandInAndReal, MicroLocationModeTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return param.param ? "Real" : "StandIn";
                         });

TEST_F(CentralSessionTest, ALostConnectionWithoutReconnectingDisconnectsFromTheCloud) {
    startConnected();
    // With reconnecting switched off, a closed link ends the cloud session: no current session,
    // services stopped, no location requests and the SDK info string cleared.
    fields().reconnectWebsocketIfDisconnects = false;
    closeLink();
    EXPECT_FALSE(impl().currentWebSocketManager());
    EXPECT_FALSE(fields().isServiceStarted);
    EXPECT_FALSE(fields().isSendingLocationRequests);
    EXPECT_FALSE(fields().sdkInfoString.get());
}

TEST_F(CentralSessionTest, ResumeWhileSendingDoesNotStartASecondTimer) {
    startConnected();
    runtime_.advance(1.0);
    // Resuming while requests already run must not add a timer: five seconds then give exactly
    // five ticks, where a second timer would give ten.
    manager_->resumeLocationUpdates();
    runtime_.runUntilIdle();
    const std::int64_t before = manager_->counter();
    runtime_.advance(5.0);
    EXPECT_EQ(manager_->counter(), before + 5);

    // A pause stops the ticks (the counter stays at before+5 over five seconds). Resuming
    // afterwards starts them again, so the counter grows within two seconds.
    manager_->pauseLocationUpdates();
    EXPECT_FALSE(fields().isSendingLocationRequests);
    runtime_.advance(5.0);
    EXPECT_EQ(manager_->counter(), before + 5);
    manager_->resumeLocationUpdates();
    runtime_.advance(2.0);
    EXPECT_GT(manager_->counter(), before + 5);
}

TEST_F(CentralSessionTest, AStopBeforeAQueuedTimerStartCancelsThatStart) {
    makeManager();
    // startServices only queues the timer's start. Calling stopServices before the queue runs must
    // cancel that queued start, so the counter stays at 0 even after five seconds.
    impl().session().startServices();  // queues the request timer's start
    impl().session().stopServices();
    runtime_.advance(5.0);
    EXPECT_FALSE(fields().isSendingLocationRequests);
    EXPECT_EQ(manager_->counter(), 0);
}

// A second start replaces the keep-alive and the app-state check, and a second start of the
// connection check replaces the first, so that a stop ends them all: in the foreground with the
// network up nothing restarts the services or reopens the link that the app closed, and no timer
// is left to tick.
TEST_F(CentralSessionTest, AfterTwoStartsAStopLeavesNothingTicking) {
    // Two passes: both starts before connecting, or the second start after the connection is up.
    // Each pass resets the manager, drains its leftover tasks, clears the transports and resets
    // process-wide state so that the passes do not see each other.
    for (const bool secondOnceConnected : {false, true}) {
        SCOPED_TRACE(secondOnceConnected ? "second start once connected" : "starts back to back");
        manager_.reset();
        runtime_.runUntilIdle();
        transports_.clear();
        CentralManager::process().reset();
        makeManager();
        manager_->startLocationUpdates();
        if (!secondOnceConnected) manager_->startLocationUpdates();
        runtime_.runUntilIdle();
        authenticate();  // the first connection starts the connection check
        ASSERT_TRUE(fields().connectionTimer.get());
        if (secondOnceConnected) manager_->startLocationUpdates();
        // A second start of the connection check must replace the first rather than run beside it,
        // or the stop below would leave one check ticking.
        impl().background().startPeriodicallyCheckConnection();
        runtime_.advance(1.0);
        ASSERT_TRUE(scanning());

        manager_->stopLocationUpdates();
        runtime_.runUntilIdle();
        ASSERT_FALSE(scanning());
        const std::size_t links = transports_.size();
        const std::int64_t ticks = manager_->counter();
        delegate_->clear();
        // Sixty-five simulated seconds, in which no transport, tick or delegate call may appear.
        // pendingTasks() being 0 then shows that no timer of any kind is still queued.
        runtime_.advance(65.0);  // beyond two connection checks
        EXPECT_FALSE(fields().isServiceStarted);
        EXPECT_FALSE(scanning());
        EXPECT_EQ(motionSensors_->runningStreams(), 0);
        EXPECT_EQ(transports_.size(), links);
        EXPECT_EQ(manager_->counter(), ticks);
        EXPECT_EQ(delegate_->calls(), std::vector<std::string>{});
        EXPECT_EQ(runtime_.pendingTasks(), 0u) << "a timer still runs";
    }
}

// The app-state check reads the stored state on its one-second tick. Background without background
// work stops the services, and active starts them again. After a stop the observer is gone, so the
// stored value stays 0.
TEST_F(CentralSessionTest, TheAppStateCheckFollowsTheStoredAppState) {
    startConnected();
    EXPECT_TRUE(scanning());
    // In the background without background work, the services stop; back in the foreground they
    // start again.
    platform::Application::shared().setState(platform::AppState::Background);
    EXPECT_EQ(defaults_->integer("vesk_sdk_app_state"), 2);
    runtime_.advance(1.0);
    EXPECT_FALSE(scanning());
    EXPECT_FALSE(fields().isServiceStarted);
    platform::Application::shared().setState(platform::AppState::Active);
    EXPECT_EQ(defaults_->integer("vesk_sdk_app_state"), 0);
    runtime_.advance(1.0);
    EXPECT_TRUE(scanning());
    // Returning to the foreground leaves the process-wide background state at NotYetThere.
    EXPECT_EQ(CentralManager::process().veskCentralManagerBackgroundState,
              VeskCentralManagerBackgroundStateNotYetThere);

    // Once stopped, the app's notifications are no longer observed.
    manager_->stopLocationUpdates();
    platform::Application::shared().setState(platform::AppState::Background);
    EXPECT_EQ(defaults_->integer("vesk_sdk_app_state"), 0);
}

// A restart begun by the SDK itself (isStartedFromApp false) tells the app the expected wait in
// whole seconds. The message reads "10 secs" with no stored average and "13 secs" with a stored
// average of 2600. Each pass stops so the next one starts clean.
TEST_F(CentralSessionTest, TheSDKsOwnRestartTellsTheAppHowLongItShouldTake) {
    struct Case {
        std::optional<double> averageMs;
        const char* seconds;
    };
    for (const Case& c : {Case{std::nullopt, "10"}, Case{2600.0, "13"}}) {
        makeManager();
        if (c.averageMs) defaults_->set("vesk_ave_connection", *c.averageMs);
        delegate_->clear();
        fields().isStartedFromApp = false;
        impl().session().ressurectLocationUpdates();
        EXPECT_EQ(delegate_->callsStarting("appMessage:"),
                  std::vector<std::string>{std::string("appMessage:Attempting to reconnect. Kindly "
                                                       "wait... We expect the reconnect to take "
                                                       "about ") +
                                           c.seconds + " secs"});
        manager_->stopLocationUpdates();
        runtime_.runUntilIdle();
    }
}

// The behaviour log's day files lie in a folder of their own, so that clearing them by age never
// reaches the diagnostics file or the engine's folder beside them.
TEST_F(CentralSessionTest, TheBehaviourLogKeepsItsDayFilesInAFolderOfItsOwn) {
    // The behaviour log's folder is documents/logs. A folder and a file are made beside it and
    // must survive both clearing by age (0 days) and clearing everything.
    makeManager();
    const auto documents = platform::Paths::documentsDirectory();
    ASSERT_TRUE(fields().fileManagerBehavior);
    EXPECT_EQ(fields().fileManagerBehavior->getDirPath(), documents / "logs");
    std::filesystem::create_directories(documents / "DR");
    { std::ofstream(documents / "diagnostics.plist") << "<plist/>"; }
    fields().fileManagerBehavior->clearDataInPathMoreThanDays(0);
    fields().fileManagerBehavior->clearDataInPath();
    EXPECT_TRUE(std::filesystem::exists(documents / "DR"));
    EXPECT_TRUE(std::filesystem::exists(documents / "diagnostics.plist"));
}

TEST_F(CentralSessionTest, TheClientMacComesFromTheAccessPointPageOnce) {
    // The page gives the MAC in upper case, and the stored client MAC is lower-cased.
    accessPointAnswer_ = {200, {}, "AP Name: lobby\r\nClient MAC: AA:BB:CC:0D:EE:FF\r\n", ""};
    startConnected();
    EXPECT_EQ(services::VeskDeviceInfoStorage::getClientMAC(), "aa:bb:cc:0d:ee:ff");
    manager_->stopLocationUpdates();
    manager_->startLocationUpdates();
    runtime_.runUntilIdle();
    // A second start finds the MAC already stored, so the page is not fetched again: one host in
    // all.
    EXPECT_EQ(accessPointHosts_.size(), 1u);  // stored: not fetched again
}

// When the fetch fails, no MAC is stored, so the next start fetches again and two hosts are
// recorded.
TEST_F(CentralSessionTest, AFailedAccessPointFetchStoresNothingAndIsTriedAgain) {
    startConnected();  // the fetch fails: no host resolves in the test
    EXPECT_FALSE(services::VeskDeviceInfoStorage::getClientMAC());
    manager_->stopLocationUpdates();
    manager_->startLocationUpdates();
    runtime_.runUntilIdle();
    EXPECT_EQ(accessPointHosts_.size(), 2u);
}

// In unit-testing mode the beacon scanning still starts, but the operating system's location
// service is not started.
TEST_F(CentralSessionTest, UnitTestingLeavesTheOSLocationServiceAlone) {
    makeManager();
    manager_->setUnitTesting();
    manager_->startLocationUpdates();
    runtime_.runUntilIdle();
    EXPECT_TRUE(scanning());
    EXPECT_FALSE(manager_->getLocationManagerInstance()->isLocationServiceStarted());
}

TEST_F(CentralSessionTest, TheUdpSetupAnswerIsReadStrictly) {
    // The default local port is set to 0 for the test and restored to kDefaultLocalPort at the
    // end.
    cloud::VSKUDPManager::setDefaultLocalPort(0);
    startConnected();
    manager_->setShouldShowVerboseLogs(true);
    // 100000 opening brackets, then as many closing ones: a deeply nested array. It must be
    // reported as not a JSON object, like "[1,2]".
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    struct Case {
        std::string answer;
        const char* report;  // the app's verbose line after the first; none: set up
    };
    const Case cases[] = {
        {R"({"aad":"YWFk","address":"127.0.0.1:5999","Protocol":2,"version":1})", nullptr},
        {R"({"aad":"YWFk","address":"127.0.0.1","Protocol":2,"version":1})",
         "UDP: UDP host address is invalid. Should be hostname:port"},
        {R"({"aad":"YWFk","address":"a:1:2","Protocol":2,"version":1})",
         "UDP: UDP host address is invalid. Should be hostname:port"},
        {R"({"aad":"YWFk","address":":0","Protocol":2,"version":1})",
         "UDP: UDP host address is invalid. Should be hostname:port"},
        {R"({"aad":"YWFk","address":":5999","Protocol":2,"version":1})",
         "UDP: UDP host address is invalid. Should be hostname:port"},
        {R"({"aad":"YWFk","address":"h:abc","Protocol":2,"version":1})",
         "UDP: UDP host address is invalid. Should be hostname:port"},
        {R"({"aad":"YWFk","address":"h:70000","Protocol":2,"version":1})",
         "UDP: UDP host address is invalid. Should be hostname:port"},
        {R"({"aad":"YWFk","address":"h:-1","Protocol":2,"version":1})",
         "UDP: UDP host address is invalid. Should be hostname:port"},
        {R"({"aad":"YWFk","address":5999,"Protocol":2,"version":1})",
         "UDP: UDP host address is invalid. Should be hostname:port"},
        {R"({"address":"127.0.0.1:5999","Protocol":2,"version":1})",
         "UDP: UDP setup answer is not usable"},
        {"not json", "UDP: the setup answer is not a JSON object"},
        {"[1,2]", "UDP: the setup answer is not a JSON object"},
        {deep, "UDP: the setup answer is not a JSON object"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer.substr(0, 80));
        fields().isUDPSetup = false;
        // A placeholder channel is put in place first, so each rejected answer can be seen to
        // leave it unchanged (channel == before).
        impl().replaceUdpChannel("0.0.0.0", 1, nlohmann::json::object());  // a channel to replace
        const auto before = impl().udpManager();
        delegate_->clear();
        deliver(*session(), transport(), "udp-setup", 0, c.answer);
        const auto verbose = delegate_->callsStarting("verbose:UDP");
        // For every answer, accepted or not, the first verbose UDP line is the "Successfully
        // established" one. A rejection is the second line, and an accepted answer ends with the
        // test probe's line.
        ASSERT_GE(verbose.size(), 2u);
        EXPECT_EQ(verbose[0], "verbose:UDP: Successfully established UDP setup");
        const auto channel = impl().udpManager();
        if (c.report == nullptr) {
            EXPECT_TRUE(fields().isUDPSetup);
            ASSERT_NE(channel, before);
            EXPECT_EQ(channel->host(), "127.0.0.1");
            EXPECT_EQ(channel->port(), 5999);
            // The answer's "Protocol" key is kept as "protocol" in the stored config, and the
            // other keys stay as given.
            EXPECT_EQ(channel->udpConfig(),
                      nlohmann::json::parse(
                          R"({"aad":"YWFk","address":"127.0.0.1:5999","protocol":2,"version":1})"));
            EXPECT_EQ(channel->udpTag(), 1u);  // the test probe took the first tag
            EXPECT_EQ(verbose.back(), "verbose:UDP: Sending UDP Test");
        } else {
            EXPECT_FALSE(fields().isUDPSetup);
            EXPECT_EQ(channel, before);
            // The address must be a string of a non-empty host, one colon and a port from 1 to
            // 65535: "h:70000", "h:-1", "h:abc", ":5999", ":0", "a:1:2", a bare host and a number
            // all fail. A missing aad makes the answer unusable.
            EXPECT_EQ(verbose[1], std::string("verbose:") + c.report);
        }
    }
    cloud::VSKUDPManager::setDefaultLocalPort(cloud::VSKUDPManager::kDefaultLocalPort);
}

// The test answer switches requests to UDP whatever its content, but only onto a channel set up
// since the link last reported its state; the app hears each step through its verbose callback.
TEST_F(CentralSessionTest, OnlyATestAnswerToASetUpChannelSwitchesToUdp) {
    cloud::VSKUDPManager::setDefaultLocalPort(0);
    makeManager();
    manager_->setShouldUseUDP(true);
    manager_->startLocationUpdates();
    runtime_.runUntilIdle();
    authenticate();
    manager_->setShouldShowVerboseLogs(true);
    ASSERT_EQ(transport().sentOf("udpSetup").size(), 1u);

    // No setup answer yet: a test answer changes nothing.
    deliver(*session(), transport(), "udp-test", 0, R"({"reply":true})");
    EXPECT_FALSE(fields().isUsingUDP);
    EXPECT_FALSE(impl().udpManager());
    EXPECT_TRUE(delegate_->callsStarting("verbose:UDP: UDP is working").empty());

    deliver(*session(), transport(), "udp-setup", 0,
            R"({"aad":"YWFk","address":"127.0.0.1:5999","Protocol":2,"version":1})");
    ASSERT_TRUE(fields().isUDPSetup);
    delegate_->clear();
    // Once a setup is in place, even a test answer that is not JSON switches requests to UDP.
    deliver(*session(), transport(), "udp-test", 0, "not json");
    EXPECT_TRUE(fields().isUsingUDP);
    EXPECT_EQ(delegate_->callsStarting("verbose:UDP"),
              (std::vector<std::string>{"verbose:UDP: Successfully received UDP test message",
                                        "verbose:UDP: UDP is working"}));

    // A new report of the link asks for a new setup; until it is answered the channel left from
    // the last one does not take requests.
    session()->sendHealthCheckPing();
    // The pong is a new link report: it clears isUDPSetup but keeps the old channel, so the next
    // test answer, even "{}", does not switch to UDP.
    deliver(*session(), transport(), "pong", 0, "Health Check Ping");
    ASSERT_FALSE(fields().isUDPSetup);
    ASSERT_TRUE(impl().udpManager());
    deliver(*session(), transport(), "udp-test", 0, "{}");
    EXPECT_FALSE(fields().isUsingUDP);

    // The status check (of each request tick that finds the link ready) names what is missing,
    // to the app as well.
    delegate_->clear();
    // With UDP wanted and neither the setup nor the test answer received, the check reports both
    // missing messages through the verbose callback.
    impl().background().checkUDP();
    EXPECT_FALSE(delegate_
                     ->callsStarting(
                         "verbose:UDP: UDP should be enabled but UDP setup msg cannot be received")
                     .empty());
    EXPECT_FALSE(delegate_
                     ->callsStarting(
                         "verbose:UDP: UDP should be enabled but UDP test msg cannot be received")
                     .empty());
    cloud::VSKUDPManager::setDefaultLocalPort(cloud::VSKUDPManager::kDefaultLocalPort);
}

// Every channel binds the same local port: the earlier one gives it up first. A port that cannot
// be bound is reported; the channel is still made and probed.
TEST_F(CentralSessionTest, EachNewUdpChannelGetsTheLocalPort) {
    services::VeskSDKLogger::setLoggingLevel(1);
    // A local port that is free now.
    auto probe = platform::makeAsioUdpSocket({}, runtime_.mainQueue());
    ASSERT_TRUE(probe->bindToPort(0));
    const std::uint16_t port = probe->localPort();
    probe->close();
    cloud::VSKUDPManager::setDefaultLocalPort(port);
    startConnected();

    const std::string answer =
        R"({"aad":"YWFk","address":"127.0.0.1:5999","Protocol":2,"version":1})";
    deliver(*session(), transport(), "udp-setup", 0, answer);
    const auto first = impl().udpManager();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->udpSocket()->localPort(), port);
    deliver(*session(), transport(), "udp-setup", 0, answer);
    const auto second = impl().udpManager();
    ASSERT_NE(second, first);
    EXPECT_EQ(second->udpSocket()->localPort(), port) << "the earlier channel gave the port up";
    // Replacing a channel makes the earlier one give the port up first: its socket then reports
    // local port 0 and the new one holds the port.
    EXPECT_EQ(first->udpSocket()->localPort(), 0);

    // Someone else takes the port.
    second->udpSocket()->close();
    auto holder = platform::makeAsioUdpSocket({}, runtime_.mainQueue());
    ASSERT_TRUE(holder->bindToPort(port));
    services::VeskSDKLogger::resetLogs();
    deliver(*session(), transport(), "udp-setup", 0, answer);
    EXPECT_TRUE(fields().isUDPSetup);
    EXPECT_EQ(impl().udpManager()->udpTag(), 1u) << "probed all the same";
    const auto logs = services::VeskSDKLogger::retrieveLogs();
    ASSERT_TRUE(logs && logs->is_object());
    std::size_t warnings = 0;
    // rfind with position 0 is a prefix test. Exactly one WARN entry beginning "UDP: " is
    // expected, namely the bind failure.
    for (const auto& [key, entry] : logs->items()) {
        if (entry.value("level", "") == "WARN" && entry.value("msg", "").rfind("UDP: ", 0) == 0)
            ++warnings;
    }
    EXPECT_EQ(warnings, 1u);
    holder->close();
    cloud::VSKUDPManager::setDefaultLocalPort(cloud::VSKUDPManager::kDefaultLocalPort);
}

TEST(AccessPointPage, ReadsTheClientMacLine) {
    struct Case {
        const char* page;
        std::optional<std::string> mac;
        std::size_t errors;
    };
    // The MAC may use colons, hyphens or no separator, is trimmed of spaces and tabs and is
    // lower-cased. Mixed separators, five groups, non-hex digits or a stray carriage return each
    // give one error and no MAC. An empty page gives neither a MAC nor an error.
    const Case cases[] = {
        {"Client MAC: AA:BB:CC:DD:EE:FF", "aa:bb:cc:dd:ee:ff", 0},
        {"AP Name: x\n\nClient MAC:\t aa-bb-cc-dd-ee-0F \t\nClient IP: 10.0.0.2",
         "aa-bb-cc-dd-ee-0f", 0},
        {"Client MAC: AABBCCDDEEFF", "aabbccddeeff", 0},
        {"AP Name: x\r\n\r\nClient MAC: AA-BB-CC-DD-EE-FF\r\nClient IP: 10.0.0.2\r\n",
         "aa-bb-cc-dd-ee-ff", 0},
        {"Client MAC: AA-BB-CC-DD-EE-FF\r\r\n", std::nullopt, 1},
        {"Client MAC: aa:bb:cc:dd:ee", std::nullopt, 1},
        {"Client MAC: aa:bb-cc:dd:ee:ff", std::nullopt, 1},
        {"Client MAC: gg:bb:cc:dd:ee:ff", std::nullopt, 1},
        {"garbage line\n   \nAP MAC: 00:11:22:33:44:55", std::nullopt, 2},
        {"", std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        const AccessPointPage page = parseAccessPointPage(c.page);
        EXPECT_EQ(page.clientMac, c.mac);
        EXPECT_EQ(page.errors.size(), c.errors);
    }
}

// The page comes from the local network: an error quotes a bounded prefix of a long line.
TEST(AccessPointPage, ErrorsQuoteABoundedPrefixOfALongLine) {
    // 64 * 1024 = 65536 bytes. For the bare line and for the value after "Client MAC: " alike, the
    // marker names 65536 bytes, so the count covers the quoted text. The error stays under
    // kOutsideTextShown + 128 bytes.
    const std::string longText(64 * 1024, 'x');
    for (const std::string& page : {longText, "Client MAC: " + longText}) {
        const AccessPointPage parsed = parseAccessPointPage(page);
        ASSERT_EQ(parsed.errors.size(), 1u);
        EXPECT_LT(parsed.errors[0].size(), platform::kOutsideTextShown + 128);
        EXPECT_NE(parsed.errors[0].find("...[cut: 65536 bytes in all]"), std::string::npos);
    }
}

}  // namespace
}  // namespace vesk::central::testing
