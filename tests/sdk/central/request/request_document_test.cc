// The location request document: header, device and statistics blocks, the tick block, the beams
// and motion samples, the one-shot values and the engine block.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <thread>
#include <type_traits>

#include "sdk/central/request/sensor_selection.h"
#include "sdk/services/identity/device_info_storage.h"
#include "tests/sdk/central/request/request_fixture.h"

namespace vesk::central::testing {
namespace {

using json = nlohmann::json;

// The "Time" values of a sample list (records or JSON objects).
template <class Samples>
std::vector<int> timesOf(const Samples& samples) {
    // The branch is picked at compile time: a JSON array is read through each element's "Time" key
    // with at(), which throws if the key is missing, and any other container through its time
    // field, cast to int.
    std::vector<int> out;
    for (const auto& s : samples) {
        if constexpr (std::is_same_v<Samples, json>) {
            out.push_back(s.at("Time").template get<int>());
        } else {
            out.push_back(static_cast<int>(s.time));
        }
    }
    return out;
}

// Samples timed 0, 1, ..., count - 1.
template <class Sample = sensing::LinearAccelerationSample>
std::deque<Sample> samples(int count) {
    // Only the time is set, and it equals the sample's position. A selection's times therefore
    // show exactly which positions it kept, and a count of zero gives an empty deque.
    std::deque<Sample> out;
    for (int i = 0; i < count; ++i) {
        Sample s;
        s.time = i;
        out.push_back(s);
    }
    return out;
}

// The range is half open, so range(15, 25) yields the ten values 15 to 24, and a from that is not
// below to yields an empty vector.
std::vector<int> range(int from, int to) {
    std::vector<int> out;
    for (int i = from; i < to; ++i) out.push_back(i);
    return out;
}

TEST_F(RequestTest, HeaderCarriesIdentityCountersDebugStatsAndDevice) {
    // The SDK info is set before the manager is made, and its short version string then appears
    // under both "SDK" and "SDKVersion" in the header.
    platform::Application::shared().setSdkInfo(json{{"CFBundleShortVersionString", "4.5.6"}});
    makeRequestManager();
    manager_->setCompassOffset(7);
    manager_->setUseOffset(true);
    fields().seqNum = 12;
    fields().totalResponses = 3;
    fields().mapID.set("map-1");

    // WebsocketNum and TotalReqs are never set here and read 0, while TotalRsps and SeqNum echo
    // the fields set just above.
    json header = builder().basicInformationToSendToCloudWithTopic(std::string("topic-a"));
    EXPECT_EQ(header["Topic"], "topic-a");
    EXPECT_EQ(header["Hashkey"], kDeviceUuid);
    EXPECT_EQ(header["VeskID"], kDeviceUuid);
    EXPECT_EQ(header["OrgID"], kOrg);
    EXPECT_EQ(header["SeqNum"], 12);
    EXPECT_EQ(header["WebsocketNum"], 0);
    EXPECT_EQ(header["TotalReqs"], 0);
    EXPECT_EQ(header["TotalRsps"], 3);
    EXPECT_EQ(header["CompassOffset"], 7);
    EXPECT_EQ(header["UseOffset"], true);
    EXPECT_EQ(header["DDead"], false);
    EXPECT_EQ(header["SDK"], "4.5.6");
    EXPECT_EQ(header["SDKVersion"], "4.5.6");
    EXPECT_TRUE(header["Date"].is_string());
    const json& debug = header["Debug"];
    EXPECT_EQ(debug["MapID"], "map-1");
    EXPECT_TRUE(debug["PfParms"].is_object());
    for (const char* key : {"NoBeacon", "NoInternet", "MapChange", "LastX", "LastY", "Battery"})
        EXPECT_TRUE(debug[key].is_number()) << key;
    // With nothing sent, both rates print as zero with six decimals followed by the unit.
    EXPECT_EQ(header["Stats"], (json{{"Uncompressed", "0.000000kbps"},
                                     {"Compressed", "0.000000kbps"},
                                     {"Compression", "T"}}));
    const json& device = header["Device"];
    EXPECT_EQ(device["UniqueID"], kDeviceUuid);
    EXPECT_EQ(device["Name"], "Anonymous");
    EXPECT_EQ(device["OS"], "iOS");
    // "F" is the state before any app state is set; after Session::setAppState(1) below, the same
    // key reads "B".
    EXPECT_EQ(device["State"], "F");
    // No MAC has been saved yet, so the key is left out rather than written empty.
    EXPECT_FALSE(device.contains("MAC"));
    for (const char* key : {"Model", "Version", "RawModel"})
        EXPECT_TRUE(device[key].is_string()) << key;

    // Later facts show in the next header; absent ones leave their keys out.
    fields().clientInformation.set({{"name", "Lobby phone"}});
    services::VeskDeviceInfoStorage::saveClientMAC("02-00-00-00-00-01");
    Session::setAppState(1);
    manager_->setShouldEnableDebugInfo(false);
    fields().mapID.set(std::nullopt);
    // A nullopt topic drops the "Topic" key, and turning debug info off drops the whole "Debug"
    // block, even though a map ID was set before.
    header = builder().basicInformationToSendToCloudWithTopic(std::nullopt);
    EXPECT_FALSE(header.contains("Topic"));
    EXPECT_FALSE(header.contains("Debug"));
    EXPECT_EQ(header["Device"]["Name"], "Lobby phone");
    EXPECT_EQ(header["Device"]["MAC"], "02-00-00-00-00-01");
    EXPECT_EQ(header["Device"]["State"], "B");
}

TEST(SensorSelection, AccelerationAndRecentSamples) {
    struct Case {
        int buffered;
        bool sendAll;
        std::vector<int> times;
    };
    // With sendAll, at most the newest 60 are kept, so 61 samples give times 1 to 60. When
    // thinned, 61 samples give every sixth from index 5 (ten values, ending at 59), 59 samples
    // give only the newest ten, and 7 samples give all of them.
    const Case cases[] = {
        {61, true, range(1, 61)},                              // the last 60
        {60, true, range(0, 60)},                              // all
        {61, false, {5, 11, 17, 23, 29, 35, 41, 47, 53, 59}},  // every sixth, 61st dropped
        {59, false, range(49, 59)},                            // the last 10
        {7, false, range(0, 7)},                               // all
        {0, false, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(timesOf(selectAcceleration(samples(c.buffered), c.sendAll)), c.times)
            << c.buffered << (c.sendAll ? " all" : " thinned");
    }
    // kRecentSamples keeps the newest ten of 25, times 15 to 24, and an empty buffer gives an
    // empty result.
    EXPECT_EQ(timesOf(lastSamples(samples(25), kRecentSamples)), range(15, 25));
    EXPECT_TRUE(lastSamples(samples(0), kRecentSamples).empty());
}

TEST_F(RequestTest, SensorBlockDrainsTheBuffersAndTakesTheScannersTexts) {
    makeRequestManager();
    auto& f = fields();
    // The heading buffer gets 25 samples and the acceleration buffer 61. The document below holds
    // the newest ten headings and the newest 60 accelerations, while the three gyroscope and four
    // attitude samples go in whole.
    for (const auto& s : samples<CompassSample>(25)) f.deviceHeadingInformation.append(s);
    for (const auto& s : samples<sensing::RotationRateSample>(3))
        f.deviceGyroscopeInformation.append(s);
    for (const auto& s : samples(61)) f.deviceAccelerationInformation.append(s);
    for (const auto& s : samples<sensing::AttitudeSample>(4))
        f.deviceQuaternionInformation.append(s);
    // A null beacon value still gives an empty "Beacon" array in the document, not a missing key.
    f.beaconInformation.set(nullptr);
    // Pressure is -1, yet "MilliBars" is 0, because millibars are off by default; the switches
    // case below shows this.
    f.pressure = -1.0;

    json document = json::object();
    RequestOneShots taken;
    builder().addCriticalInformationToLocationRequest(document, taken);
    EXPECT_EQ(timesOf(document["Compass"]), range(15, 25));
    EXPECT_EQ(timesOf(document["Gyroscope"]), range(0, 3));
    EXPECT_EQ(timesOf(document["LinearAcc"]), range(1, 61));
    EXPECT_EQ(timesOf(document["Quaternion"]), range(0, 4));
    // No beams: an empty list and neither the type nor the frame text.
    EXPECT_EQ(document["Beacon"], json::array());
    EXPECT_FALSE(document.contains("BeaconType"));
    EXPECT_FALSE(document.contains("BeaconFrame"));
    EXPECT_EQ(document["MilliBars"], 0);
    EXPECT_EQ(document["isDeviceMoving"], false);
    // "isFirstRequest" starts true for a fresh manager.
    EXPECT_EQ(document["isFirstRequest"], true);
    EXPECT_FALSE(document.contains("originX"));
    // Building the block drains every motion buffer, so each sample goes into one document only.
    for (const std::size_t left :
         {f.deviceHeadingInformation.size(), f.deviceGyroscopeInformation.size(),
          f.deviceAccelerationInformation.size(), f.deviceQuaternionInformation.size()})
        EXPECT_EQ(left, 0u);

    // The next document: beams, millibars on (no altimeter sample: -1), a map with an origin.
    f.beaconInformation.set(json::array({{{"UUID", "u"}, {"RSSIs", {-70}}}}));
    manager_->setShouldSendMillibars(true);
    f.isDeviceMoving = true;
    services::VSKMap map;
    // The document's origin is the map origin divided by pixels per metre: 1000 / 40 = 25 and 250
    // / 40 = 6.25.
    map.setOriginX(1000.0);
    map.setOriginY(250.0);
    map.setPpm(40.0);
    f.mapObject.set(map);
    document = json::object();
    builder().addCriticalInformationToLocationRequest(document, taken);
    EXPECT_EQ(document["Beacon"].size(), 1u);
    EXPECT_TRUE(document["BeaconType"].is_string());
    EXPECT_TRUE(document["BeaconFrame"].is_string());
    EXPECT_EQ(document["MilliBars"], -1.0);
    EXPECT_EQ(document["isDeviceMoving"], true);
    EXPECT_EQ(document["originX"], 25.0);
    EXPECT_EQ(document["originY"], 6.25);
    // The buffers were emptied by the first document, so the lists are present but empty, not
    // missing.
    for (const char* key : {"Compass", "Gyroscope", "LinearAcc", "Quaternion"})
        EXPECT_EQ(document[key], json::array()) << key;
}

TEST_F(RequestTest, PressureIsTheMeanOfTheTicksAltimeterSamples) {
    makeRequestManager();
    auto& f = fields();
    // The mean of 1000, 1002 and 1004 is 1002. The second call returns -1 because the first call
    // used up the altimeter samples.
    for (double p : {1000.0, 1002.0, 1004.0}) f.deviceAltimeterInformation.append({p});
    EXPECT_DOUBLE_EQ(builder().getPressure(), 1002.0);
    EXPECT_EQ(builder().getPressure(), -1.0);
}

// Samples appended while a request drains the buffer all reach some request, once.
TEST(SampleSeriesThreads, AppendsDuringDrainsAreNeitherLostNorRepeated) {
    SampleSeries<int> series;
    constexpr int kSamples = 20000;
    // done is atomic so the reading loop is sure to see the appender finish.
    std::atomic<bool> done{false};
    std::thread appender([&] {
        for (int i = 0; i < kSamples; ++i) {
            // A series drained once a second never nears its capacity; neither does this one.
            while (series.size() > SampleSeries<int>::kCapacity / 2) std::this_thread::yield();
            series.append(i);
        }
        done = true;
    });
    std::vector<int> seen;
    // Drains run over and over while appends go on. The ordered check at the end proves that no
    // sample is lost, repeated or reordered at the seams between drains.
    while (!done) {
        for (const int s : series.drain()) seen.push_back(s);
    }
    appender.join();
    // This last drain after join picks up whatever was appended after the loop's final drain;
    // without it, the count could fall short.
    for (const int s : series.drain()) seen.push_back(s);
    // The appender never lets the series pass half its capacity, so nothing should be dropped.
    EXPECT_EQ(series.dropped(), 0u);
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(kSamples));
    for (int i = 0; i < kSamples; ++i) ASSERT_EQ(seen[i], i);
}

TEST_F(RequestTest, OneShotValuesGoOutOnceAndOnlyWithARequestThatLeaves) {
    makeRequestManager();
    auto& f = fields();
    // Latencies go out rounded to the nearest integer: 12.5 becomes 13 and 40.4 becomes 40.
    f.latency = 12.5;
    f.cloudLatency = 40.4;
    // A connection number of -1 leaves out "RspSeqNum" and "RspWSNum", though the sequence number
    // is 5.
    f.responseNumbers.set({5, -1});
    // An outstanding count of 0 is still written. After consume it becomes -1, and the key is then
    // left out.
    f.overallOutstandingRequestsCount = 0;
    f.msgDict.set(json{{"Note", "hello"}, {"V", 9}});

    // Each build fills a RequestOneShots with the values it put in the document. Nothing in the
    // fields changes until consume is called on that same object.
    auto build = [&](RequestOneShots& taken) {
        json document{{"V", 1}};
        builder().addCriticalInformationToLocationRequest(document, taken);
        builder().addAppMessageEntries(document, taken);
        return document;
    };
    // The first document of a new manager has no app position.
    RequestOneShots first;
    json document = build(first);
    EXPECT_EQ(document["Latency"], 13);
    EXPECT_EQ(document["CloudLatency"], 40);
    EXPECT_EQ(document["OutstReqs"], 0);
    EXPECT_FALSE(document.contains("TimeOutReqs"));
    EXPECT_FALSE(document.contains("RspSeqNum"));
    EXPECT_FALSE(document.contains("ModifiedEstimateLatLong_App"));
    EXPECT_FALSE(document.contains("ModifiedEstimate_App"));
    EXPECT_EQ(document["Note"], "hello");
    EXPECT_EQ(document["V"], 9);  // the app's entry replaces the document's

    // That request was not sent: the next one carries the same values.
    RequestOneShots second;
    EXPECT_EQ(build(second)["Latency"], 13);
    // A callback writes a newer latency before the request leaves: it is kept for the next one.
    f.latency = 80.0;
    // consume resets only the values that still equal what this request took. Latency changed to
    // 80 after it was taken, so it survives; cloud latency goes to 0, the outstanding count to -1,
    // and the message dictionary is cleared.
    second.consume(f);
    EXPECT_EQ(f.latency, 80.0);
    EXPECT_EQ(f.cloudLatency, 0.0);
    EXPECT_EQ(f.overallOutstandingRequestsCount, -1);
    EXPECT_EQ(f.responseNumbers.get(), (ResponseNumbers{5, -1}));  // no connection number
    EXPECT_FALSE(f.msgDict.get().has_value());

    // An app location and map correction now go out, and the response numbers have a connection
    // (2), so "RspSeqNum" and "RspWSNum" appear.
    f.appLocation.set({51.5, -0.12});
    f.appMapCorrection.set(services::Point2D{3.5, 7.25});
    f.responseNumbers.set({5, 2});
    RequestOneShots third;
    document = build(third);
    EXPECT_EQ(document["Latency"], 80);
    EXPECT_FALSE(document.contains("OutstReqs"));
    EXPECT_FALSE(document.contains("Note"));
    EXPECT_EQ(document["RspSeqNum"], 5);
    EXPECT_EQ(document["RspWSNum"], 2);
    EXPECT_EQ(document["ModifiedEstimateLatLong_App"], (json{{"Lat", 51.5}, {"Long", -0.12}}));
    EXPECT_EQ(document["ModifiedEstimate_App"], (json{{"X", 3.5}, {"Y", 7.25}}));
    // Nothing changed between the third build and this consume, so every one-shot it carried is
    // cleared, and the fourth document lacks them all.
    third.consume(f);
    RequestOneShots fourth;
    document = build(fourth);
    for (const char* key : {"Latency", "RspSeqNum", "RspWSNum", "ModifiedEstimateLatLong_App",
                            "ModifiedEstimate_App"})
        EXPECT_FALSE(document.contains(key)) << key;
}

// A newer answer, or a newer correction from the app, that lands while a request is on its way is
// the next request's, whole: the numbers and the two coordinates are each taken as one.
TEST_F(RequestTest, PairsWrittenDuringASendStayWhole) {
    makeRequestManager();
    auto& f = fields();
    auto build = [&](RequestOneShots& taken) {
        json document = json::object();
        builder().addCriticalInformationToLocationRequest(document, taken);
        return document;
    };
    f.responseNumbers.set({7, 3});
    manager_->sendAppModifiedLocationXY(1.0, 2.0);
    RequestOneShots sent;
    json document = build(sent);
    EXPECT_EQ(document["RspSeqNum"], 7);
    EXPECT_EQ(document["RspWSNum"], 3);
    EXPECT_EQ(document["ModifiedEstimate_App"], (json{{"X", 1.0}, {"Y", 2.0}}));
    // The next answer on the same connection, and a correction with the same x.
    f.responseNumbers.set({8, 3});
    manager_->sendAppModifiedLocationXY(1.0, 5.0);
    // Because both pairs differ from what "sent" took, consume leaves them in place for the next
    // request.
    sent.consume(f);
    RequestOneShots next;
    document = build(next);
    EXPECT_EQ(document["RspSeqNum"], 8);
    EXPECT_EQ(document["RspWSNum"], 3);
    EXPECT_EQ(document["ModifiedEstimate_App"], (json{{"X", 1.0}, {"Y", 5.0}}));
    // This time nothing changed since the build, so both pairs are cleared and the following
    // document omits them.
    next.consume(f);
    RequestOneShots after;
    document = build(after);
    EXPECT_FALSE(document.contains("RspSeqNum"));
    EXPECT_FALSE(document.contains("ModifiedEstimate_App"));
}

TEST_F(RequestTest, BackgroundBlockFollowsTheBackgroundMode) {
    makeRequestManager();
    auto& process = CentralManager::process();
    struct Case {
        const char* mode;
        json expected;
    };
    // An empty mode gives an empty block, and each named mode gives its own fixed four keys.
    // "RemSendCount" is an integer in one case and a double in the other, and the JSON comparison
    // keeps that difference.
    const Case cases[] = {
        {"", json::object()},
        {"brief-send",
         {{"RemSendCount", 3},
          {"RestInfo", "Extension"},
          {"SendIntMins", 1.0},
          {"RestIntMins", 10.0}}},
        {"regular-send",
         {{"RemSendCount", 58.0}, {"RestInfo", ""}, {"SendIntMins", 1.0}, {"RestIntMins", 10.0}}},
    };
    Session::setAppState(1);
    for (const auto& c : cases) {
        process.backgroundComment.set(c.mode);
        // In the background the block leaves the send counter at what was set here.
        process.sendInBackgroundCounterInSeconds = 2;
        json document = json::object();
        builder().addTickBlock(document);
        EXPECT_EQ(document["Background"], c.expected) << c.mode;
        EXPECT_EQ(document["V"], 1);
        EXPECT_EQ(process.sendInBackgroundCounterInSeconds, 2);
    }
    // In the foreground: no block, and the background send counter starts again.
    Session::setAppState(0);
    json document = json::object();
    builder().addTickBlock(document);
    EXPECT_FALSE(document.contains("Background"));
    EXPECT_EQ(process.sendInBackgroundCounterInSeconds, 0);
}

TEST_F(RequestTest, EngineBlockCopiesTheEnginesKeysAndChoosesThePackedState) {
    makeRequestManager();
    auto& f = fields();
    // The fake engine answers every request with the same JSON text. Its "DRInternals" carries
    // both a full and a lite state, so each case can show which one is kept.
    engine->answer = [](std::string_view) {
        return json{{"DrParams", {{"P", 1}}},
                    {"LocEst", {{"X", 2}}},
                    {"Sequence", {{"Id", 4}}},
                    {"DRVersion", "abc"},
                    {"DRInternals", {{"Hash", "abc"}, {"State", "full"}, {"StateLite", "lite"}}},
                    {"Beacon", json::array()}}
            .dump();
    };
    struct Case {
        const char* collection;  // the marker's "Collection", "" without a marker
        bool surveyModeState;
        bool recording;
        bool always;
        const char* state;  // chosen, or nullptr for none
    };
    // The full state is chosen when a collection is completed, when a recording starts while the
    // survey flag is off, or when the always switch is on. The lite state is chosen while a
    // recording goes on or a collection is in progress, and otherwise no internals are sent.
    const Case cases[] = {
        {"collection is completed", true, true, false, "full"},
        {"", false, true, false, "full"},  // a recording has just started
        {"", true, true, false, "lite"},   // ... and goes on
        {"collection is in progress", false, false, false, "lite"},
        {"", false, false, true, "full"},
        {"", false, false, false, nullptr},
    };
    for (const auto& c : cases) {
        f.surveyModeState = c.surveyModeState;
        f.isStartRfRecordingInitiated = c.recording;
        f.shouldSendDRInternalsAlways = c.always;
        std::optional<json> marker;
        if (*c.collection != '\0') marker = json{{"Collection", c.collection}};
        json document{{"SeqNum", 3}, {"Beacon", {1, 2}}};
        // After the call, surveyModeState equals the recording flag. That is why the second case
        // gets "full" and then sets the flag that makes the third case get "lite".
        builder().appendDRPayload(document, marker);
        SCOPED_TRACE(c.collection + std::string(c.recording ? " recording" : ""));
        if (c.state) {
            // Only "Hash" and the chosen state, filed under "State", are kept; the other state key
            // is dropped.
            EXPECT_EQ(document["DRInternals"], (json{{"Hash", "abc"}, {"State", c.state}}));
        } else {
            EXPECT_FALSE(document.contains("DRInternals"));
        }
        EXPECT_EQ(f.surveyModeState, c.recording);
        EXPECT_EQ(document["DrParams"], (json{{"P", 1}}));
        EXPECT_EQ(document["Sequence"], (json{{"Id", 4}}));
        EXPECT_EQ(document["DRVersion"], "abc");
        EXPECT_EQ(document["Beacon"], (json{1, 2}));  // only the engine's own keys are copied
        // "DateSent" is added whatever the engine answers.
        EXPECT_TRUE(document["DateSent"].is_string());
    }

    // An unreadable answer: none of the engine's keys, still "DateSent".
    engine->answer = [](std::string_view) { return std::string("{\"DRVersion\": "); };
    json document{{"SeqNum", 3}};
    // The text handed to the engine is the document as it stood before any engine keys, and it is
    // also the last request the fake engine recorded.
    const std::string sentToEngine = builder().appendDRPayload(document, std::nullopt);
    EXPECT_EQ(json::parse(sentToEngine), (json{{"SeqNum", 3}}));
    EXPECT_EQ(engine->requests.back(), sentToEngine);
    EXPECT_FALSE(document.contains("DRVersion"));
    EXPECT_TRUE(document["DateSent"].is_string());
}

TEST_F(RequestTest, SwitchesDecideThePressureMotionAndFirstRequestValues) {
    makeRequestManager();
    auto& f = fields();
    struct Case {
        bool millibars, sendMoving, startedFromApp, firstRequest;
        json milliBars;
        bool moving, first;
    };
    // Each case flips one switch from the defaults in the first row. "MilliBars" is the pressure
    // only when millibars are on and 0 otherwise. Motion is reported as false when it is not to be
    // told, and "isFirstRequest" is true only when the app started the manager and this is the
    // first request.
    const Case cases[] = {
        {false, true, true, true, 0, true, true},  // the defaults of a started manager
        {true, true, true, true, 1013.25, true, true},
        {false, false, true, true, 0, false, true},  // moving, but not to be told
        {false, true, false, true, 0, true, false},  // not started by the app
        {false, true, true, false, 0, true, false},  // not the first request
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.millibars << c.sendMoving << c.startedFromApp << c.firstRequest);
        f.shouldSendMillibars = c.millibars;
        f.shouldSendDeviceIsMoving = c.sendMoving;
        f.isStartedFromApp = c.startedFromApp;
        f.isFirstRequest = c.firstRequest;
        f.isDeviceMoving = true;
        f.pressure = 1013.25;
        json document = json::object();
        RequestOneShots taken;
        builder().addCriticalInformationToLocationRequest(document, taken);
        EXPECT_EQ(document["MilliBars"], c.milliBars);
        EXPECT_EQ(document["isDeviceMoving"], c.moving);
        EXPECT_EQ(document["isFirstRequest"], c.first);
    }
}

TEST_F(RequestTest, MarkerAppVersionAndTheVirtualBeaconReport) {
    makeRequestManager();
    auto& f = fields();
    platform::Application::shared().setVersion("4.2");
    platform::Application::shared().setBuild("417");
    f.didSpotVbeacon = true;
    f.vbeaconSpotDate.set(1767225600.0);

    json document = json::object();
    RequestOneShots first;
    builder().addMarkerAndAppFacts(document, json{{"Collection", "collection is in progress"}},
                                   first);
    EXPECT_EQ(document["Marker"], (json{{"Collection", "collection is in progress"}}));
    // The version and the build are joined as version(build).
    EXPECT_EQ(document["AppVersion"], "4.2(417)");
    ASSERT_TRUE(document["Vbeacon"].is_string());
    const std::string report = document["Vbeacon"];
    // Calling rfind with position 0 checks only for a prefix; the date after it must not format as
    // "(null)".
    EXPECT_EQ(report.rfind("Spotted a vbeacon at ", 0), 0u) << report;
    EXPECT_EQ(report.find("(null)"), std::string::npos) << report;

    // Until a request carrying it leaves, the report stays; then it is made once only.
    document = json::object();
    RequestOneShots second;
    builder().addMarkerAndAppFacts(document, std::nullopt, second);
    EXPECT_FALSE(document.contains("Marker"));
    // The report is built from the saved flag and date, so it reappears unchanged until a request
    // that carried it is consumed.
    EXPECT_EQ(document["Vbeacon"], report);
    // consume clears the spotted flag, so the report is made only once.
    second.consume(f);
    EXPECT_FALSE(f.didSpotVbeacon);
    document = json::object();
    RequestOneShots third;
    // An empty build number leaves out "AppVersion" altogether instead of writing a version with
    // empty brackets.
    platform::Application::shared().setBuild("");
    builder().addMarkerAndAppFacts(document, std::nullopt, third);
    EXPECT_FALSE(document.contains("Vbeacon"));
    EXPECT_FALSE(document.contains("AppVersion"));  // no bundle build
}

}  // namespace
}  // namespace vesk::central::testing
