#include "platform/app/application.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/app/device.h"

namespace vesk::platform {
namespace {

class ApplicationTest : public ::testing::Test {
protected:
    void TearDown() override {
        Application::shared().reset();
        Device::shared().reset();
    }
};

TEST_F(ApplicationTest, StateChangesPostTheLifecycleNotificationsInOrder) {
    auto& app = Application::shared();
    std::vector<AppEvent> events;
    auto id = app.addObserver([&](AppEvent event) { events.push_back(event); });

    app.setState(AppState::Background);
    EXPECT_EQ(events, (std::vector<AppEvent>{AppEvent::WillResignActive, AppEvent::DidEnterBackground}));
    events.clear();
    app.setState(AppState::Active);
    EXPECT_EQ(events, (std::vector<AppEvent>{AppEvent::WillEnterForeground, AppEvent::DidBecomeActive}));
    events.clear();
    app.setState(AppState::Active);
    EXPECT_TRUE(events.empty());

    app.removeObserver(id);
    app.setState(AppState::Inactive);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(app.state(), AppState::Inactive);
}

TEST_F(ApplicationTest, ExpiringBackgroundTasksRunsTheirHandlers) {
    auto& app = Application::shared();
    int expired = 0;
    auto first = app.beginBackgroundTask("a", [&] { ++expired; });
    app.beginBackgroundTask("b", [&] { ++expired; });
    app.endBackgroundTask(first);
    EXPECT_EQ(app.openBackgroundTasks(), 1u);
    app.expireBackgroundTasks();
    EXPECT_EQ(expired, 1);
}

TEST_F(ApplicationTest, BatteryLevelIsUnknownUntilMonitoringIsOn) {
    auto& device = Device::shared();
    device.setBatteryLevel(0.42);
    EXPECT_EQ(device.batteryLevel(), -1.0);
    device.setBatteryMonitoringEnabled(true);
    EXPECT_DOUBLE_EQ(device.batteryLevel(), 0.42);
    device.setBatteryLevel(-1);
    EXPECT_EQ(device.batteryLevel(), -1.0);
}

}  // namespace
}  // namespace vesk::platform
