// The diagnostics property list: the shipped default, the counters across a restart, bad files.

#include "sdk/services/diagnostics/diagnostics_store.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/app/device.h"
#include "platform/storage/atomic_file.h"
#include "platform/storage/plist_codec.h"
#include "sdk/services/helpers/info_collector.h"
#include "sdk/services/logging/sdk_logger.h"
#include "tests/sdk/services/diagnostics/diagnostics_fixture.h"

namespace vesk::services {
namespace {

using nlohmann::json;
using testing::DiagnosticsTest;

json readStore(const std::filesystem::path& file) {
    const auto xml = platform::readWholeFile(file);
    if (!xml) return nullptr;
    return platform::fromXmlPropertyList(*xml).valueOr(nullptr);
}

class DiagnosticsStoreTest : public DiagnosticsTest {
protected:
    void TearDown() override {
        platform::Device::shared().reset();
        DiagnosticsTest::TearDown();
    }
    void setAppState(int state) { defaults_->set(VSKInfoCollector::kAppStateKey, state); }
};

TEST_F(DiagnosticsStoreTest, StartsFromTheShippedDefaultAndWritesTheDocumentsStore) {
    const auto counters = manager_->getDiagnostics();
    ASSERT_TRUE(counters.has_value());
    for (const char* key :
         {"TotalNumberOfAnsweredResponses", "AveLatency", "AveLatencyCurrentSession",
          "TotalTimeAppInUse", "TotalNumberAppUse", "AverageTimeAppUse", "AveBatteryUsage",
          "TotalNumberConnection", "AveTimeConnectionUp"}) {
        ASSERT_TRUE(counters->contains(key)) << key;
        EXPECT_EQ((*counters)[key].get<double>(), 0.0) << key;
    }
    EXPECT_FALSE(std::filesystem::exists(storeFile()));

    EXPECT_TRUE(manager_->writeToFile());
    EXPECT_EQ(readStore(storeFile()), *counters);
}

// Everything the counters gather in one process is there for the next one, and the store stays
// writable while requests are still unanswered.
TEST_F(DiagnosticsStoreTest, CountersSurviveARestart) {
    VeskSDKLogger::setLoggingLevel(2);
    auto& device = platform::Device::shared();

    send(1, 11, 1);
    runtime_.advance(0.25);
    answer(1);
    send(2, 12, 1);
    runtime_.advance(0.375);
    answer(2);

    setAppState(0);
    device.setBatteryLevel(0.80);
    manager_->checkIfAppInForeground();
    runtime_.advance(90.7);
    device.setBatteryLevel(0.75);
    setAppState(2);
    manager_->checkIfAppInForeground();

    manager_->setSocketConnected(runtime_.clock().now());
    runtime_.advance(10.9);
    manager_->setSocketDisconnected(runtime_.clock().now());
    manager_->calculateSocketUpTime();

    bus_->setConnectionStats({{"Pong", 5.0}, {"ServerRspChallenge", 7.0}, {"AuthStatus", 9.0}});

    const double unansweredAt = runtime_.clock().now() * 1000.0;
    send(3, 13, 1);
    ASSERT_TRUE(manager_->writeToFile());

    restart();
    VeskSDKLogger::setLoggingLevel(2);

    const auto counters = manager_->getDiagnostics();
    ASSERT_TRUE(counters.has_value());
    EXPECT_EQ((*counters)["TotalNumberOfAnsweredResponses"], 2);
    EXPECT_NEAR((*counters)["AveLatency"].get<double>(), 312.5, 1e-6);
    EXPECT_EQ((*counters)["TotalTimeAppInUse"], 90);
    EXPECT_EQ((*counters)["TotalNumberAppUse"], 1);
    EXPECT_EQ((*counters)["AverageTimeAppUse"].get<double>(), 90.0);
    EXPECT_NEAR((*counters)["AveBatteryUsage"].get<double>(), 0.05, 1e-6);
    EXPECT_EQ((*counters)["TotalNumberConnection"], 1);
    EXPECT_EQ((*counters)["AveTimeConnectionUp"].get<double>(), 10.0);
    EXPECT_EQ((*counters)["UnansweredRequests"], (json{{"3", unansweredAt}}));

    // The stats line of the last process reaches the delegate with the next connection's logs.
    bus_->setConnectionStats(json::object());
    const auto logs = delegate_->argsOf(VeskDiagnosticsSendOp::DidUpdateSDKLogs);
    ASSERT_FALSE(logs.empty());
    bool found = false;
    for (const auto& [key, entry] : logs.back().items()) {
        found = found || entry.value("msg", "") ==
                             "Pong Time = 5.000000, ServerRspChallenge = 7.000000, AuthStatus = "
                             "9.000000";
    }
    EXPECT_TRUE(found) << logs.back().dump();

    // The new process's own mean starts afresh; the all-time one goes on.
    send(4, 14, 1);
    runtime_.advance(0.125);
    answer(4);
    const auto after = manager_->getDiagnostics();
    EXPECT_EQ((*after)["TotalNumberOfAnsweredResponses"], 3);
    EXPECT_NEAR((*after)["AveLatency"].get<double>(), 250.0, 1e-6);
    EXPECT_NEAR((*after)["AveLatencyCurrentSession"].get<double>(), 125.0, 1e-6);
}

TEST_F(DiagnosticsStoreTest, WithoutStoreOrDefaultNothingIsCountedOrWritten) {
    platform::Paths::setResourcesDirectory(root_ / "no-resources");
    manager_ = makeManager();
    EXPECT_FALSE(manager_->getDiagnostics().has_value());

    send(1, 1, 1);
    runtime_.advance(0.25);
    answer(1);
    // The answer is still measured and reported; only the counters are missing.
    EXPECT_EQ(delegate_->argsOf(VeskDiagnosticsSendOp::DidUpdateLatency), std::vector<json>{250.0});
    EXPECT_FALSE(manager_->writeToFile());
    EXPECT_FALSE(std::filesystem::exists(storeFile()));
}

TEST_F(DiagnosticsStoreTest, AStoreThatIsNoDictionaryLeavesNoCountersAndStaysAsItWas) {
    for (const std::string& contents :
         {std::string("not a property list"),
          std::string("<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>")}) {
        ASSERT_TRUE(platform::writeFileAtomically(storeFile(), contents));
        manager_ = makeManager();
        EXPECT_FALSE(manager_->getDiagnostics().has_value()) << contents;
        EXPECT_FALSE(manager_->writeToFile());
        EXPECT_EQ(platform::readWholeFile(storeFile()), contents);
    }
}

// The first use from the counters' start, then a second one folded into the means.
TEST_F(DiagnosticsStoreTest, AppUsesAddTimeAndAverageTheBatteryDrop) {
    auto& device = platform::Device::shared();
    const auto use = [&](double seconds, double from, double to) {
        setAppState(0);
        device.setBatteryLevel(from);
        manager_->checkIfAppInForeground();
        runtime_.advance(seconds);
        device.setBatteryLevel(to);
        setAppState(2);
        manager_->checkIfAppInForeground();
    };

    use(90.7, 0.80, 0.75);
    auto stored = readStore(storeFile());
    EXPECT_EQ(stored["TotalTimeAppInUse"], 90);
    EXPECT_EQ(stored["TotalNumberAppUse"], 1);
    EXPECT_EQ(stored["AverageTimeAppUse"].get<double>(), 90.0);
    EXPECT_NEAR(stored["AveBatteryUsage"].get<double>(), 0.05, 1e-6);
    EXPECT_FALSE(manager_->appForegrounded().has_value());

    use(31.0, 0.75, 0.60);
    stored = readStore(storeFile());
    EXPECT_EQ(stored["TotalTimeAppInUse"], 121);
    EXPECT_EQ(stored["TotalNumberAppUse"], 2);
    EXPECT_EQ(stored["AverageTimeAppUse"].get<double>(), 60.0);  // whole seconds
    EXPECT_NEAR(stored["AveBatteryUsage"].get<double>(), 0.10, 1e-6);
}

TEST_F(DiagnosticsStoreTest, BackgroundWithoutAnOpenUseOnlyNotesTheDate) {
    setAppState(2);
    const double at = runtime_.clock().now();
    manager_->checkIfAppInForeground();
    EXPECT_EQ(manager_->appBackgrounded(), at);
    EXPECT_FALSE(manager_->appForegrounded().has_value());
    EXPECT_EQ((*manager_->getDiagnostics())["TotalNumberAppUse"], 0);
    EXPECT_FALSE(std::filesystem::exists(storeFile()));
}

}  // namespace
}  // namespace vesk::services
