// The diagnostics property list: the shipped default, the counters across a restart, bad files.

#include "sdk/services/diagnostics/diagnostics_store.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "platform/app/device.h"
#include "platform/storage/atomic_file.h"
#include "platform/storage/plist_codec.h"
#include "sdk/services/diagnostics/stored_counters.h"
#include "sdk/services/helpers/info_collector.h"
#include "sdk/services/logging/sdk_logger.h"
#include "tests/sdk/services/diagnostics/diagnostics_fixture.h"

namespace vesk::services {
namespace {

using nlohmann::json;
using testing::DiagnosticsTest;

// Tests the diagnostics counters kept by the manager from the DiagnosticsTest fixture. Counters
// start from a shipped default, are written to an XML property list store, and are read back after
// restart(). A damaged store is set aside and replaced by the default, and the stored_counters
// update helpers cope with out-of-range values. The fixture drives a simulated clock (runtime_),
// the event bus (bus_), app state in defaults_ and the process-wide Device. readStore decodes the
// store file the way the manager writes it; a missing or undecodable file gives null, so
// comparisons fail instead of throwing.
json readStore(const std::filesystem::path& file) {
    const auto xml = platform::readWholeFile(file);
    if (!xml) return nullptr;
    return platform::fromXmlPropertyList(*xml).valueOr(nullptr);
}

class DiagnosticsStoreTest : public DiagnosticsTest {
protected:
    // Device is shared by the whole process, so it is reset before the base teardown; otherwise a
    // battery level set in one test would be seen by the next.
    void TearDown() override {
        platform::Device::shared().reset();
        DiagnosticsTest::TearDown();
    }
    // The tests set 0 before a check that opens an app use and 2 before the check that closes it
    // or notes a background date.
    void setAppState(int state) { defaults_->set(VSKInfoCollector::kAppStateKey, state); }
};

// No store file exists yet, so the counters come from the shipped default, with every listed
// counter at 0.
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
    // Reading the counters does not create the store; only writeToFile does.
    EXPECT_FALSE(std::filesystem::exists(storeFile()));

    EXPECT_TRUE(manager_->writeToFile());
    // The decoded file equals the in-memory counters, so the write loses no key and changes no
    // value.
    EXPECT_EQ(readStore(storeFile()), *counters);
}

// Everything the counters gather in one process is there for the next one, and the store stays
// writable while requests are still unanswered.
TEST_F(DiagnosticsStoreTest, CountersSurviveARestart) {
    // The level is set again after restart() rather than assumed to carry over.
    VeskSDKLogger::setLoggingLevel(2);
    auto& device = platform::Device::shared();

    // Two requests answered after 250 ms and 375 ms give the mean latency (250 + 375) / 2 = 312.5
    // checked after the restart.
    send(1, 11, 1);
    runtime_.advance(0.25);
    answer(1);
    send(2, 12, 1);
    runtime_.advance(0.375);
    answer(2);

    // A use of 90.7 s with the battery going from 0.80 to 0.75 is stored as 90 whole seconds, one
    // use, a mean of 90 and a mean battery drop of 0.05.
    setAppState(0);
    device.setBatteryLevel(0.80);
    manager_->checkIfAppInForeground();
    runtime_.advance(90.7);
    device.setBatteryLevel(0.75);
    setAppState(2);
    manager_->checkIfAppInForeground();

    // The socket is up for 10.9 s, which is stored as one connection with a mean up time of 10.
    manager_->setSocketConnected(runtime_.clock().now());
    runtime_.advance(10.9);
    manager_->setSocketDisconnected(runtime_.clock().now());
    manager_->calculateSocketUpTime();

    // These stats are set before the write and come back as a log line in the next process.
    bus_->setConnectionStats({{"Pong", 5.0}, {"ServerRspChallenge", 7.0}, {"AuthStatus", 9.0}});

    // Send time of request 3 in milliseconds. The request is never answered, so after the restart
    // it is listed under UnansweredRequests with key "3" and this value.
    const double unansweredAt = runtime_.clock().now() * 1000.0;
    send(3, 13, 1);
    // The write happens while request 3 is still outstanding.
    ASSERT_TRUE(manager_->writeToFile());

    restart();
    VeskSDKLogger::setLoggingLevel(2);

    // Every value below was built in the previous process and can only have come from the store.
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
    // The last SDK log update reaching the delegate must carry the previous process's stats, with
    // each value printed to six decimals.
    const auto logs = delegate_->argsOf(VeskDiagnosticsSendOp::DidUpdateSDKLogs);
    ASSERT_FALSE(logs.empty());
    bool found = false;
    // The loop checks every log entry, so the message may sit at any key.
    for (const auto& [key, entry] : logs.back().items()) {
        found = found || entry.value("msg", "") ==
                             "Pong Time = 5.000000, ServerRspChallenge = 7.000000, AuthStatus = "
                             "9.000000";
    }
    EXPECT_TRUE(found) << logs.back().dump();

    // The new process's own mean starts afresh; the all-time one goes on.
    send(4, 14, 1);
    // A third answer after 125 ms gives an all-time mean of (250 + 375 + 125) / 3 = 250. The
    // session mean only has this answer, so it is 125.
    runtime_.advance(0.125);
    answer(4);
    const auto after = manager_->getDiagnostics();
    EXPECT_EQ((*after)["TotalNumberOfAnsweredResponses"], 3);
    EXPECT_NEAR((*after)["AveLatency"].get<double>(), 250.0, 1e-6);
    EXPECT_NEAR((*after)["AveLatencyCurrentSession"].get<double>(), 125.0, 1e-6);
}

// The resources directory points at a folder that does not exist, so there is no shipped default.
// With no store either, there are no counters.
TEST_F(DiagnosticsStoreTest, WithoutStoreOrDefaultNothingIsCountedOrWritten) {
    platform::Paths::setResourcesDirectory(root_ / "no-resources");
    // The manager is rebuilt so that it loads from the new resources directory.
    manager_ = makeManager();
    EXPECT_FALSE(manager_->getDiagnostics().has_value());

    send(1, 1, 1);
    runtime_.advance(0.25);
    answer(1);
    // The answer is still measured and reported; only the counters are missing.
    EXPECT_EQ(delegate_->argsOf(VeskDiagnosticsSendOp::DidUpdateLatency), std::vector<json>{250.0});
    // With no counters, the write reports failure and no store file appears.
    EXPECT_FALSE(manager_->writeToFile());
    EXPECT_FALSE(std::filesystem::exists(storeFile()));
}

// A damaged store would otherwise switch the counters off for every later launch: it is set aside
// once, with one warning, and counting starts again from the shipped default.
TEST_F(DiagnosticsStoreTest, ADamagedStoreIsSetAsideAndCountingStartsFromTheDefault) {
    VeskSDKLogger::setLoggingLevel(3);
    // A damaged store is moved to the store path with ".unreadable" appended.
    const std::filesystem::path aside = storeFile().string() + ".unreadable";
    // The default is captured while no store exists. It is what a manager must load after setting
    // a damaged file aside.
    const auto shipped = manager_->getDiagnostics();
    ASSERT_TRUE(shipped.has_value());
    // Three kinds of damage: text that is not a property list, a valid property list whose root is
    // an array instead of a dict, and a dict with a NUL byte inside it. The length 64 keeps the
    // NUL and everything after it, which the C-string constructor would cut off.
    for (const std::string& contents :
         {std::string("not a property list"),
          std::string("<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>"),
          std::string("<plist><dict><key>AveLatency</key><real>1</real>\0</dict></plist>", 64)}) {
        SCOPED_TRACE(contents);
        // Logs are cleared each round, so the warning count covers only this round's load.
        VeskSDKLogger::resetLogs();
        ASSERT_TRUE(platform::writeFileAtomically(storeFile(), contents));
        // A new manager reads the damaged file when it is constructed.
        manager_ = makeManager();
        EXPECT_EQ(manager_->getDiagnostics(), shipped);
        // The set-aside file holds the damaged bytes unchanged, and the store path is left empty.
        EXPECT_EQ(platform::readWholeFile(aside), contents);
        EXPECT_FALSE(std::filesystem::exists(storeFile()));
        // Gathers the messages of WARN-level log entries. It gives an empty list when there are no
        // logs at all.
        const auto warnings = [] {
            std::vector<std::string> lines;
            const json logs = VeskSDKLogger::retrieveLogs().value_or(json::object());
            for (const auto& [key, entry] : logs.items())
                if (entry.value("level", "") == "WARN") lines.push_back(entry.value("msg", ""));
            return lines;
        };
        // Exactly one warning, naming the path the file was moved to.
        ASSERT_EQ(warnings().size(), 1u);
        EXPECT_NE(warnings()[0].find("set aside as " + aside.string()), std::string::npos);

        // Counted and written again; the next launch reads it without a word.
        send(1, 1, 1);
        runtime_.advance(0.25);
        answer(1);
        EXPECT_TRUE(manager_->writeToFile());
        VeskSDKLogger::resetLogs();
        manager_ = makeManager();
        EXPECT_EQ((*manager_->getDiagnostics())["TotalNumberOfAnsweredResponses"], 1);
        EXPECT_TRUE(warnings().empty());
        // The store is removed so that the next round's damaged file is the only store its manager
        // finds.
        std::filesystem::remove(storeFile());
    }
}

// Counts and means as a damaged or edited store may hold them: counts are clamped to
// 0..INT64_MAX-1, a mean that is not finite reads (and is written) as 0.
TEST(StoredCounters, OutOfRangeValuesNeitherOverflowNorSpoilTheMeans) {
    // Calls the stored_counters helpers directly on a json object, with no manager or fixture.
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    const double inf = std::numeric_limits<double>::infinity();
    // Each case puts the same value under every count key and under every mean key. The cases
    // cover the count limits, a count stored as a huge real and means that are not finite.
    const struct {
        const char* label;
        json count;  // stored under every count key
        json mean;   // stored under every mean key
    } cases[] = {
        {"largest count", kMax, 2.0},
        {"negative count", -1, 2.0},
        {"far negative count", std::numeric_limits<std::int64_t>::min(), 2.0},
        {"count as a huge real", 1e300, 2.0},
        {"infinite mean", 3, inf},
        {"mean not a number", 3, std::nan("")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh object for each case, so no clamp carries over between cases.
        json counters;
        for (const char* key :
             {stored_counters::kTotalNumberAppUse, stored_counters::kTotalTimeAppInUse,
              stored_counters::kTotalNumberConnection,
              stored_counters::kTotalNumberOfAnsweredResponses})
            counters[key] = c.count;
        for (const char* key :
             {stored_counters::kAveBatteryUsage, stored_counters::kAveTimeConnectionUp,
              stored_counters::kAveLatency, stored_counters::kAveLatencyCurrentSession})
            counters[key] = c.mean;

        // One call to each of the three updaters touches every count and mean that the checks
        // below read.
        stored_counters::closeAppUse(counters, 10, 0.5f, 0.4f);
        stored_counters::addConnectionUpTime(counters, 10);
        stored_counters::addAnsweredLatency(counters, 100.0, 0);  // no answer counted yet: as 1
        for (const char* key :
             {stored_counters::kTotalNumberAppUse, stored_counters::kTotalTimeAppInUse,
              stored_counters::kTotalNumberConnection,
              stored_counters::kTotalNumberOfAnsweredResponses}) {
            SCOPED_TRACE(key);
            // A count stored as the real 1e300 must come back as an integer.
            ASSERT_TRUE(counters[key].is_number_integer());
            // Every count was raised by an update from a clamped value of at least 0, so it is at
            // least 1. The clamp at INT64_MAX-1 keeps it below kMax.
            EXPECT_GE(counters[key].get<std::int64_t>(), 1);
            EXPECT_LT(counters[key].get<std::int64_t>(), kMax);
        }
        for (const char* key :
             {stored_counters::kAveBatteryUsage, stored_counters::kAveTimeConnectionUp,
              stored_counters::kAveLatency, stored_counters::kAveLatencyCurrentSession,
              stored_counters::kAverageTimeAppUse}) {
            SCOPED_TRACE(key);
            // A stored mean that is infinite or not a number reads as 0, so the new means are
            // finite and not negative.
            EXPECT_TRUE(std::isfinite(counters[key].get<double>()));
            EXPECT_GE(counters[key].get<double>(), 0.0);
        }
        // The next update goes on from there.
        const auto before = counters[stored_counters::kTotalNumberConnection].get<std::int64_t>();
        stored_counters::addConnectionUpTime(counters, 10);
        EXPECT_GE(counters[stored_counters::kTotalNumberConnection].get<std::int64_t>(), before);
    }
    // A negative count reads as none: the stored mean gets no weight.
    json counters = {{stored_counters::kTotalNumberConnection, -1},
                     {stored_counters::kAveTimeConnectionUp, 500.0}};
    // The count -1 reads as 0, so the stored 500 gets no weight: (0 × 500 + 10) / 1 = 10.
    stored_counters::addConnectionUpTime(counters, 10);
    EXPECT_EQ(counters[stored_counters::kTotalNumberConnection], 1);
    EXPECT_EQ(counters[stored_counters::kAveTimeConnectionUp].get<double>(), 10.0);
}

// The first use from the counters' start, then a second one folded into the means.
TEST_F(DiagnosticsStoreTest, AppUsesAddTimeAndAverageTheBatteryDrop) {
    auto& device = platform::Device::shared();
    // One app use: foreground at battery level `from`, run for `seconds` on the simulated clock,
    // then background at level `to`.
    const auto use = [&](double seconds, double from, double to) {
        setAppState(0);
        device.setBatteryLevel(from);
        manager_->checkIfAppInForeground();
        runtime_.advance(seconds);
        device.setBatteryLevel(to);
        setAppState(2);
        manager_->checkIfAppInForeground();
    };

    // The background check writes the store itself; nothing here calls writeToFile.
    use(90.7, 0.80, 0.75);
    auto stored = readStore(storeFile());
    EXPECT_EQ(stored["TotalTimeAppInUse"], 90);
    EXPECT_EQ(stored["TotalNumberAppUse"], 1);
    EXPECT_EQ(stored["AverageTimeAppUse"].get<double>(), 90.0);
    EXPECT_NEAR(stored["AveBatteryUsage"].get<double>(), 0.05, 1e-6);
    // Closing the use clears the foreground date.
    EXPECT_FALSE(manager_->appForegrounded().has_value());

    // The second use adds 31 s: 90 + 31 = 121 in 2 uses. The mean battery drop is (0.05 + 0.15) /
    // 2 = 0.10.
    use(31.0, 0.75, 0.60);
    stored = readStore(storeFile());
    EXPECT_EQ(stored["TotalTimeAppInUse"], 121);
    EXPECT_EQ(stored["TotalNumberAppUse"], 2);
    EXPECT_EQ(stored["AverageTimeAppUse"].get<double>(), 60.0);  // whole seconds
    EXPECT_NEAR(stored["AveBatteryUsage"].get<double>(), 0.10, 1e-6);
}

// A background check with no open use only records its time. It counts no use and writes no store.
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
