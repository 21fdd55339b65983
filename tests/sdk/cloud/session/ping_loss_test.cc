#include <gtest/gtest.h>

#include <set>

#include "tests/sdk/cloud/session/session_harness.h"

namespace vesk::cloud::testing_support {
namespace {

using Op = services::VeskCommonDelegateOp;

class PingLossTest : public SessionTest {
protected:
    // Runs the test for `seconds`, answering each loss-test ping 50 ms after it left unless its
    // number (1-based) is in `lost`.
    void run(double seconds, const std::set<int>& lost) {
        std::size_t answered = 0;
        for (double t = 0; t < seconds; t += 0.05) {
            runtime_.advance(0.05);
            const auto pings = transport().sentOf("ping");
            // The first recorded ping is the opening sequence's "Client Ping Message".
            while (answered + 1 < pings.size()) {
                ++answered;
                if (lost.count(static_cast<int>(answered)) == 0) deliverPong("Ping Loss Test");
            }
        }
    }
    std::vector<std::string> results() const { return callsOf(Op::PingTestResultsAndTime); }
};

TEST_F(PingLossTest, EndsWhenAllTenAreAnsweredAndPostsOnce) {
    authenticate();
    session_->startPingLossTest();
    run(3.0, {});
    EXPECT_EQ(transport().sentOf("ping").size(), 11u);
    ASSERT_EQ(results().size(), 1u);
    // 0 lost of 10; the tenth ping left at 0.9 s and its pong came 50 ms later (within one step).
    EXPECT_EQ(results()[0].substr(0, 2), "0|");
    EXPECT_NEAR(std::stod(results()[0].substr(2)), 0.95, 0.051);
    EXPECT_FALSE(session_->isPingLossTestingOn());
    deliverPong("Ping Loss Test");  // late: ignored
    deliverPong("Timeout");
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

TEST_F(PingLossTest, NeedsAnOpenTransport) {
    session_->startPingLossTest();  // no connection yet: CONNECTING
    runtime_.advance(2.0);
    EXPECT_FALSE(session_->isPingLossTestingOn());
    EXPECT_TRUE(transport().sentOf("ping").empty());
}

TEST_F(PingLossTest, ARestartReplacesTheRunningTest) {
    authenticate();
    session_->startPingLossTest();
    runtime_.advance(0.25);  // three pings out, none answered
    session_->startPingLossTest();
    run(3.0, {});
    ASSERT_EQ(results().size(), 1u);
    EXPECT_EQ(results()[0].substr(0, 2), "0|");
    // Three of the first test and ten of the second, after the opening ping.
    EXPECT_EQ(transport().sentOf("ping").size(), 14u);
}

}  // namespace
}  // namespace vesk::cloud::testing_support
