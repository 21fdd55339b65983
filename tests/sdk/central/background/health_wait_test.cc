// The health wait after a health-check ping: its verdict, and one check at a time.
#include <gtest/gtest.h>

#include "tests/sdk/central/background/background_fixture.h"

namespace vesk::central::testing {
namespace {

class HealthWaitTest : public BackgroundTest {
protected:
    // Connected, with a short wait: three ticks 0.01 s apart (the first at once), so that the
    // verdict falls between two request ticks.
    void startWithShortWait() {
        makeManager();
        LinkIntervals intervals;
        intervals.healthWaitTicks = 3;
        intervals.healthWaitTick = 0.01;
        background().setIntervals(intervals);
        manager_->startLocationUpdates();
        runtime_.runUntilIdle();
        authenticate();
        ASSERT_TRUE(fields().isConnected);
    }
    HealthCheck& check() { return impl().healthCheck(); }
    std::size_t pings() { return transport().sentOf("health").size(); }
    void pong() { deliver(*session(), transport(), "pong", 0, "Health Check Ping"); }
    // Long enough for the short wait to reach its verdict.
    void waitOut() { runtime_.advance(0.05); }
};

TEST_F(HealthWaitTest, TheVerdictKeepsOrDropsTheLink) {
    struct Case {
        const char* name;
        bool pong;
        std::int64_t unanswered;
        std::int64_t appState;
        bool connected;      // isConnected after the verdict
        const char* reason;  // reconnectReason after it
        bool reconnects;     // a new link is opened
    };
    const Case cases[] = {
        {"answered", true, 9, 0, true, "", false},
        {"answered in the background", true, 9, 2, true, "", false},
        {"silent, few requests unanswered", false, 8, 0, false, "Health check ping failed", false},
        {"silent, many requests unanswered", false, 9, 0, false, "Health check failed", true},
        {"silent in the background", false, 9, 2, false, "Health check ping failed", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startWithShortWait();
        delegate_->clear();
        const auto links = transports_.size();
        const auto token = check().sendPing();
        ASSERT_TRUE(token);
        background().waitForSometimeForHealthResponse(*token);
        EXPECT_TRUE(fields().healthResponseTimer.get());
        if (c.pong) pong();
        setAppState(c.appState);
        fields().numMessageSentWithNoResponseCounter = c.unanswered;
        waitOut();

        EXPECT_FALSE(check().isSendingHealthCheck()) << "the check is ended";
        EXPECT_FALSE(fields().healthResponseTimer.get());
        EXPECT_EQ(fields().isConnected, c.connected);
        EXPECT_EQ(fields().reconnectReason.get(), c.reason);
        EXPECT_EQ(transports_.size() > links, c.reconnects);
        const auto down =
            delegate_->callsStarting("appMessage:Connection to Vesk was terminated. Reconnecting.");
        EXPECT_EQ(down.size(), c.connected ? 0u : 1u);
        const auto backend =
            delegate_->callsStarting("appMessage:Vesk is experiencing some issues.");
        EXPECT_EQ(backend.size(), (c.pong && c.appState == 0) ? 1u : 0u);

        manager_.reset();
        runtime_.runUntilIdle();
        setAppState(0);
    }
}

// A second ping asked for while one is pending sends nothing and starts no wait of its own, so
// the pong the first ping received still counts when its wait ends.
TEST_F(HealthWaitTest, ALaterPingDoesNotEraseAnEarlierPong) {
    startWithShortWait();
    const auto first = check().sendPing();
    ASSERT_TRUE(first);
    background().waitForSometimeForHealthResponse(*first);
    const auto timer = fields().healthResponseTimer.get();
    pong();
    ASSERT_TRUE(check().wasAnswered(*first));

    EXPECT_FALSE(check().sendPing());
    EXPECT_EQ(pings(), 1u);
    // Another wait for the same ping, or for one that is not pending, leaves the running one be.
    background().waitForSometimeForHealthResponse(*first);
    background().waitForSometimeForHealthResponse(*first + 1);
    EXPECT_EQ(fields().healthResponseTimer.get(), timer);

    fields().numMessageSentWithNoResponseCounter = 9;
    waitOut();
    EXPECT_TRUE(fields().isConnected);
    EXPECT_EQ(fields().reconnectReason.get(), "");
    EXPECT_FALSE(check().isSendingHealthCheck());

    // The next check is a check of its own: no pong this time, and the link is marked down.
    const auto second = check().sendPing();
    ASSERT_TRUE(second);
    EXPECT_EQ(pings(), 2u);
    background().waitForSometimeForHealthResponse(*second);
    waitOut();
    EXPECT_FALSE(fields().isConnected);
    EXPECT_EQ(fields().reconnectReason.get(), "Health check failed");
}

// A ping that went through a link the manager has since replaced says nothing about the new one.
TEST_F(HealthWaitTest, AVerdictAboutAReplacedLinkIsDropped) {
    startWithShortWait();
    const auto token = check().sendPing();
    ASSERT_TRUE(token);
    background().waitForSometimeForHealthResponse(*token);
    background().restartImmediately();
    runtime_.runUntilIdle();
    authenticate();
    ASSERT_TRUE(fields().isConnected);
    waitOut();
    EXPECT_TRUE(fields().isConnected);
    EXPECT_FALSE(check().isSendingHealthCheck());
    EXPECT_EQ(delegate_->callsStarting("appMessage:Connection to Vesk was terminated").size(), 0u);
}

}  // namespace
}  // namespace vesk::central::testing
