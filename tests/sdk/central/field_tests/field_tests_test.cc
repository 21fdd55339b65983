// Field tests: the "Marker" object of each request, data collection and walk tests with their walk
// file and uploads, the walk figures, the test lab and the accuracy reports.
#include "sdk/central/field_tests/field_tests.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "sdk/sensing/beacon_manager.h"
#include "sdk/sensing/filter_list_manager.h"
#include "sdk/services/logging/sdk_logger.h"
#include "tests/sdk/central/request/request_fixture.h"

namespace vesk::central::testing {
namespace {

using nlohmann::json;
using BusOp = services::VeskCommonDelegateOp;

// Each test gets a request manager with no link; tests that upload call connect() first.
class FieldTestsTest : public RequestTest {
protected:
    void SetUp() override {
        RequestTest::SetUp();
        makeRequestManager();
        // Level 1 keeps verbose entries in the SDK log, which logged() searches.
        services::VeskSDKLogger::setLoggingLevel(1);  // verbose entries are kept
    }
    FieldTests& fieldTests() { return impl().fieldTests(); }

    // Parses every text sent on the "walk" channel of each transport, in order, so messages sent
    // before and after a reconnection are all included.
    std::vector<json> walkMessages() const {
        std::vector<json> out;
        for (const auto& t : transports_) {
            for (const auto& text : t->sentOf("walk")) out.push_back(json::parse(text));
        }
        return out;
    }
    // Splits the walk file on CR LF. If text follows the last CR LF, start stops short of the
    // file's size and the expectation fails. A missing file gives no lines.
    std::vector<std::string> walkFileLines() const {
        std::vector<std::string> lines;
        const auto text = FieldTests::readFromFile();
        if (!text) return lines;
        std::size_t start = 0;
        for (std::size_t end; (end = text->find("\r\n", start)) != std::string::npos;
             start = end + 2) {
            lines.push_back(text->substr(start, end - start));
        }
        EXPECT_EQ(start, text->size()) << "every line ends with CR LF";
        return lines;
    }
    // The SDK log entries whose message is `text`.
    static bool logged(const std::string& text) {
        const auto logs = services::VeskSDKLogger::retrieveLogs();
        if (!logs) return false;
        // Entries are keyed objects; an entry without "msg" reads as "" and never matches.
        for (const auto& [key, entry] : logs->items()) {
            if (entry.value("msg", "") == text) return true;
        }
        return false;
    }
};

TEST_F(FieldTestsTest, MarkerObjectFollowsTheCollectionFromStartToCompletion) {
    EXPECT_FALSE(fieldTests().getMarkerDictionary());
    manager_->setMarkerInformationWithDateMarkerXAndYAndRecordingIdAndWaypointName("d1", 4, 7,
                                                                                   "rec-1", "wp");
    manager_->startDataCollection();
    const auto running = fieldTests().getMarkerDictionary();
    ASSERT_TRUE(running);
    // While collection runs, "Actual" and "Current" both start at the marker, "StaticX"/"StaticY"
    // mirror it, and "Motion" is 0 because no walk end was given.
    EXPECT_EQ(*running, json({{"Date", "d1"},
                              {"RecordingId", "rec-1"},
                              {"WaypointName", "wp"},
                              {"RecordingStatus", "IN_PROGRESS"},
                              {"Collection", "collection is in progress"},
                              {"Actual", {{"X", 4}, {"Y", 7}}},
                              {"Current", {{"X", 4}, {"Y", 7}}},
                              {"StaticX", 4},
                              {"StaticY", 7},
                              {"Motion", 0}}));
    // (4, 7) becomes (5, 6); only "Current" and the static location move, and "Actual" keeps the
    // marker.
    manager_->incrementStaticX();
    manager_->decrementStaticY();
    EXPECT_EQ(manager_->currentStaticLocation(), "(5, 6)");
    EXPECT_EQ(fieldTests().getMarkerDictionary()->at("Current"), json({{"X", 5}, {"Y", 6}}));
    EXPECT_EQ(manager_->getCollectionCounter(), 2);

    manager_->stopDataCollection();
    // After the stop the completed marker is returned once, and the next call returns none.
    const auto last = fieldTests().getMarkerDictionary();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->at("Collection"), "collection is completed");
    EXPECT_EQ(last->at("RecordingStatus"), "COMPLETED");
    EXPECT_FALSE(fieldTests().getMarkerDictionary());
    EXPECT_FALSE(fields().isCollectionOn);
    EXPECT_EQ(fields().collectionStatus.get(), "none");
}

TEST_F(FieldTestsTest, AnEmptyRecordingIdLeavesTheRecordingKeysOut) {
    // With an empty recording id, the recording keys and the walk keys are all left out of the
    // marker.
    manager_->setMarkerInformationWithDateMarkerXAndYAndRecordingIdAndWaypointName("d", 1, 2, "",
                                                                                   "wp");
    manager_->startDataCollection();
    const auto marker = fieldTests().getMarkerDictionary();
    ASSERT_TRUE(marker);
    for (const char* key :
         {"RecordingId", "WaypointName", "RecordingStatus", "Dest", "Comment", "HandleNum"}) {
        EXPECT_FALSE(marker->contains(key)) << key;
    }
}

TEST_F(FieldTestsTest, StoppingTellsTheScannerAndTheBusThatCollectionIsOff) {
    manager_->setIsStopAndGoDataCollection(true);
    manager_->startDataCollection();
    const auto scanner = impl().beaconManagerInstance();
    EXPECT_TRUE(scanner->isDataCollectionOn());
    manager_->stopDataCollection();
    EXPECT_FALSE(scanner->isDataCollectionOn());
    // The bus is told the collection state together with the mode: "true|true" when collection
    // starts in stop-and-go mode, "false|false" when it stops.
    EXPECT_EQ(busCalls(BusOp::IsDataCollectionOnInMode),
              (std::vector<std::string>{"true|true", "false|false"}));
    // The request that follows still reports the collection completed.
    EXPECT_TRUE(fields().isCollectionOn);
}

TEST_F(FieldTestsTest, WalkIsRecordedInTheWalkFileAndUploaded) {
    connect();
    // A walk marker writes two lines at once, the start/end points and then "StartTime", and sends
    // one walk message on the walk topic.
    manager_->setWalkMarkerInformationWithDateMarkerXAndYEndXAndEndYAndComments("d", 0, 0, 30, 40,
                                                                                "corridor");
    auto lines = walkFileLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(json::parse(lines[0]),
              json({{"Start", {{"X", 0}, {"Y", 0}}}, {"End", {{"X", 30}, {"Y", 40}}}}));
    EXPECT_TRUE(json::parse(lines[1])["StartTime"].is_string());
    ASSERT_EQ(walkMessages().size(), 1u);
    EXPECT_EQ(walkMessages()[0]["Topic"], "mobile-walk-about-production");

    manager_->startDataCollection();
    // Two beams are in range so the tick sends a request whose marker carries the walk's end, its
    // comment and "Motion" 1.
    setBeams(2);
    tick();
    const auto marker = sentRequests().back()["Marker"];
    EXPECT_EQ(marker["Dest"], json({{"X", 30}, {"Y", 40}}));
    EXPECT_EQ(marker["Comment"], "corridor");
    EXPECT_EQ(marker["Motion"], 1);
    // The request's static and walk copies follow it.
    auto messages = walkMessages();
    // Each request during a walk adds a static-collection copy and a walk copy after the first
    // walk message, making three in all, and adds one line to the walk file.
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[1]["Topic"], "mobile-static-collection-production");
    EXPECT_EQ(messages[1]["StaticX"], 0);
    EXPECT_TRUE(messages[1].contains("HandleNum"));
    EXPECT_EQ(messages[2]["Topic"], "mobile-walk-about-production");
    EXPECT_EQ(messages[2]["Request"]["Topic"], "mobile-client-production");
    EXPECT_EQ(walkFileLines().size(), 3u);

    // Without a request, the walk message carries just the response and the app id.
    fieldTests().sendWalkData(std::nullopt, json{{"X", 3}, {"Y", 4}});
    messages = walkMessages();
    EXPECT_EQ(messages.back()["Response"], json({{"X", 3}, {"Y", 4}}));
    EXPECT_TRUE(messages.back().contains("AppID"));

    runtime_.advance(10.0);
    manager_->stopDataCollection();
    lines = walkFileLines();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_TRUE(json::parse(lines[4]).contains("EndTime"));
    EXPECT_NEAR(json::parse(lines[5])["Velocity"].get<double>(), 5.0, 0.5);
    const auto stop = walkMessages().back();
    EXPECT_EQ(stop["Info"]["Velocity"], json::parse(lines[5])["Velocity"]);
}

TEST_F(FieldTestsTest, StopAfterAPlainMarkerWritesAndSendsNothing) {
    connect();
    // A plain marker has no walk, so stopping writes no file and sends no walk message.
    manager_->setMarkerInformationWithDateMarkerXAndY("d", 1, 1);
    manager_->startDataCollection();
    manager_->stopDataCollection();
    EXPECT_FALSE(FieldTests::readFromFile());
    EXPECT_TRUE(walkMessages().empty());
}

TEST_F(FieldTestsTest, WalkFiguresOfTheWalkLine) {
    auto walk = [&](std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1) {
        manager_->setWalkMarkerInformationWithDateMarkerXAndYEndXAndEndYAndComments("d", x0, y0, x1,
                                                                                    y1, "");
    };
    walk(0, 0, 10, 5);
    // From (0, 0) to (10, 5): 5 / 10 = 0.5.
    EXPECT_DOUBLE_EQ(fields().fieldTest.get().slope, 0.5);

    // Coordinates whose squares overflow 32 bits.
    walk(0, 0, 50000, 50000);
    EXPECT_NEAR(fieldTests().calculateDistance(), 70710.678, 1e-3);
    // The span here is 80000, whose square is 6.4e9.
    walk(-40000, 0, 40000, 0);
    EXPECT_DOUBLE_EQ(fieldTests().calculateDistance(), 80000.0);

    // A vertical walk at 2 units per second moves along y only.
    walk(3, 10, 3, 0);
    // The vertical walk has slope +infinity even though it runs toward smaller y.
    EXPECT_EQ(fields().fieldTest.get().slope, std::numeric_limits<double>::infinity());
    fields().fieldTest.with([](FieldTestState& s) { s.velocity = 2.0; });
    // After 2 s at 2 units/s, x stays 3 and y moves from 10 toward 0 by 4, to 6.
    EXPECT_DOUBLE_EQ(fieldTests().calculateNextX(2), 3.0);
    EXPECT_DOUBLE_EQ(fieldTests().calculateNextY(2), 6.0);

    // A diagonal walk (3, 4, 5) at 5 units per second.
    walk(0, 0, 30, 40);
    fields().fieldTest.with([](FieldTestState& s) { s.velocity = 5.0; });
    // The 30-40-50 line has direction (0.6, 0.8); 1 s at 5 units/s covers 5 units, giving (3, 4).
    EXPECT_NEAR(fieldTests().calculateNextX(1), 3.0, 1e-9);
    EXPECT_NEAR(fieldTests().calculateNextY(1), 4.0, 1e-9);

    // Start and end in the same place at the same time: velocity 0.
    walk(5, 5, 5, 5);
    fields().fieldTest.with([](FieldTestState& s) { s.endTime = s.startTime; });
    // Distance 0 over time 0 must give velocity 0, not the NaN that 0/0 would give.
    fieldTests().calculateVelocity();
    EXPECT_EQ(fields().fieldTest.get().velocity, 0.0);
}

TEST_F(FieldTestsTest, TestLabRunsThirtySecondsLaterForItsMinutes) {
    const services::VeskQBLEList qBLEs{{"f7826da6-4fa2-4e98-8024-bc5b71e0893e", {{1, {1, 2}}}}};
    impl().veskFilterListManager()->setListOfQBLEs(qBLEs);
    const auto scanner = impl().beaconManagerInstance();
    // The lab turns on 30 s after the call: off at 29.5 s, on at 30.5 s with the filter list's
    // qBLEs handed to the scanner, and the start timer cleared.
    manager_->startTestsForDurationInMins(1);
    runtime_.advance(29.5);
    EXPECT_FALSE(fields().isInTestingLab);
    runtime_.advance(1.0);
    EXPECT_TRUE(fields().isInTestingLab);
    EXPECT_EQ(scanner->testLabParametersArray(), qBLEs);
    EXPECT_FALSE(fields().testLabTimer2.get());

    // The second start, at 30.5 s, fires at 60.5 s while the lab is still on, so it only logs.
    manager_->startTestsForDurationInMins(1);
    runtime_.advance(31.0);
    EXPECT_TRUE(logged("Test Lab beacons are already on"));

    // At 91.5 s the one minute begun at 30 s is over: the lab is off, the scanner's list is
    // cleared and the lab timer is gone.
    runtime_.advance(30.0);
    EXPECT_FALSE(fields().isInTestingLab);
    EXPECT_FALSE(scanner->testLabParametersArray());
    EXPECT_FALSE(fields().testLabTimer.get());
}

TEST_F(FieldTestsTest, TestLabRefusesANonPositiveDurationAndAnEmptyBeaconList) {
    // Zero and negative minutes start no timer, so even 120 s later the lab stays off.
    for (const std::int64_t minutes : {0, -5}) {
        manager_->startTestsForDurationInMins(minutes);
        EXPECT_FALSE(fields().testLabTimer2.get()) << minutes;
    }
    runtime_.advance(120.0);
    EXPECT_FALSE(fields().isInTestingLab);

    // With an empty qBLE list the timer still runs, but the lab refuses to turn on when it fires
    // 30 s later and logs why.
    manager_->startTestsForDurationInMins(1);
    runtime_.advance(31.0);
    EXPECT_FALSE(fields().isInTestingLab);
    EXPECT_TRUE(logged("Test Lab is unable to start as the qBLE list is empty"));
}

TEST_F(FieldTestsTest, AccuracyErrorsAreUploadedUnlessPleAndInterceptAreBothZero) {
    connect();
    // The arguments are the error, the actual x and y, the calculated x and y, the map id, the
    // path-loss exponent, the intercept and the motion flag. With both of the last two numbers at
    // 0, nothing is sent.
    impl()
        .didUpdateErrorWithActualXActualYCalculatedXCalculatedYMapIdWithPleInterceptCalculatedMotion(
            1.5, 1, 2, 3, 4, "map-1", 0, 0, true);
    EXPECT_TRUE(walkMessages().empty());
    manager_->setIsStopAndGoDataCollection(true);
    // A nonzero intercept (-59) is enough for the upload. It goes on the accuracy topic, and the
    // stop-and-go setting makes its "Mode" "StopNGo".
    impl()
        .didUpdateErrorWithActualXActualYCalculatedXCalculatedYMapIdWithPleInterceptCalculatedMotion(
            1.5, 1, 2, 3, 4, "map-1", 0, -59, true);
    const auto messages = walkMessages();
    ASSERT_EQ(messages.size(), 1u);
    const json& m = messages[0];
    EXPECT_EQ(m["Topic"], "mobile-client-accuracy-production");
    EXPECT_EQ(m["Error"], 1.5);
    EXPECT_EQ(m["CalculatedY"], 4.0);
    EXPECT_EQ(m["MapID"], "map-1");
    EXPECT_EQ(m["Intercept"], -59);
    EXPECT_EQ(m["Motion"], true);
    EXPECT_EQ(m["Mode"], "StopNGo");
}

}  // namespace
}  // namespace vesk::central::testing
