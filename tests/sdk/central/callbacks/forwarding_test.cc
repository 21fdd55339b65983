// The sub-managers' reports: what the manager keeps of them and what it passes on to the app.
#include "sdk/central/callbacks/forwarding.h"

#include <gtest/gtest.h>

#include "sdk/sensing/sensor_manager.h"
#include "tests/sdk/central/central_harness.h"

namespace vesk::central::testing {
namespace {

using json = nlohmann::json;

// Records the forwarded side of the delegate as short texts, in order.
class ForwardedDelegate final : public VSKCentralManagerDelegate {
public:
    // The base is given the ops table built for this class.
    ForwardedDelegate()
        : VSKCentralManagerDelegate(implementedCentralManagerDelegateOps<ForwardedDelegate>()) {}

    void veskManagerDidUpdateHeading(VSKCentralManager&,
                                     const services::VeskHeadingSample& h) override {
        // The heading is cut to an int, so 90.0 records as "heading:90".
        add("heading:" + std::to_string(static_cast<int>(h.magneticHeading)));
    }
    void veskManagerAlert(VSKCentralManager&, const std::string& alert) override {
        add("alert:" + alert);
    }
    // Both values are cut to whole numbers before recording.
    void veskManagerDidUpdateLatencyStatsAndBackendRtt(VSKCentralManager&, double latency,
                                                       double rtt) override {
        add("latencyStats:" + std::to_string(static_cast<int>(latency)) + "," +
            std::to_string(static_cast<int>(rtt)));
    }
    void veskManagerDidUpdateNetworkLatency(VSKCentralManager&, double latency) override {
        add("networkLatency:" + std::to_string(static_cast<int>(latency)));
    }
    void veskManagerOverallOutstandingRequestsCount(VSKCentralManager&,
                                                    std::int64_t count) override {
        add("outstanding:" + std::to_string(count));
    }
    void veskManagerTimedOutRequestsCount(VSKCentralManager&, std::int64_t count) override {
        add("timedOut:" + std::to_string(count));
    }
    void veskManagerDidUpdateProximityToMinor(VSKCentralManager&, std::int32_t minor) override {
        add("proximity:" + std::to_string(minor));
    }
    void veskManagerDidUpdateStatusOfSetting(VSKCentralManager&, std::int64_t status,
                                             std::int64_t setting) override {
        // The suffix records whether the callback ran on the main queue.
        add("status:" + std::to_string(status) + "," + std::to_string(setting) + onMain());
    }
    void veskManagerRestartScan(VSKCentralManager&, const std::string& message) override {
        add("restartScan:" + message + onMain());
    }
    void managerReceiveLogMessage(VSKCentralManager&, const std::string& text) override {
        add("log:" + text);
    }
    void managerNotifications(VSKCentralManager&, const std::string& text) override {
        add("notifications:" + text);
    }

    // Set by the test: the callbacks that must run there say whether they did.
    platform::QueuePtr main;

    // Returns the calls and empties the list in one step under the lock, so each check sees only
    // what arrived since the previous take.
    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(calls_, {});
    }

private:
    // "@main" only when a main queue was set and is the current one; with none set every call
    // reads "@other".
    std::string onMain() const { return main && main->isCurrent() ? "@main" : "@other"; }
    // Locked because callbacks may arrive from queues other than the test's own.
    void add(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

// The manager is made and given the recording delegate before each test.
class ForwardingTest : public CentralTest {
protected:
    void SetUp() override {
        CentralTest::SetUp();
        makeManager();
        manager_->setDelegate(app);
    }
    // Reaches the manager's Forwarding directly, so a test can call a handler as the OS or a
    // sub-manager would, without the bus.
    Forwarding& forwarding() { return impl().forwarding(); }

    std::shared_ptr<ForwardedDelegate> app = std::make_shared<ForwardedDelegate>();
};

// Each case posts one report on the bus, runs the runtime to idle and expects exactly its own
// callbacks. Afterwards the fields hold what is kept for the next request: the round trip's second
// value (25) as cloud latency, its last two (7, 3) as response numbers, and the two counts.
TEST_F(ForwardingTest, BusReportsAreKeptForTheNextRequestAndReachTheApp) {
    const struct {
        const char* name;
        std::function<void(services::VeskCommonDelegateManager&)> post;
        std::vector<std::string> told;
    } cases[] = {
        {"round trip",
         [](auto& bus) { bus.setDeviceLatencyAndBackendRTTAndSeqNumAndWebsocketNum(40, 25, 7, 3); },
         {"latencyStats:40,25"}},
        {"outstanding", [](auto& bus) { bus.setUnansweredRequestCount(5); }, {"outstanding:5"}},
        {"timed out", [](auto& bus) { bus.setTimedOutRequestCount(2); }, {"timedOut:2"}},
        {"entered",
         [](auto& bus) {
             // The alert text is "Entered " followed by the region's uuid.
             bus.enteredRegion(json{{"uuid", "R-1"}});
         },
         {"alert:Entered R-1"}},
        {"exited",
         [](auto& bus) {
             bus.exitedRegion(json{{"uuid", "R-1"}});
         },
         {"alert:Exited R-1"}},
        // The organisation's name is dropped.
        {"proximity",
         [](auto& bus) { bus.updatedProximityInOrgName(12, "org"); },
         {"proximity:12"}},
    };
    // take empties the list, so each case compares only the callbacks its own post caused.
    for (const auto& c : cases) {
        c.post(*bus_);
        runtime_.runUntilIdle();
        EXPECT_EQ(app->take(), c.told) << c.name;
    }
    auto& f = fields();
    EXPECT_EQ(f.cloudLatency, 25.0);
    EXPECT_EQ(f.responseNumbers.get(), (ResponseNumbers{7, 3}));
    EXPECT_EQ(f.overallOutstandingRequestsCount, 5);
    EXPECT_EQ(f.timedOutRequestsCount, 2);
}

// A latency of exactly 1000 does not start the ping-loss test; 1000.5 does, and 1500 leaves it on.
// The later checks run without advancing the runtime, so both the start and the app callbacks
// happen during the post itself; the app hears every value cut to whole milliseconds, 1000.5 as
// "1000".
TEST_F(ForwardingTest, ANetworkLatencyAboveOneSecondStartsThePingLossTestOnce) {
    // A session is connected and authenticated first, and take drops the callbacks of that setup.
    impl().session().connectWebSocket();
    runtime_.runUntilIdle();
    authenticate();
    app->take();
    bus_->setNetworkLatency(1000.0);
    runtime_.runUntilIdle();
    EXPECT_FALSE(session()->isPingLossTestingOn());
    bus_->setNetworkLatency(1000.5);
    EXPECT_TRUE(session()->isPingLossTestingOn());
    bus_->setNetworkLatency(1500.0);
    EXPECT_TRUE(session()->isPingLossTestingOn());
    EXPECT_EQ(app->take(), (std::vector<std::string>{"networkLatency:1000", "networkLatency:1000",
                                                     "networkLatency:1500"}));
}

// With no requests unanswered the first heading becomes the last heading (90). With one unanswered
// the second sample leaves it at 90, yet still joins the compass series and still reaches the app.
TEST_F(ForwardingTest, HeadingsFillTheCompassSeriesButKeepTheLastAnsweredHeading) {
    services::VeskHeadingSample heading;
    heading.trueHeading = 91.0;
    heading.magneticHeading = 90.0;
    heading.headingAccuracy = 5.0;
    heading.x = 1.5;
    bus_->setUpdatedHeading(heading);
    EXPECT_EQ(fields().lastHeading, 90.0);
    fields().numMessageSentWithNoResponseCounter = 1;
    heading.magneticHeading = 180.0;
    bus_->setUpdatedHeading(heading);
    EXPECT_EQ(fields().lastHeading, 90.0);

    // drain empties the series; its samples store the headings as float, the x value and the
    // clock's current time.
    const auto samples = fields().deviceHeadingInformation.drain();
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[1].magneticHeading, 180.0f);
    EXPECT_EQ(samples[1].trueHeading, 91.0f);
    EXPECT_EQ(samples[1].x, 1.5);
    EXPECT_EQ(samples[1].time, runtime_.clock().now());
    EXPECT_EQ(app->take(), (std::vector<std::string>{"heading:90", "heading:180"}));
}

// Mean and count are kept in the store: 10 gives 10 over 1; after 20 and 60 the mean is (10 + 20 +
// 60) / 3 = 30 over 3.
TEST_F(ForwardingTest, TheMeanConnectionTimeRunsOverEveryConnectionAndIsPersisted) {
    bus_->setTotalConnectionTime(10.0);
    EXPECT_EQ(defaults_->value("vesk_ave_connection"), json(10.0));
    EXPECT_EQ(defaults_->value("vesk_count_connection"), json(1));
    bus_->setTotalConnectionTime(20.0);
    bus_->setTotalConnectionTime(60.0);
    EXPECT_EQ(defaults_->value("vesk_ave_connection"), json(30.0));
    EXPECT_EQ(defaults_->value("vesk_count_connection"), json(3));
    // What was synchronised survives the process.
    const auto reopened = platform::KeyValueStore::open(root_ / "defaults.plist");
    EXPECT_EQ(reopened->value("vesk_ave_connection"), json(30.0));
}

// Compression is off so the metrics sent are plain JSON text that can be parsed back.
// Authentication posts one upload, with Status "Connected", an AuthStatus key and the production
// topic. A later post adds one more while the link is up; once micro-location only is set, a post
// adds none.
TEST_F(ForwardingTest, TheSessionsConnectionStatisticsAreUploadedAsConnectionStats) {
    fields().shouldCompressData = false;
    manager_->startLocationUpdates();
    runtime_.runUntilIdle();
    // The statistics of the authenticated connection, posted by the session on the bus.
    authenticate();
    const auto uploads = [&] {
        std::vector<json> out;
        for (const auto& text : transport().sentOf("metrics")) {
            // Parsing with exceptions off returns a discarded value for malformed text instead of
            // throwing.
            const json message = json::parse(text, nullptr, false);
            if (message.value("Type", "") == "ConnectionStats") out.push_back(message);
        }
        return out;
    };
    auto sent = uploads();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].value("Status", ""), "Connected");
    EXPECT_TRUE(sent[0].contains("AuthStatus"));
    EXPECT_EQ(sent[0].value("Topic", ""), "sdk-logs-production");

    // Each post goes out while the link is up; in micro-location mode none does.
    bus_->setConnectionStats(json{{"Status", "Test"}});
    runtime_.runUntilIdle();
    EXPECT_EQ(uploads().size(), 2u);
    manager_->setShouldDoJustMicroLocation(true);
    bus_->setConnectionStats(json{{"Status", "Test"}});
    runtime_.runUntilIdle();
    EXPECT_EQ(uploads().size(), 2u);
}

TEST_F(ForwardingTest, EveryResponseIsStoredInTheEngineUnlessBackendDataIsUsed) {
    // The engine reads the response's own text, as it came (spacing and order kept), with the
    // latency cut to whole milliseconds; text that is not JSON is not handed on.
    const std::string response = R"({ "X": 1,  "MapName": "m" })";
    // The latency the engine stores comes from this field, not from the number passed with the
    // response.
    fields().latencyDirectFromCallback = 41.9;
    bus_->locationResponseReceivedAndHandle(platform::ReceivedJson(response), 3);
    // Text that is not JSON adds nothing to the engine.
    bus_->locationResponseReceivedAndHandle(platform::ReceivedJson("not json"), 4);
    // With this flag in the store, the third response is not stored either, so only the first one
    // appears.
    defaults_->set("useBackendData", true);
    bus_->locationResponseReceivedAndHandle(platform::ReceivedJson(response), 5);
    runtime_.runUntilIdle();
    const std::vector<std::pair<std::string, std::int64_t>> expected{{response, 41}};
    EXPECT_EQ(engine_->storedResponses, expected);
}

// Each case sets the app type and state and feeds 62 samples. With type 0, or with the app active,
// nothing runs. With type 1 or 2 and the app not active, the 59th sample leaves the elapsed time
// at 0 and samples 60 to 62 add one each, giving 3, and the background send is invoked. The linear
// counter reaches 62 in every case.
TEST_F(ForwardingTest, AccelerationSamplesRunTheBackgroundTickOnlyForABackgroundAppType) {
    const struct {
        std::uint64_t appType;
        std::uint64_t appState;
        std::int64_t timeElapsed;  // after 62 samples
        bool invokedSend;
    } cases[] = {
        {0, 1, 0, false},  // neither background mode: never, however full the series
        {1, 1, 3, true},   // not active: every sample from the 60th on
        {2, 1, 3, true},
        {1, 0, 0, false},  // active: nothing
    };
    for (const auto& c : cases) {
        // One number names the case, for example 11 for type 1 with the app not active.
        SCOPED_TRACE(c.appType * 10 + c.appState);
        auto& f = fields();
        (void)f.deviceAccelerationInformation.drain();
        f.timeElapsed = 0;
        f.didJustInvokeBackgroundSend = false;
        f.veskCentralManagerAppType = c.appType;
        // The manager's own app state follows the app's: 1 while it is not active.
        defaults_->set("vesk_sdk_app_state", c.appState == 1 ? 2 : 0);
        for (int i = 0; i < 62; ++i) {
            forwarding().didUpdateLinearAcceleration({static_cast<double>(i), 0.1, 0.2, 0.3});
            if (i == 58) {
                EXPECT_EQ(f.timeElapsed, 0);
            }
        }
        EXPECT_EQ(f.timeElapsed, c.timeElapsed);
        EXPECT_EQ(f.didJustInvokeBackgroundSend, c.invokedSend);
        EXPECT_EQ(f.linearCounter, 62);
    }
}

// Two identical beacons give two records, so no duplicates are merged. The UUID is lower-cased,
// major and minor become strings, accuracy is printed with six decimals ("1.250000"), proximity is
// 0 and the date is a string.
TEST_F(ForwardingTest, BeaconsTheOSRangedBecomeRecordsForTheNextRequest) {
    platform::location::RangedBeacon beacon;
    beacon.proximityUUID = "F7826DA6-4FA2-4E98-8024-BC5B71E0893E";
    beacon.major = 7;
    beacon.minor = 9;
    beacon.rssi = -71;
    beacon.accuracy = 1.25;
    forwarding().didRangeBeaconsInRegion({beacon, beacon});
    const json list = fields().backgroundBeaconInformation.get();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["UUID"], "f7826da6-4fa2-4e98-8024-bc5b71e0893e");
    EXPECT_EQ(list[0]["RSSI"], -71);
    EXPECT_EQ(list[0]["Major"], "7");
    EXPECT_EQ(list[0]["Minor"], "9");
    EXPECT_EQ(list[0]["Accuracy"], "1.250000");
    EXPECT_EQ(list[0]["Proximity"], 0);
    EXPECT_TRUE(list[0]["Date"].is_string());
}

TEST_F(ForwardingTest, ScannerAndAuthorisationReportsReachTheAppOnTheMainQueue) {
    // Delivered from another queue: the app hears nothing until the main queue runs.
    app->main = impl().mainQueue();
    // A separate queue stands in for the scanner, so the handlers are called off the main queue.
    auto other = runtime_.makeQueue("scanner");
    other->post([&] {
        forwarding().didUpdateBluetoothStatus(2);
        forwarding().didUpdateLocationAuthorization(true);
        forwarding().restartScan("Powered on");
    });
    runtime_.runUntilIdle();
    // Bluetooth status 2 arrives as the pair (2, 1), and authorisation granted as (1, 0); every
    // call is marked as run on the main queue.
    EXPECT_EQ(app->take(), (std::vector<std::string>{"status:2,1@main", "status:1,0@main",
                                                     "restartScan:Powered on@main"}));
}

}  // namespace
}  // namespace vesk::central::testing
