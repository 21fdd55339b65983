/*
 * Checks the handle counters of the frames code. The cyclic counter starts at 0, advances through
 * 1 to 127 and wraps back to 1, and a separate rule gives its next value from any stored byte. The
 * REST counter wraps from 255 to 0. Advances made from several threads hand out no handle twice.
 */
#include "sdk/cloud/frames/ep_handles.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace vesk::cloud {
namespace {

TEST(CyclicHandleCounter, RunsOneToOneTwentySevenThenOneAgain) {
    CyclicHandleCounter counter;
    EXPECT_EQ(counter.current(), 0);
    for (int expected = 1; expected <= 127; ++expected) {
        EXPECT_EQ(counter.advance(), expected);
    }
    // After 127 the counter skips 0 and comes back to 1, and current() then reports that 1.
    EXPECT_EQ(counter.advance(), 1);
    EXPECT_EQ(counter.current(), 1);
}

TEST(CyclicHandleCounter, RuleFromAnyStoredValue) {
    EXPECT_EQ(nextCyclicHandle(0), 1);
    EXPECT_EQ(nextCyclicHandle(4), 5);
    EXPECT_EQ(nextCyclicHandle(126), 127);
    EXPECT_EQ(nextCyclicHandle(127), 1);
    // Any stored value outside 0 to 126, including negative ones such as -128 and -1, leads to 1.
    EXPECT_EQ(nextCyclicHandle(-128), 1);
    EXPECT_EQ(nextCyclicHandle(-1), 1);
}

TEST(RestHandleCounter, WrapsFrom255ToZero) {
    RestHandleCounter counter;
    for (int expected = 1; expected <= 255; ++expected) {
        // The uint8 cast lets the comparison hold from 128 to 255 whether advance() returns the
        // byte signed or unsigned.
        EXPECT_EQ(static_cast<std::uint8_t>(counter.advance()), expected);
    }
    EXPECT_EQ(counter.advance(), 0);
    EXPECT_EQ(counter.advance(), 1);
}

TEST(CyclicHandleCounter, ConcurrentSendersEachGetTheirOwnHandle) {
    CyclicHandleCounter counter;
    constexpr int kThreads = 4;
    constexpr int kPerThread = 30;  // 120 < 127: every handle distinct
    std::vector<std::vector<std::int8_t>> taken(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                taken[static_cast<std::size_t>(t)].push_back(counter.advance());
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    std::set<std::int8_t> all;
    for (const auto& list : taken) {
        all.insert(list.begin(), list.end());
    }
    // With 4 × 30 = 120 advances below the wrap at 127, the set must hold exactly 1 to 120: 120
    // distinct values with smallest 1 and largest 120.
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kPerThread));
    EXPECT_EQ(*all.begin(), 1);
    EXPECT_EQ(*all.rbegin(), kThreads * kPerThread);
}

}  // namespace
}  // namespace vesk::cloud
