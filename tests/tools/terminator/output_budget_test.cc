// The output budget shared by a server's connections: the slowest readers go first, and what is
// written makes room again.
#include "tools/terminator/output_budget.h"

#include <gtest/gtest.h>

#include <memory>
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

TEST(OutputBudget, ACharge_BeyondTheBudgetLetsTheLargestHoldersGoFirst) {
    Accounts a(100);
    auto& prompt = a.open();
    auto& slow = a.open();
    auto& slower = a.open();
    ASSERT_TRUE(prompt.charge(5));
    ASSERT_TRUE(slow.charge(30));
    ASSERT_TRUE(slower.charge(60));
    EXPECT_EQ(a.budget.held(), 95u);

    // 20 more does not fit: the slowest reader goes, and that is enough.
    EXPECT_TRUE(prompt.charge(20));
    EXPECT_EQ(a.cut, (std::vector<bool>{false, false, true}));
    EXPECT_EQ(slower.held(), 0u);
    EXPECT_EQ(a.budget.held(), 55u);
    EXPECT_EQ(a.givenBack, 60u);

    // An account let go takes nothing more and its late releases change nothing.
    EXPECT_FALSE(slower.charge(1));
    slower.release(60);
    EXPECT_EQ(a.budget.held(), 55u);

    // A charge that makes the charging account the largest lets it go itself: it is told so, not
    // cut through its function, and holds nothing.
    EXPECT_FALSE(slow.charge(50));
    EXPECT_EQ(a.cut, (std::vector<bool>{false, false, true}));
    EXPECT_EQ(slow.held(), 0u);
    EXPECT_EQ(a.budget.held(), 25u);
    EXPECT_EQ(a.budget.connectionsLetGo(), 2u);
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
