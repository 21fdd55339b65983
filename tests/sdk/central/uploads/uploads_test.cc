// Uploads: the app-log, SDK-log, diagnostics and logs messages, the log levels, and the per-request
// analytics the app receives.
#include "sdk/central/uploads/uploads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <set>
#include <thread>
#include <utility>

#include "sdk/services/logging/log_event.h"
#include "sdk/services/logging/sdk_logger.h"
#include "tests/sdk/central/request/request_fixture.h"

namespace vesk::central::testing {
namespace {

using nlohmann::json;
using services::VeskLogEvent;
using services::VeskSDKLogger;

// Records the analytics callbacks.
class AnalyticsDelegate final : public VSKCentralManagerDelegate {
public:
    // Keeps every analytics callback's arguments in order of arrival so the tests can check how
    // many came and what they carried.
    AnalyticsDelegate()
        : VSKCentralManagerDelegate(implementedCentralManagerDelegateOps<AnalyticsDelegate>()) {}
    void veskManagerTimeSinceSentForCounter(VSKCentralManager&, double seconds,
                                            const std::string& handle) override {
        sinceSent.emplace_back(seconds, handle);
        // std::exchange empties the hook before running it, so it runs for the first callback
        // only, and a callback made from inside the hook does not run it again.
        if (auto hook = std::exchange(onFirstSinceSent, nullptr)) hook();
    }
    void veskManagerRequestInTimeInts(VSKCentralManager&,
                                      const std::vector<double>& seconds) override {
        lists.push_back(seconds);
    }
    void veskManagerRequestInTimeIntsHistoric(VSKCentralManager&,
                                              const nlohmann::json& histogram) override {
        histograms.push_back(histogram);
    }
    void veskManagerBeaconsSent(VSKCentralManager&, const nlohmann::json& beams) override {
        beamsSent.push_back(beams);
    }
    void veskManagerRequestOutTimeInt(VSKCentralManager&, double seconds) override {
        intervals.push_back(seconds);
    }

    std::vector<std::pair<double, std::string>> sinceSent;
    std::vector<std::vector<double>> lists;
    std::vector<json> histograms;
    std::vector<json> beamsSent;
    std::vector<double> intervals;
    std::function<void()> onFirstSinceSent;  // run inside the first such callback
};

class UploadsTest : public RequestTest {
protected:
    // The base fixture must finish first; makeRequestManager then builds the manager whose uploads
    // are tested.
    void SetUp() override {
        RequestTest::SetUp();
        makeRequestManager();
    }
    Uploads& uploads() { return impl().uploads(); }

    // The messages the session's transports were given under `kind`, decoded.
    std::vector<json> sentOf(const std::string& kind) const {
        std::vector<json> out;
        for (const auto& t : transports_) {
            for (const auto& s : t->sent) {
                if (s.kind == kind) out.push_back(json::parse(requestText(s.text), nullptr, false));
            }
        }
        return out;
    }
    // The log-entry keys of every SDK-log upload so far (compressed or not).
    std::vector<std::string> uploadedLogKeys() const {
        // "metrics" holds plain uploads and "metricsData" compressed ones; within a message, only
        // keys made entirely of digits are log entries, so "Topic" and "Type" are left out.
        std::vector<std::string> keys;
        for (const auto& kind : {"metrics", "metricsData"}) {
            for (const auto& message : sentOf(kind)) {
                for (const auto& [key, value] : message.items()) {
                    if (key.find_first_not_of("0123456789") == std::string::npos)
                        keys.push_back(key);
                }
            }
        }
        return keys;
    }
    void log(const std::string& text) { VeskLogEvent::logCommentMessage(text, impl().logCaller()); }
    // The response-time analytics of a response to a request sent `seconds` ago under `handle`.
    void respondAfter(double seconds, std::int32_t handle = 5) {
        fields().requestHandlerCounterDict.with(
            [&](auto& table) { table[std::to_string(handle)] = impl().now() - seconds; });
        uploads().dataAnalyticsWithHandle(
            json{{"ReplyPath", {{"Topic", "ep-req"}, {"Opaque", "1:5:1"}}}}, handle);
    }
};

TEST_F(UploadsTest, LogLevelsMapBothWays) {
    // remote -> logger, and the logger's level mapped back.
    const std::vector<std::pair<std::uint64_t, std::int32_t>> cases{{0, 1}, {1, 2}, {2, 3},
                                                                    {3, 4}, {4, 5}, {9, 3}};
    for (const auto& [remote, logger] : cases) {
        manager_->setLogLevel(remote);
        EXPECT_EQ(VeskSDKLogger::getLoggingLevel(), logger) << remote;
        EXPECT_EQ(VeskSDKLogger::getUserSetLogLevel(), logger) << remote;
        EXPECT_EQ(fields().veskRemoteLoggingLogLevel, remote);
        EXPECT_EQ(Uploads::determineLoggingLevel(logger), remote == 9 ? 2u : remote);
    }
    // Mapping back, 0 gives 4, and levels outside 1 to 5 such as -1 and 6 give 2.
    EXPECT_EQ(Uploads::determineLoggingLevel(0), 4u);
    EXPECT_EQ(Uploads::determineLoggingLevel(-1), 2u);
    EXPECT_EQ(Uploads::determineLoggingLevel(6), 2u);
}

TEST_F(UploadsTest, AppLogGoesOnlyOverAConnectedSessionOutsideMicroLocation) {
    uploads().sendAppLogs(json{{"WebsocketIsNotDown", true}});
    connect();
    // The count is taken after connecting, so only the call made on the connected session is
    // measured.
    const auto before = sentOf("appLogs").size();
    uploads().sendAppLogs(json{{"WebsocketIsNotDown", true}});
    auto logs = sentOf("appLogs");
    ASSERT_EQ(logs.size(), before + 1);
    const json& message = logs.back();
    EXPECT_EQ(message["Topic"], "app-logs-production");
    EXPECT_EQ(message["Log"], json({{"WebsocketIsNotDown", true}}));
    EXPECT_TRUE(message.contains("AppID"));
    EXPECT_TRUE(message["AppTimestamp"].is_string());
    EXPECT_TRUE(message.contains("Device"));

    // In micro-location-only mode the app log is not sent, even on a connected session.
    fields().shouldDoJustMicroLocation = true;
    uploads().sendAppLogs(json{{"x", 1}});
    EXPECT_EQ(sentOf("appLogs").size(), before + 1);
}

TEST_F(UploadsTest, SdkLogEntriesAreUploadedOnceAndKeptWhileTheLinkIsDown) {
    log("first");
    log("second");
    // Down: the check takes nothing and the entries stay stored.
    impl().requestTick().checkAndSendSDKLogs();
    EXPECT_TRUE(uploadedLogKeys().empty());
    EXPECT_FALSE(VeskSDKLogger::isPreparingLogs());
    // The down-time check left the store readable, with the two entries still in it.
    ASSERT_TRUE(VeskSDKLogger::retrieveLogs());

    // The connection's statistics and the check upload what is stored.
    connect();
    impl().requestTick().checkAndSendSDKLogs();
    const auto firstUpload = uploadedLogKeys();
    // At least the two entries logged before connecting must be among the uploaded keys.
    EXPECT_GE(firstUpload.size(), 2u);
    const auto compressed = sentOf("metricsData");
    ASSERT_FALSE(compressed.empty());
    EXPECT_EQ(compressed.back()["Topic"], "sdk-logs-production");
    EXPECT_EQ(compressed.back()["Type"], "Logs");
    EXPECT_FALSE(VeskSDKLogger::isPreparingLogs());

    // A new entry goes alone, also through the user's report.
    impl().requestTick().checkAndSendSDKLogs();
    // With compression off, the report's batch goes under "metrics" and can be read as plain JSON
    // below.
    fields().shouldCompressData = false;
    manager_->sendLogReport("the map looks wrong");
    const auto all = uploadedLogKeys();
    EXPECT_GT(all.size(), firstUpload.size());
    // A set keeps one copy of each key, so equal sizes mean no entry key was uploaded twice.
    EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), all.size())
        << "an entry was uploaded twice";
    const auto plain = sentOf("metrics");
    ASSERT_FALSE(plain.empty());
    EXPECT_EQ(plain.back()["Type"], "Comments");
    bool hasComment = false;
    for (const auto& [key, entry] : plain.back().items()) {
        if (entry.is_object() && entry.value("msg", "") == "the map looks wrong") hasComment = true;
    }
    EXPECT_TRUE(hasComment);
}

// The link passes the readiness check, then begins to close before the batch's message is
// written: the message is dropped, and the batch stays in the store for the next upload.
TEST_F(UploadsTest, ABatchTheLinkDropsStaysForTheNextUpload) {
    connect();
    log("kept until written");
    // Counts the stored entries with this text; each bool match adds 0 or 1 to the size_t.
    const auto stored = [] {
        const auto logs = VeskSDKLogger::retrieveLogs();
        std::size_t n = 0;
        if (logs && logs->is_object()) {
            for (const auto& [key, entry] : logs->items())
                n += entry.is_object() && entry.value("msg", "") == "kept until written";
        }
        return n;
    };
    const auto sent = sentOf("metricsData").size();
    // With dropsWrites set, the transport records the message as sent but does not write it, as if
    // the link closed after the readiness check.
    transport().dropsWrites = true;
    impl().requestTick().checkAndSendSDKLogs();
    ASSERT_EQ(sentOf("metricsData").size(), sent + 1) << "the message was handed to the link";
    // Even though the message was handed over, the entry stays in the store and the preparing flag
    // is cleared, so the next check can try again.
    EXPECT_EQ(stored(), 1u);
    EXPECT_FALSE(VeskSDKLogger::isPreparingLogs());

    transport().dropsWrites = false;
    impl().requestTick().checkAndSendSDKLogs();
    ASSERT_EQ(sentOf("metricsData").size(), sent + 2);
    // Once a write goes through, the entry is removed from the store.
    EXPECT_EQ(stored(), 0u);
    EXPECT_FALSE(VeskSDKLogger::isPreparingLogs());
}

TEST_F(UploadsTest, AnEntryLoggedWhileTheBatchIsOutWaitsForTheNextUpload) {
    connect();
    const auto atConnection = uploadedLogKeys().size();
    log("before");
    // sendLogs marks a batch as preparing, and that batch takes "before"; "during" is logged
    // afterwards and is not part of it.
    ASSERT_TRUE(VeskSDKLogger::sendLogs());  // another upload is preparing its batch
    log("during");
    uploads().sendPreparedSDKLogs("Logs");
    // While the other batch is preparing, sendPreparedSDKLogs uploads nothing.
    EXPECT_EQ(uploadedLogKeys().size(), atConnection);
    VeskSDKLogger::resetLogs();  // that upload went
    // After resetLogs ends the other batch, this upload carries "during" but never "before", which
    // belonged to the batch that went.
    uploads().sendPreparedSDKLogs("Logs");
    bool sawDuring = false;
    for (const auto& message : sentOf("metricsData")) {
        for (const auto& [key, entry] : message.items()) {
            if (entry.is_object()) {
                EXPECT_NE(entry.value("msg", ""), "before");
                sawDuring = sawDuring || entry.value("msg", "") == "during";
            }
        }
    }
    EXPECT_TRUE(sawDuring);
}

TEST_F(UploadsTest, DiagnosticsAndLogsMessagesCarryTheAppIdOnlyWhenTheAppIsKnown) {
    connect();
    // With the app name "Unknown" no "AppID" is added; after renaming, the ID is the name and
    // version joined by a space, "Survey 1.2".
    fields().appName.set("Unknown");
    fields().appVersion.set("1.2");
    impl().didUpdateDiagnostics(json{{"f7826da6", {1, 2}}});
    impl().didUpdateLogs(json("a line"));
    fields().appName.set("Survey");
    impl().didUpdateDiagnostics(json{{"f7826da6", {3}}});

    const auto diagnostics = sentOf("metrics");
    ASSERT_EQ(diagnostics.size(), 2u);
    EXPECT_EQ(diagnostics[0]["Topic"], "mobile-client-diags-production");
    EXPECT_EQ(diagnostics[0]["BleList"], json({{"f7826da6", {1, 2}}}));
    EXPECT_FALSE(diagnostics[0].contains("AppID"));
    EXPECT_EQ(diagnostics[1]["AppID"], "Survey 1.2");
    EXPECT_TRUE(diagnostics[1].contains("Device"));
    const auto logs = sentOf("logs");
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0]["Topic"], "mobile-logs-production");
    EXPECT_EQ(logs[0]["Message"], "a line");
    EXPECT_FALSE(logs[0].contains("AppID"));

    // The link statistics stay on the device.
    impl().didUpdateMetrics(json{{"Type", "Network_Stats"}});
    // Still two: a "Network_Stats" metrics message is not uploaded.
    EXPECT_EQ(sentOf("metrics").size(), 2u);
}

TEST_F(UploadsTest, LatencyReachesTheNextRequestAndTheSharedPoint) {
    // One latency callback sets the field used by the next request, the value taken directly from
    // the callback, and the shared point's latency.
    impl().didUpdateLatency(123.5);
    EXPECT_EQ(fields().latency, 123.5);
    EXPECT_EQ(fields().latencyDirectFromCallback, 123.5);
    EXPECT_EQ(fields().pointsObject.get().latency(), 123.5);
}

TEST_F(UploadsTest, ResponseTimesKeepTheLatestTwentyAndFillTheHistogram) {
    auto delegate = std::make_shared<AnalyticsDelegate>();
    manager_->setDelegate(delegate);
    struct Case {
        double seconds;
        const char* bucket;
    };
    // Delays below 2 s go into 0.1-second buckets by their rounded value (0.04 into "0.0", 0.96
    // into "1.0", 1.94 into "1.9"); 1.99 and 7.0 both land in "2".
    const std::vector<Case> buckets{
        {0.04, "0.0"}, {0.96, "1.0"}, {1.94, "1.9"}, {1.99, "2"}, {7.0, "2"}};
    for (const auto& c : buckets) respondAfter(c.seconds);
    // Each response emits the whole running histogram, so the last one holds all five counts, with
    // two in "2".
    ASSERT_EQ(delegate->histograms.size(), buckets.size());
    EXPECT_EQ(delegate->histograms.back(), json({{"0.0", 1}, {"1.0", 1}, {"1.9", 1}, {"2", 2}}));
    // The handle is reported as its string key, and the elapsed time is measured from the planted
    // send time, about 7.0 s.
    EXPECT_EQ(delegate->sinceSent.back().second, "5");
    EXPECT_NEAR(delegate->sinceSent.back().first, 7.0, 1e-6);

    // Twenty more responses push the list past its limit: only the latest twenty are kept, so the
    // five from the first loop are gone and the front is 0.5.
    for (int i = 0; i < 20; ++i) respondAfter(0.5 + i * 0.001);
    ASSERT_EQ(delegate->lists.back().size(), 20u);
    EXPECT_NEAR(delegate->lists.back().front(), 0.5, 1e-6);  // the five first times have gone
    EXPECT_EQ(fields().requestInTimeIntsDiffArr.get().size(), 20u);
}

// Responses are handled on the global queues, so two may be in hand at once: the app's callback for
// one must not hold up the other.
TEST_F(UploadsTest, AnAppCallbackThatWaitsForAnotherResponseDoesNotHoldItUp) {
    auto delegate = std::make_shared<AnalyticsDelegate>();
    manager_->setDelegate(delegate);
    // Plants a send time for handle 6 so that the second response has something to measure.
    fields().requestHandlerCounterDict.with([&](auto& table) { table["6"] = impl().now() - 0.2; });
    std::future_status other = std::future_status::deferred;
    std::thread thread;
    // Inside the first response's callback, a second response is started on another thread and
    // waited for up to ten seconds. If the first held the second up, the wait would time out.
    delegate->onFirstSinceSent = [&] {
        std::packaged_task<void()> task([&] {
            uploads().dataAnalyticsWithHandle(json{{"ReplyPath", {{"Opaque", "1:6:1"}}}}, 6);
        });
        auto done = task.get_future();
        thread = std::thread(std::move(task));
        other = done.wait_for(std::chrono::seconds(10));
    };
    respondAfter(0.5, 5);
    // The thread was started inside the callback and must be joined after respondAfter returns.
    thread.join();
    EXPECT_EQ(other, std::future_status::ready);
    // Both responses reached the app and both were recorded.
    ASSERT_EQ(delegate->sinceSent.size(), 2u);
    EXPECT_EQ(delegate->histograms.size(), 2u);
    EXPECT_EQ(fields().requestInTimeIntsDiffArr.get().size(), 2u);
}

TEST_F(UploadsTest, ResponsesWithoutReplyPathOrSendTimeChangeNothing) {
    auto delegate = std::make_shared<AnalyticsDelegate>();
    manager_->setDelegate(delegate);
    fields().requestHandlerCounterDict.with([&](auto& table) { table["5"] = impl().now(); });
    // A null response, an empty object, a reply path without "Opaque", and a reply path that is a
    // plain string all leave everything unchanged.
    for (const json& response :
         {json(nullptr), json::object(), json{{"ReplyPath", {{"Topic", "ep-req"}}}},
          json{{"ReplyPath", "1:5:1"}}}) {
        uploads().dataAnalyticsWithHandle(response, 5);
    }
    // Handle 6 has no planted send time, so this response changes nothing either.
    uploads().dataAnalyticsWithHandle(json{{"ReplyPath", {{"Opaque", "1:6:1"}}}}, 6);
    EXPECT_TRUE(delegate->sinceSent.empty());
    EXPECT_TRUE(delegate->histograms.empty());
    EXPECT_TRUE(fields().requestInTimeIntsDiffArr.get().empty());
}

TEST_F(UploadsTest, EachRequestTellsTheBeamsWithTheirRssiCountsAndTheInterval) {
    auto delegate = std::make_shared<AnalyticsDelegate>();
    manager_->setDelegate(delegate);
    // The beam without "RSSIs" is dropped from the report; the beam with an empty list stays, with
    // a count of 0.
    fields().beaconInformation.set(json::array({{{"Minor", "1"}, {"RSSIs", {-60, -61, -62}}},
                                                {{"Minor", "2"}},
                                                {{"Minor", "3"}, {"RSSIs", json::array()}}}));
    // The interval passed here reaches the app unchanged as the request interval, 0.75.
    uploads().reportBackToApp(0.75, impl().now());
    ASSERT_EQ(delegate->beamsSent.size(), 1u);
    EXPECT_EQ(delegate->beamsSent[0],
              json::array({{{"Minor", "1"}, {"RSSIs", {-60, -61, -62}}, {"RSSICount", 3}},
                           {{"Minor", "3"}, {"RSSIs", json::array()}, {"RSSICount", 0}}}));
    EXPECT_EQ(delegate->intervals, std::vector<double>{0.75});

    // A beam list with no "RSSIs", or a null value instead of a list, yields an empty array.
    EXPECT_EQ(Uploads::appendRSSIs(json::array({{{"Minor", "2"}}})), json::array());
    EXPECT_EQ(Uploads::appendRSSIs(json()), json::array());
}

}  // namespace
}  // namespace vesk::central::testing
