/*
 * Tests the shared Application and Device singletons: the lifecycle notifications setState posts,
 * expiry of open background tasks, a battery level hidden until monitoring is on, and SDK
 * information read from an Info.plist under the Paths resources directory unless set directly. The
 * fixture resets both singletons after every test, so observers, tasks, battery settings and SDK
 * info set in one test never reach the next.
 */
#include "platform/app/application.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/app/device.h"
#include "platform/storage/atomic_file.h"
#include "platform/storage/paths.h"
#include "platform/storage/plist_codec.h"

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
    // The returned id is kept so removeObserver can detach this observer later in the test.
    auto id = app.addObserver([&](AppEvent event) { events.push_back(event); });

    // Going from Active to Background posts two events, resigning active before entering the
    // background.
    app.setState(AppState::Background);
    EXPECT_EQ(events,
              (std::vector<AppEvent>{AppEvent::WillResignActive, AppEvent::DidEnterBackground}));
    events.clear();
    app.setState(AppState::Active);
    EXPECT_EQ(events,
              (std::vector<AppEvent>{AppEvent::WillEnterForeground, AppEvent::DidBecomeActive}));
    events.clear();
    // Setting the state the application already has posts nothing.
    app.setState(AppState::Active);
    EXPECT_TRUE(events.empty());

    app.removeObserver(id);
    // With the observer removed the change is silent, yet the state itself still changes.
    app.setState(AppState::Inactive);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(app.state(), AppState::Inactive);
}

TEST_F(ApplicationTest, ExpiringBackgroundTasksRunsTheirHandlers) {
    auto& app = Application::shared();
    int expired = 0;
    auto first = app.beginBackgroundTask("a", [&] { ++expired; });
    app.beginBackgroundTask("b", [&] { ++expired; });
    // Ending "a" leaves only "b" open, so expiring runs one handler and expired ends at 1, not 2.
    app.endBackgroundTask(first);
    EXPECT_EQ(app.openBackgroundTasks(), 1u);
    app.expireBackgroundTasks();
    EXPECT_EQ(expired, 1);
}

TEST_F(ApplicationTest, BatteryLevelIsUnknownUntilMonitoringIsOn) {
    auto& device = Device::shared();
    device.setBatteryLevel(0.42);
    // Before monitoring is enabled the stored level is hidden and -1 is reported.
    EXPECT_EQ(device.batteryLevel(), -1.0);
    device.setBatteryMonitoringEnabled(true);
    EXPECT_DOUBLE_EQ(device.batteryLevel(), 0.42);
    device.setBatteryLevel(-1);
    EXPECT_EQ(device.batteryLevel(), -1.0);
}

TEST_F(ApplicationTest, TheSdkInformationComesFromItsResourceUnlessSet) {
    // A root named by the process id keeps this run's files apart from other test processes.
    const auto root =
        std::filesystem::temp_directory_path() / ("vesk-app-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    Paths::setRoot(root);
    auto& app = Application::shared();
    EXPECT_FALSE(app.sdkInfo().has_value()) << "no resource shipped";

    const auto xml = toXmlPropertyList(nlohmann::json{{"CFBundleShortVersionString", "0.1.0"}});
    ASSERT_TRUE(xml.has_value());
    // sdkInfo found nothing a moment ago and finds the file now, so an absent result is not
    // remembered.
    ASSERT_TRUE(writeFileAtomically(Paths::resourcesDirectory() / "Info.plist", *xml));
    const auto shipped = app.sdkInfo();
    ASSERT_TRUE(shipped.has_value());
    EXPECT_EQ(shipped->value("CFBundleShortVersionString", ""), "0.1.0");

    // An explicitly set value takes precedence over the shipped resource.
    app.setSdkInfo(nlohmann::json{{"CFBundleShortVersionString", "9.9"}});
    EXPECT_EQ(app.sdkInfo()->value("CFBundleShortVersionString", ""), "9.9");
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace vesk::platform
