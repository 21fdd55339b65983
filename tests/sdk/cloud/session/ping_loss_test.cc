#include <gtest/gtest.h>

#include <set>

#include "tests/sdk/cloud/session/session_harness.h"

namespace vesk::cloud::testing_support {
namespace {

using Op = services::VeskCommonDelegateOp;

class PingLossTest : public SessionTest {
protected:
    // Runs the test for `seconds`, answering each ping sent from now on 50 ms after it left unless
    // its number (1-based, counted from now) is in `lost`.
    void run(double seconds, const std::set<int>& lost) {
        const std::size_t before = transport().sentOf("ping").size();
        std::size_t answered = 0;
        for (double t = 0; t < seconds; t += 0.05) {
            runtime_.advance(0.05);
            while (before + answered < transport().sentOf("ping").size()) {
                ++answered;
                if (lost.count(static_cast<int>(answered)) == 0) deliverPong("Ping Loss Test");
            }
        }
    }
    std::vector<std::string> results() const { return callsOf(Op::PingTestResultsAndTime); }
};

// Pongs that come back within the interval settle every ping sent so far: the test ends after the
// first exchange, with 0 lost of 10 and the time of that exchange.
TEST_F(PingLossTest, EndsAsSoonAsNothingIsOutstanding) {
    authenticate();
    session_->startPingLossTest();
    run(3.0, {});
    EXPECT_EQ(transport().sentOf("ping").size(), 2u);  // the opening ping and one of the test
    ASSERT_EQ(results(), std::vector<std::string>{"0|0.05"});
    EXPECT_FALSE(session_->isPingLossTestingOn());
    deliverPong("Ping Loss Test");  // late: ignored
    deliverPong("Timeout");         // nothing outstanding: ignored
    EXPECT_EQ(results().size(), 1u);
}

TEST_F(PingLossTest, UnansweredPingsAreLostAtTheGiveUpTick) {
    struct Case {
        std::set<int> lost;
        const char* ratio;
    };
    for (const Case& c : {Case{{1, 5, 9}, "0.3|"}, Case{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, "1|"}}) {
        TearDown();
        SetUp();
        authenticate();
        session_->startPingLossTest();
        run(99.0, c.lost);
        EXPECT_TRUE(results().empty());
        EXPECT_TRUE(session_->isPingLossTestingOn());
        runtime_.advance(1.0);
        ASSERT_EQ(results().size(), 1u);
        EXPECT_EQ(results()[0].substr(0, std::string(c.ratio).size()), c.ratio);
        EXPECT_NEAR(std::stod(results()[0].substr(results()[0].find('|') + 1)), 99.9, 1e-6);
        EXPECT_EQ(transport().sentOf("ping").size(), 11u);
        EXPECT_FALSE(session_->isPingLossTestingOn());
    }
}

// After a test that gave up with pings outstanding, pongs whose payload holds "Timeout" settle
// them; the last one posts the same loss again with the time since that test's start. Any other
// pong is ignored.
TEST_F(PingLossTest, TimeoutPongsSettleAGivenUpTest) {
    authenticate();
    const double started = runtime_.clock().monotonic();
    session_->startPingLossTest();
    run(99.0, {1, 2});
    runtime_.advance(1.0);
    ASSERT_EQ(results().size(), 1u);
    EXPECT_EQ(results()[0].substr(0, 4), "0.2|");

    runtime_.advance(5.0);
    deliverPong("Ping Loss Test");
    deliverPong("Timeout 1");
    EXPECT_EQ(results().size(), 1u);
    deliverPong("Timeout 2");
    ASSERT_EQ(results().size(), 2u);
    EXPECT_EQ(results()[1].substr(0, 4), "0.2|");
    EXPECT_NEAR(std::stod(results()[1].substr(4)), runtime_.clock().monotonic() - started, 1e-6);
    deliverPong("Timeout 3");
    EXPECT_EQ(results().size(), 2u);
}

TEST_F(PingLossTest, NeedsAnOpenTransport) {
    session_->startPingLossTest();  // no connection yet: CONNECTING
    runtime_.advance(2.0);
    EXPECT_FALSE(session_->isPingLossTestingOn());
    EXPECT_TRUE(transport().sentOf("ping").empty());
}

// A restart resets the counts: the three unanswered pings of the first test are not counted, and
// their late answers do not settle the second test's pings.
TEST_F(PingLossTest, ARestartReplacesTheRunningTest) {
    authenticate();
    session_->startPingLossTest();
    runtime_.advance(0.25);  // three pings out, none answered
    session_->startPingLossTest();
    run(99.0, {1, 2, 3});  // the second test's first three go unanswered too
    runtime_.advance(1.0);
    ASSERT_EQ(results().size(), 1u);
    EXPECT_EQ(results()[0].substr(0, 4), "0.3|");
    // Three of the first test and ten of the second, after the opening ping.
    EXPECT_EQ(transport().sentOf("ping").size(), 14u);
}

}  // namespace
}  // namespace vesk::cloud::testing_support
