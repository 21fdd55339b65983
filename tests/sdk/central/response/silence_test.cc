// Silence: what the app is told on each tick while the cloud does not answer, over the unanswered
// count and the settings; ticks without beacons; the health check's single flight and tokens; the
// wait until the app is active.
#include <gtest/gtest.h>

#include <map>

#include "sdk/central/session/session.h"
#include "tests/sdk/central/response/response_fixture.h"

namespace vesk::central::testing {
namespace {

using json = nlohmann::json;

// What one tick told the app, in short: "ping" (a health ping went out), "dr" (the manager's
// dead-reckoning mode started), "last" / "os" (a location with source 3 / 1), "nullmap", and the
// errors and messages by a word each.
std::vector<std::string> summary(const std::vector<std::string>& calls, bool pinged,
                                 bool drStarted) {
    std::vector<std::string> out;
    if (pinged) out.push_back("ping");
    if (drStarted) out.push_back("dr");
    for (const auto& c : calls) {
        if (c.rfind("location:3:", 0) == 0) out.push_back("last");
        if (c.rfind("location:1:", 0) == 0) out.push_back("os");
        if (c == "map:null") out.push_back("nullmap");
        if (c == "error:0:No response from Vesk") out.push_back("noResponse");
        if (c.find("Will be switching to OS Location") != std::string::npos) {
            out.push_back("willSwitch");
        }
        if (c.find(": No response from Vesk for ") != std::string::npos) {
            out.push_back("forSeconds");
        }
        if (c == "appMessage:Vesk cloud is not sending back location. Please contact Vesk.") {
            out.push_back("down");
        }
    }
    return out;
}

using Expected = std::map<int, std::vector<std::string>>;

struct SilenceCase {
    const char* name;
    bool deadReckoning;
    bool mapReceived;
    bool reportAlways;
    bool switchToOS;
    Expected expected;  // by the unanswered count after the tick's send
};

TEST_F(ResponseTest, SilenceTableOverTheUnansweredCountAndTheSettings) {
    using V = std::vector<std::string>;
    const SilenceCase cases[] = {
        {"dead reckoning off, always report and OS location on",
         false,
         true,
         true,
         true,
         {{1, V{}},
          {2, V{"last"}},
          {3, V{"down", "last"}},
          {4, V{"last"}},
          {7, V{"last"}},
          {8, V{"ping", "os", "nullmap", "noResponse"}},
          {9, V{"willSwitch", "os", "noResponse"}},
          {16, V{"willSwitch", "os", "noResponse"}}}},
        {"dead reckoning on with a floor map",
         true,
         true,
         true,
         false,
         {{1, V{}},
          {2, V{"last"}},
          {3, V{"dr"}},
          {4, V{}},
          {7, V{}},
          {8, V{"ping"}},
          {9, V{}},
          // The first check is still pending: no second ping, no second wait.
          {16, V{}}}},
        {"dead reckoning on without a floor map",
         true,
         false,
         true,
         false,
         {{2, V{"last"}}, {3, V{}}, {8, V{"ping", "nullmap", "noResponse"}}, {9, V{"noResponse"}}}},
        {"report always off, OS location on",
         false,
         true,
         false,
         true,
         {{1, V{"forSeconds"}},
          {2, V{"last", "forSeconds"}},
          {3, V{"down", "last", "forSeconds"}},
          {8, V{"ping", "forSeconds", "nullmap", "noResponse"}},
          {9, V{"forSeconds", "noResponse"}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        app = std::make_shared<PositionDelegate>();
        start();
        manager_->setShouldUseDeadReckoning(c.deadReckoning);
        manager_->setShouldSendLocationResponseAlways(c.reportAlways);
        manager_->setShouldSwitchToOSLocation(c.switchToOS);
        locate(3.0, 4.0);
        fields().didGetMap = c.mapReceived;
        for (int count = 1; count <= 16; ++count) {
            const auto pings = healthPings();
            const bool wasDeadReckoning = fields().isDeadReckoning;
            runtime_.advance(1.0);
            tick();
            ASSERT_EQ(fields().numMessageSentWithNoResponseCounter, count);
            const auto told = summary(app->take(), healthPings() > pings,
                                      !wasDeadReckoning && fields().isDeadReckoning);
            if (const auto it = c.expected.find(count); it != c.expected.end()) {
                EXPECT_EQ(told, it->second) << "after " << count << " unanswered";
            }
        }
        EXPECT_EQ(healthPings(), 1u);
        // A valid response ends the silence and the manager's own dead-reckoning mode.
        answer(response(3.0, 4.0));
        EXPECT_FALSE(fields().isDeadReckoning);
        EXPECT_EQ(fields().numMessageSentWithNoResponseCounter, 0);
    }
}

TEST_F(ResponseTest, TheLastKnownPositionIsRepeatedAlsoOnAnAxis) {
    start();
    locate(0.0, 25.0);
    tick();
    tick();
    const auto last = starting(app->take(), "relative:");
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0], "relative:0.00,25.00 type=2 latency=1000.00 flag=0:[map-1]");
}

TEST_F(ResponseTest, TicksWithoutBeaconsReportTheOSLocationAndWithdrawTheMapAtTheEighth) {
    start();
    manager_->setShouldSwitchToOSLocation(true);
    locate(3.0, 4.0);
    setBeams(0);
    for (int n = 1; n <= 9; ++n) {
        tick();
        SCOPED_TRACE(n);
        const auto calls = app->take();
        EXPECT_EQ(fields().numMessageSentWithNoResponseCounter, 1);
        EXPECT_EQ(fields().numBeaconNotHeardCounter, n);
        EXPECT_EQ(starting(calls, "location:1:").size(), 1u);
        EXPECT_EQ(starting(calls, "error:2:No beacons detected").size(), 1u);
        EXPECT_EQ(starting(calls, "appMessage:Beacons are not heard").size(), n == 3 ? 1u : 0u);
        EXPECT_EQ(starting(calls, "map:null").size(), n == 8 ? 1u : 0u);
    }
    EXPECT_TRUE(fields().isBeaconsNotHeardCauseForNoLocationResponse);
    EXPECT_TRUE(fields().didSendAlertBeacons);
    EXPECT_FALSE(fields().mapObject.get());
}

// A tick that hears beams but sends nothing (micro-location only) is not one without beacons: the
// count of beaconless ticks starts again.
TEST_F(ResponseTest, ATickThatHearsBeamsButCannotSendClearsTheBeaconlessCount) {
    start();
    setBeams(0);
    tick();
    tick();
    ASSERT_EQ(fields().noBeaconsHeard, 2);
    manager_->setShouldDoJustMicroLocation(true);
    setBeams(2);
    tick();
    EXPECT_EQ(fields().noBeaconsHeard, 0);
}

// The session still reads connected while the close of a transport it has let go is on its way:
// a tick then neither sends nor tests that transport with a health ping.
TEST_F(ResponseTest, ALinkConnectedButNotReadyIsTreatedAsDown) {
    start();
    locate(3.0, 4.0);
    const std::size_t requests = transport().sentOf("ep-req").size();
    transport().state = cloud::KQReadyState::CLOSING;
    ASSERT_TRUE(session()->isConnected());
    tick();
    EXPECT_EQ(transport().sentOf("ep-req").size(), requests);
    EXPECT_EQ(healthPings(), 0u);
    EXPECT_FALSE(impl().healthCheck().isSendingHealthCheck());
}

TEST_F(ResponseTest, OneHealthCheckAtATimeEachWithItsOwnToken) {
    start();
    auto& check = impl().healthCheck();
    const auto first = check.sendPing();
    ASSERT_TRUE(first);
    EXPECT_FALSE(check.sendPing());
    EXPECT_EQ(healthPings(), 1u);
    EXPECT_FALSE(check.wasAnswered(*first));

    deliver(*session(), transport(), "pong", 0, "Health Check Ping");
    EXPECT_TRUE(check.wasAnswered(*first));
    // A tick that cannot send tests the link; while the first check is pending it sends no ping
    // and clears nothing, so the pong stays counted.
    impl().responseProcessing().checkIfErrorWhileSendingLocationRequest(runtime_.clock().now());
    EXPECT_EQ(healthPings(), 1u);
    EXPECT_TRUE(check.wasAnswered(*first));

    EXPECT_TRUE(check.finish(*first));
    EXPECT_FALSE(check.finish(*first));
    const auto second = check.sendPing();
    ASSERT_TRUE(second);
    EXPECT_GT(*second, *first);
    EXPECT_FALSE(check.wasAnswered(*second));
    EXPECT_TRUE(check.wasAnswered(*first));
    // An old wait ending late leaves the new check pending.
    EXPECT_FALSE(check.finish(*first));
    EXPECT_TRUE(check.isSendingHealthCheck());
    // A valid response answers the pending ping as its pong would.
    answer(response(1.0, 1.0));
    EXPECT_TRUE(check.wasAnswered(*second));
}

TEST_F(ResponseTest, OnlyTheNewestWaitUntilActivePollRunsAndItEndsWhenTheAppIsActive) {
    start();
    Session::setAppState(1);
    auto& response = impl().responseProcessing();
    response.waitTillAppIsActive();
    const auto first = fields().appStateTimer.get();
    response.waitTillAppIsActive();
    const auto second = fields().appStateTimer.get();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);
    runtime_.advance(0.05);
    EXPECT_EQ(fields().appStateTimer.get(), second);

    Session::setAppState(0);
    runtime_.advance(0.02);
    EXPECT_FALSE(fields().appStateTimer.get());
}

}  // namespace
}  // namespace vesk::central::testing
