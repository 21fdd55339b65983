// The output budget shared by a server's connections: the readers that have gone longest without
// taking any of their output go first, and what is written makes room again.
#include "tools/terminator/output_budget.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace vesk::terminator {
namespace {

// Accounts whose cut is recorded.
struct Accounts {
    explicit Accounts(std::size_t limit)
        : budget(limit, [this](std::size_t bytes) { givenBack += bytes; }) {}

    OutputBudget::Account& open() {
        const std::size_t index = accounts.size();
        cut.push_back(false);
        accounts.push_back(budget.open([this, index] { cut[index] = true; }));
        return *accounts.back();
    }

    OutputBudget budget;
    std::size_t givenBack = 0;
    std::vector<std::shared_ptr<OutputBudget::Account>> accounts;
    std::vector<bool> cut;
};

TEST(OutputBudget, ACharge_BeyondTheBudgetLetsTheLongestUnreadGoFirst) {
    Accounts a(100);
    auto& slower = a.open();
    auto& slow = a.open();
    auto& prompt = a.open();
    ASSERT_TRUE(slower.charge(10));
    ASSERT_TRUE(slow.charge(30));
    ASSERT_TRUE(slower.charge(20));  // queued behind its first, still unwritten
    ASSERT_TRUE(prompt.charge(35));
    EXPECT_EQ(a.budget.held(), 95u);

    // 20 more does not fit: the reader whose oldest byte has waited longest goes, and that is
    // enough, although another holds more.
    EXPECT_TRUE(prompt.charge(20));
    EXPECT_EQ(a.cut, (std::vector<bool>{true, false, false}));
    EXPECT_EQ(slower.held(), 0u);
    EXPECT_EQ(a.budget.held(), 85u);
    EXPECT_EQ(a.givenBack, 30u);

    // An account let go takes nothing more and its late releases change nothing.
    EXPECT_FALSE(slower.charge(1));
    slower.release(30);
    EXPECT_EQ(a.budget.held(), 85u);

    // What is written goes oldest first: once the prompt reader's first answer is out, its oldest
    // byte is younger than the slow reader's, which goes next, and then a charge that makes the
    // charging account the longest unread lets it go itself: it is told so, not cut through its
    // function, and holds nothing.
    prompt.release(35);
    ASSERT_TRUE(prompt.charge(70));
    EXPECT_EQ(a.cut, (std::vector<bool>{true, true, false}));
    EXPECT_FALSE(prompt.charge(50));
    EXPECT_EQ(a.cut, (std::vector<bool>{true, true, false}));
    EXPECT_EQ(prompt.held(), 0u);
    EXPECT_EQ(a.budget.held(), 0u);
    EXPECT_EQ(a.budget.connectionsLetGo(), 3u);
}

// Many slow readers near the budget and a prompt client handed one answer larger than any of
// theirs: a slow reader is let go, the oldest, whether its output waits in one message or many.
TEST(OutputBudget, APromptReaderOfALargeAnswerIsKeptBeforeSlowReaders) {
    constexpr std::size_t kMiB = 1u << 20;
    constexpr std::size_t kSlowReaders = 42;
    for (const std::size_t piece : {3 * kMiB / 2, std::size_t{17 * 1024}}) {
        SCOPED_TRACE("slow readers' messages of " + std::to_string(piece) + " bytes");
        Accounts a(64 * kMiB);
        auto& prompt = a.open();
        // Served for a while, reading each answer before the next.
        for (int i = 0; i < 100; ++i) {
            ASSERT_TRUE(prompt.charge(64 * 1024));
            prompt.release(64 * 1024);
        }
        std::vector<OutputBudget::Account*> slow;
        for (std::size_t i = 0; i < kSlowReaders; ++i) slow.push_back(&a.open());
        // The slow readers are handed their answers in turns, and read none of them.
        for (std::size_t held = 0; held < 3 * kMiB / 2; held += piece) {
            for (auto* reader : slow)
                ASSERT_TRUE(reader->charge(std::min(piece, 3 * kMiB / 2 - held)));
        }
        ASSERT_TRUE(prompt.charge(2 * kMiB));
        EXPECT_EQ(prompt.held(), 2 * kMiB);
        std::vector<bool> expected(1 + kSlowReaders, false);
        expected[1] = true;
        EXPECT_EQ(a.cut, expected);
        EXPECT_LE(a.budget.held(), a.budget.limit());
    }
}

// A reader that asked for answers at once and takes them one after the other has moved since the
// others stopped: the one let go is the reader that has gone longest without taking any of its
// output, although the mover's last answer has waited longer than the others' output.
TEST(OutputBudget, AReaderThatTakesItsAnswersIsKeptBeforeReadersThatStoppedAfterItAsked) {
    Accounts a(100);
    auto& moving = a.open();
    auto& stopped = a.open();
    auto& newcomer = a.open();
    ASSERT_TRUE(moving.charge(30));
    ASSERT_TRUE(moving.charge(30));
    ASSERT_TRUE(stopped.charge(20));
    moving.release(30);
    ASSERT_TRUE(newcomer.charge(55));
    EXPECT_EQ(a.cut, (std::vector<bool>{false, true, false}));
    EXPECT_EQ(a.budget.held(), 85u);
}

TEST(OutputBudget, WhatIsWrittenMakesRoomSoAPromptReaderIsNeverLetGo) {
    Accounts a(64);
    auto& reader = a.open();
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(reader.charge(40)) << "after " << i * 40 << " bytes";
        reader.release(40);
    }
    EXPECT_EQ(a.budget.held(), 0u);
    EXPECT_EQ(a.givenBack, 40000u);
    EXPECT_FALSE(a.cut[0]);

    // An account that ends gives back what it held.
    ASSERT_TRUE(reader.charge(30));
    a.accounts.clear();
    EXPECT_EQ(a.budget.held(), 0u);
}

}  // namespace
}  // namespace vesk::terminator
