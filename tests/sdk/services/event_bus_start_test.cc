#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "sdk/services/event_bus.h"
#include "sdk/services/logging/sdk_logger.h"
#include "tests/sdk/services/sandbox_fixture.h"

// A binary of its own: the process's bus must not exist before this test makes it.
namespace vesk::services {
namespace {

using EventBusStartTest = testing::SandboxTest;

TEST_F(EventBusStartTest, TheFirstUseOfTheSharedBusWritesADebugEntry) {
    VeskSDKLogger::setLoggingLevel(2);
    auto bus = VeskCommonDelegateManager::sharedInstance();
    VeskCommonDelegateManager::sharedInstance();  // later uses write nothing

    const auto logs = VeskSDKLogger::retrieveLogs();
    ASSERT_TRUE(logs.has_value());
    ASSERT_EQ(logs->size(), 1u);
    const nlohmann::json& entry = (*logs)["1"];
    EXPECT_EQ(entry.value("level", ""), "DEBUG");
    EXPECT_EQ(entry.value("tag", ""), "VeskCommonDelegateManager");
    EXPECT_EQ(entry.value("msg", ""), "Initialized: " + bus->description());
}

}  // namespace
}  // namespace vesk::services
