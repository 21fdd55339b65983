// The per-client engine store: which operations create the client record, the record list, the
// stored responses and their bounds, the collection reset, the map of a request without beacons,
// keys, version and packed states, filing cloud answers and pruning the history, and operations
// from two threads at once.
#include "location/loclib/fusion/store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <numbers>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "location/loclib/messages.h"
#include "location/loclib/pack64.h"
#include "tests/location/test_support.h"

namespace vesk::loclib::fusion {
namespace {

using Json = nlohmann::json;

// Version string given to every store in these tests; answers echo it back as DRVersion and as
// DRInternals.Hash.
constexpr const char* kVersion = "0123456789abcdef0123456789abcdef01234567";

class StoreTest : public ::testing::Test {
protected:
    // Fixed clock value; tests advance it by assigning to now, and the store calls the lambda
    // below each time, so it sees the change.
    double now = 1520139967.0;
    Store store{[this] { return now; }, kVersion};

    // The request's own Sequence.Id of 77 is not what the answer carries: the answer's Id is the
    // key passed to GetLocationEstimate, while RequestMsg is copied through.
    static Json request(const std::string& mapId = "m1", const std::string& collection = "") {
        return Json{{"V", 1},
                    {"Date", "2018-03-04T05:06:07.890Z"},
                    {"Device", {{"OS", "iOS"}}},
                    {"Marker", {{"Collection", collection}}},
                    {"Debug", {{"MapID", mapId}}},
                    {"Sequence", {{"Id", 77}, {"RequestMsg", "req"}}}};
    }
    // RawEstimate is the pose shifted by +1 in x and -1 in y, so filing response(5, "m1", 12.5,
    // 4.25) gives an LE pose of 13.5, 3.25 beside a PF pose of 12.5, 4.25.
    static Json response(std::uint64_t key, const std::string& map = "m1", double x = 12.5,
                         double y = 4.25) {
        return Json{{"MapName", map},
                    {"XFloat", x},
                    {"YFloat", y},
                    {"Angle", 90},
                    {"RawEstimate", {{"X", x + 1}, {"Y", y - 1}, {"Z", 1}}},
                    {"Sequence", {{"Id", key}}}};
    }
    Json estimate(const Json& req, std::uint64_t key) {
        const std::string answer = store.GetLocationEstimate("", req.dump(), key);
        return Json::parse(answer);
    }
    // which is "State" or "StateLite". unpack64 returns "" on a broken packed state, and parsing
    // "" throws, so a bad packing fails the test instead of comparing.
    static Json unpacked(const Json& answer, const char* which) {
        return Json::parse(test::unpack64(answer["DRInternals"][which].get<std::string>()));
    }
    // Keys of the client's stored responses in the order all() yields them, which the tests below
    // show is newest first.
    std::vector<std::uint64_t> responseKeys() {
        std::vector<std::uint64_t> keys;
        store.View("", [&](const Data& d) {
            for (const dr::Response& r : d.State.EpResponses.all()) keys.push_back(r.Key);
        });
        return keys;
    }
};

TEST_F(StoreTest, LookingUpOperationsCreateTheRecordSiteDataStoresAndInsertDoNot) {
    const std::string devices = R"([{"uuid":"u","major":1,"minors":[2],"map_id":"m1"}])";
    const std::string maps = R"([{"id":"m1","org_id":"o","site_id":"s"}])";
    struct Case {
        const char* name;
        std::function<bool(Store&)> call;  // the operation's result where it has one
        bool creates;
    };
    // Each call returns true when the operation behaved as expected on an empty store. The
    // site-data stores and Insert report failure there because no record exists yet.
    const std::vector<Case> cases = {
        {"InitializeDR", [](Store& s) { return s.InitializeDR(""); }, true},
        {"GetLocationEstimate",
         [](Store& s) { return !s.GetLocationEstimate("", "{}", 0).empty(); }, true},
        {"StoreEpResponse",
         [](Store& s) {
             s.StoreEpResponse("", "{}", 5);
             return true;
         },
         true},
        {"StoreWayfindingPath",
         [](Store& s) {
             s.StoreWayfindingPath("", "[]");
             return true;
         },
         true},
        {"DetectMotion", [](Store& s) { return !s.DetectMotion(""); }, true},
        {"GetMapId", [](Store& s) { return s.GetMapId("", "{}").empty(); }, true},
        {"StoreSiteDevices", [&](Store& s) { return !s.StoreSiteDevices("", devices); }, false},
        {"StoreMapInfo", [&](Store& s) { return !s.StoreMapInfo("", maps); }, false},
        {"StoreOneMapInfo", [](Store& s) { return !s.StoreOneMapInfo("", "{}"); }, false},
        {"Insert", [](Store& s) { return !s.Insert("", R"({"Time":1})"); }, false},
    };
    // Each case gets its own store, so a record made by one case cannot hide whether the next one
    // creates it. View's result says whether the client's record exists.
    for (const Case& c : cases) {
        Store fresh([] { return 1.0; }, kVersion);
        EXPECT_TRUE(c.call(fresh)) << c.name;
        EXPECT_EQ(fresh.View("", [](const Data&) {}), c.creates) << c.name;
    }
    // Once the record exists, the site-data stores work on it.
    ASSERT_TRUE(store.InitializeDR(""));
    EXPECT_TRUE(store.StoreSiteDevices("", devices));
    EXPECT_TRUE(store.StoreMapInfo("", maps));
    store.View("", [](const Data& d) {
        EXPECT_EQ(d.BMap->MapId.size(), 1u);
        EXPECT_EQ(d.PMap->GeoRefs.size(), 1u);
    });
}

// Three unreadable lists: text that is not JSON, an object where a list is expected, and a list
// whose second entry has a numeric uuid. The last one also proves that its valid first entry is
// not kept.
TEST_F(StoreTest, SiteDeviceListThatCannotBeReadIsAFailureAndStoresNothing) {
    ASSERT_TRUE(store.InitializeDR(""));
    for (const char* bad : {"not json", R"({"uuid":"u"})",
                            R"([{"uuid":"u","major":1,"minors":[2],"map_id":"m1"},{"uuid":5}])"}) {
        EXPECT_FALSE(store.StoreSiteDevices("", bad)) << bad;
    }
    store.View("", [](const Data& d) { EXPECT_TRUE(d.BMap->MapId.empty()); });
    // An empty list reads correctly and is stored as a success.
    EXPECT_TRUE(store.StoreSiteDevices("", "[]"));
}

// Insert queues a record for the next estimate only. That estimate's packed state carries it, the
// live list is emptied afterwards, and the following estimate packs an empty list.
TEST_F(StoreTest, InsertedRecordsTravelInTheNextPackedStateOnly) {
    ASSERT_TRUE(store.InitializeDR(""));
    ASSERT_TRUE(store.Insert("", R"({"Time":5,"Type":"walk"})"));
    const Json first = estimate(request(), 0);
    EXPECT_EQ(unpacked(first, "State")["RecordList"], Json({R"({"Time":5,"Type":"walk"})"}));
    store.View("", [](const Data& d) { EXPECT_TRUE(d.State.RecordList.empty()); });
    const Json second = estimate(request(), 1);
    EXPECT_EQ(unpacked(second, "State")["RecordList"], Json::array());
}

// An estimate either completes or leaves the client's record, its state, its records and its
// stored responses as they were.
TEST_F(StoreTest, AnEstimateThatFailsLeavesTheRecordAsItWas) {
    // The clock is made to throw partway through an estimate, to check that nothing the estimate
    // changed before the throw stays behind.
    bool clockFails = false;
    Store s(
        [&] {
            if (clockFails) throw std::runtime_error("clock");
            return now;
        },
        kVersion);
    ASSERT_TRUE(s.InitializeDR(""));
    s.GetLocationEstimate("", request().dump(), 0);
    ASSERT_TRUE(s.Insert("", R"({"Time":5,"Type":"walk"})"));
    s.StoreEpResponse("", response(0).dump(), 100);
    // Encodes everything an estimate may change: the state, the last collection marker, the count
    // of pending responses and the TsMap id count.
    const auto snapshot = [&] {
        std::string text;
        s.View("", [&](const Data& d) {
            text = json::encode(d.State) + "|" + d.LastCollection + "|" +
                   std::to_string(d.NewResponses.size()) + "|" + std::to_string(d.TsMap.Ids.size());
        });
        return text;
    };
    const std::string before = snapshot();
    clockFails = true;
    // The failing request differs from the first one in every way that would change the record: a
    // new map, a non-empty collection marker (which resets the state) and a beacon.
    Json withBeacon = request("m2", "collection is in progress");
    withBeacon["Beacon"] =
        Json::array({{{"UUID", "u"}, {"Major", 1}, {"Minor", 2}, {"RSSI", -60}}});
    EXPECT_THROW(s.GetLocationEstimate("", withBeacon.dump(), 1), std::runtime_error);
    EXPECT_EQ(snapshot(), before);

    clockFails = false;
    // After the failure the record still holds the inserted record and the response stored under
    // key 0, and the next estimate packs both.
    const Json answer = Json::parse(s.GetLocationEstimate("", request().dump(), 1));
    const Json state = unpacked(answer, "State");
    EXPECT_EQ(state["RecordList"], Json({R"({"Time":5,"Type":"walk"})"}));
    ASSERT_FALSE(state["EpResponses"].empty());
    EXPECT_EQ(state["EpResponses"][0]["Key"], 0);
}

TEST_F(StoreTest, StoredResponsesComeNewestFirstAndStayBounded) {
    ASSERT_TRUE(store.InitializeDR(""));
    for (std::uint64_t k = 1; k <= 3; ++k) store.StoreEpResponse("", response(k).dump(), 100);
    estimate(request(), 0);
    for (std::uint64_t k = 11; k <= 20; ++k) store.StoreEpResponse("", response(k).dump(), 100);
    estimate(request(), 1);
    // Keys 1 to 3 merged first and keys 11 to 20 after them, with each batch reversed, give this
    // newest-first order.
    std::vector<std::uint64_t> expected = {20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 3, 2, 1};
    EXPECT_EQ(responseKeys(), expected);

    // Many more: the state keeps 120, the lite packed state at most 31, the full one all.
    Json last;
    // 300 more responses, keys 100 to 399, with an estimate after every 50th. The last estimate
    // inside the loop comes at k = 399.
    for (std::uint64_t k = 100; k < 400; ++k) {
        store.StoreEpResponse("", response(k).dump(), 100);
        if (k % 50 == 49) last = estimate(request(), k);
    }
    EXPECT_EQ(responseKeys().size(), kMaxResponses);
    EXPECT_EQ(responseKeys().front(), 399u);
    // The packed states show the state from before the request, so one more estimate is needed to
    // see the responses merged at key 399 in packed form.
    last = estimate(request(), 400);
    EXPECT_EQ(unpacked(last, "State")["EpResponses"].size(), kMaxResponses);
    const Json lite = unpacked(last, "StateLite");
    EXPECT_EQ(lite["EpResponses"].size(), kLiteResponses);
    EXPECT_EQ(lite["EpResponses"][0]["Key"], 399);
    // The lite form drops the site map's beacons and paths, while the full state keeps its paths.
    EXPECT_TRUE(lite["Map"]["Beacons"].is_null());
    EXPECT_TRUE(lite["Map"]["Paths"].is_null());
    EXPECT_FALSE(unpacked(last, "State")["Map"]["Paths"].is_null());
}

// A cloud response whose stored form is over the bound is left out with one log line, and the
// estimates after it are those of a store that never saw it; one at the bound is kept.
TEST_F(StoreTest, ResponseOverTheSizeBoundIsLeftOutWithALogLine) {
    // Every line the store logs is captured here so the test can count them and inspect their
    // text.
    std::vector<std::string> logged;
    Store withLarge([this] { return now; }, kVersion,
                    [&](const std::string& line) { logged.push_back(line); });
    // Reference store that never receives the oversized responses. Its answers must match those of
    // withLarge.
    Store without([this] { return now; }, kVersion);
    // A response of exactly n bytes in its stored form: its "VeskID" fills it up.
    const auto sized = [&](std::uint64_t key, std::size_t n) {
        Json r = response(key);
        const std::size_t base = json::encode(DeserializeEpResponse(r.dump())).size();
        r["VeskID"] = std::string(n - base, 'v');
        return r.dump();
    };
    // Both stores get the same two acceptable responses; the second is exactly at the size bound,
    // and neither produces a log line.
    for (Store* s : {&withLarge, &without}) {
        ASSERT_TRUE(s->InitializeDR(""));
        s->StoreEpResponse("", response(1).dump(), 100);
        s->StoreEpResponse("", sized(2, kMaxStoredResponseBytes), 100);
    }
    EXPECT_TRUE(logged.empty());
    // One byte over the bound and 1 MiB: each one is refused with one line that names its size.
    withLarge.StoreEpResponse("", sized(3, kMaxStoredResponseBytes + 1), 100);
    withLarge.StoreEpResponse("", sized(4, 1 << 20), 100);
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_NE(logged[0].find(std::to_string(kMaxStoredResponseBytes + 1)), std::string::npos);
    EXPECT_NE(logged[1].find(std::to_string(1 << 20)), std::string::npos);
    withLarge.View("", [](const Data& d) {
        // Pending responses are newest first, so key 2 comes before key 1.
        ASSERT_EQ(d.NewResponses.size(), 2u);
        EXPECT_EQ(d.NewResponses[0].Key, 2u);
        EXPECT_EQ(d.NewResponses[1].Key, 1u);
        // Nor is the left-out answer filed in the estimate history.
        EXPECT_EQ(d.State.Internal.Estimates.find(3), nullptr);
        EXPECT_EQ(d.State.Internal.Estimates.find(4), nullptr);
    });
    // Identical answers to the reference store show the refused responses left no trace. A size
    // under twice the bound shows they are not packed into the answer.
    for (std::uint64_t key = 10; key < 13; ++key) {
        const std::string answer = withLarge.GetLocationEstimate("", request().dump(), key);
        EXPECT_EQ(answer, without.GetLocationEstimate("", request().dump(), key)) << key;
        EXPECT_LT(answer.size(), 2 * kMaxStoredResponseBytes) << key;
    }
    // Estimates made after the refusals add no further log lines.
    EXPECT_EQ(logged.size(), 2u);
}

TEST_F(StoreTest, CollectionMarkerResetsTheStateWhenItTurnsNonEmpty) {
    ASSERT_TRUE(store.InitializeDR(""));
    // A reset leaves only the entry of the estimate that made it in the history.
    const auto historySize = [&] {
        std::size_t n = 0;
        store.View("", [&](const Data& d) { n = d.State.Internal.Estimates.History().size(); });
        return n;
    };
    // The state resets only when the marker goes from empty to non-empty. Staying non-empty, or
    // going back to empty, adds one history entry as usual.
    const std::vector<std::pair<std::string, bool>> steps = {
        {"", false}, {"collection is in progress", true}, {"collection is in progress", false},
        {"", false}, {"collection is in progress", true},
    };
    std::uint64_t key = 0;
    for (const auto& [collection, resets] : steps) {
        const std::size_t before = historySize();
        estimate(request("m1", collection), key++);
        // After a reset only the resetting estimate's entry remains, so the size is 1. Otherwise
        // it is the previous size plus one, starting from 0 before the first step.
        EXPECT_EQ(historySize(), resets ? 1u : before + 1) << "step " << key - 1;
    }
}

TEST_F(StoreTest, AnswerCarriesMapVersionKeyAndPackedStatesOfThePreviousState) {
    ASSERT_TRUE(store.InitializeDR(""));
    const Json first = estimate(request("floor-2"), 41);
    const auto& client = first["LocationEstimates"]["Client"];
    // Both Raw and Snapped take their MapId from the request's Debug.MapID.
    EXPECT_EQ(client["Raw"]["MapId"], "floor-2");
    EXPECT_EQ(client["Snapped"]["MapId"], "floor-2");
    EXPECT_EQ(first["DRVersion"], kVersion);
    EXPECT_EQ(first["DRInternals"]["Hash"], kVersion);
    EXPECT_EQ(first["Sequence"]["Id"], 41);
    EXPECT_EQ(first["Sequence"]["RequestMsg"], "req");
    // The packed states show the state before this request: no map chosen yet.
    EXPECT_EQ(unpacked(first, "State")["External"]["MapId"], "");
    const Json second = estimate(request("floor-2"), 42);
    EXPECT_EQ(second["Sequence"]["Id"], 42);
    // The first estimate chose floor-2, so the second estimate's packed state, which shows the
    // state after the first, names it.
    EXPECT_EQ(unpacked(second, "StateLite")["External"]["MapId"], "floor-2");
    const Json names = second["LocEst"];
    // Six named estimates in a fixed order.
    ASSERT_EQ(names.size(), 6u);
    const char* expected[] = {"PF", "LE", "DEVICE_1SEC", "SENSORS", "SVD2", "SVD2_SNAPPED"};
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(names[i]["Name"], expected[i]);
}

TEST_F(StoreTest, PackedStatesAreTheWholeStateAndItsLiteFormByteForByte) {
    // Site data, records and more stored answers than the lite form keeps: each packed state must
    // be exactly the packing of the state it shows, and the lite one the same state without its
    // site data and with only its newest answers.
    ASSERT_TRUE(store.InitializeDR(""));
    ASSERT_TRUE(store.StoreSiteDevices(
        "", R"([{"uuid":"u","major":1,"minors":[2,3],"map_id":"m1","x":10,"y":20}])"));
    ASSERT_TRUE(store.StoreMapInfo("", R"([{"id":"m1","org_id":"o","site_id":"s","ppm":10,
        "wayfinding_path":{"nodes":[{"name":"a","position":{"x":10,"y":10},"edges":{"b":2}},
                                    {"name":"b","position":{"x":30,"y":10},"edges":{"a":2}}]}}])"));
    struct Step {
        std::size_t answers;  // stored before the estimate
        bool record;          // a record inserted before the estimate
    };
    std::uint64_t key = 0;
    // Steps of 0, 5, 40 and 0 answers. 40 answers exceed what the lite form keeps, and the final
    // step shows the packing with no new answers.
    for (const Step step : {Step{0, false}, Step{5, true}, Step{40, true}, Step{0, false}}) {
        for (std::size_t i = 0; i < step.answers; ++i)
            store.StoreEpResponse("", response(100 + i, "m1", 1.0 * i, 0.5 * i).dump(), 120);
        if (step.record) {
            ASSERT_TRUE(store.Insert("", R"({"Time":5,"Type":"walk"})"));
        }
        Json req = request();
        // Adds a compass reading at the current clock time to the request.
        req["Compass"] = {{{"true", 30.5}, {"magnetic", 28.25}, {"Time", now}}};
        const Json answer = estimate(req, key);
        const std::string full = answer["DRInternals"]["State"];
        const std::string lite = answer["DRInternals"]["StateLite"];
        std::string text = test::unpack64(full);
        ASSERT_FALSE(text.empty()) << "step " << key;
        // unpack64 returns the JSON line including its trailing line feed, which json::encode does
        // not produce.
        text.pop_back();  // the line feed

        dr::State shown;
        ASSERT_EQ(json::decode(text, shown), json::DecodeStatus::Ok) << "step " << key;
        // Decoding and re-encoding must give the same text, so Pack64(shown) below packs exactly
        // what the store packed.
        ASSERT_EQ(json::encode(shown), text) << "step " << key;
        EXPECT_EQ(full, Pack64(shown)) << "step " << key;
        EXPECT_NE(shown.Map.Paths, nullptr) << "step " << key;
        // The lite form is the same state with an empty map and only its first kLiteResponses
        // answers, which are the newest.
        shown.Map = {};
        const auto& all = shown.EpResponses.all();
        shown.EpResponses.items = std::make_shared<const std::vector<dr::Response>>(
            all.begin(), all.begin() + static_cast<std::ptrdiff_t>(
                                           std::min<std::size_t>(all.size(), kLiteResponses)));
        EXPECT_EQ(lite, Pack64(shown)) << "step " << key;
        ++key;
        // Each step runs one second later than the previous one.
        now += 1;
    }
}

TEST_F(StoreTest, TransformIsOrientedByTheCompassInRadians) {
    // One cloud answer for a request on a map with the default geo-reference (one global unit per
    // pixel): the next request's transform has less than three units of weight, so its rotation
    // is the compass heading's, over the metres per global unit.
    struct Case {
        double trueHeading;    // degrees
        double expectedAngle;  // radians
    };
    // atan2 returns angles in (-π, π], so the expected angle is reduced by std::remainder. For
    // 200°, 3.4907 becomes 3.4907 - 2π, about -2.7925; 90° and 0° are unchanged.
    for (const Case c : {Case{90, 1.5707963267948966}, Case{0, 0}, Case{200, 3.490658503988659}}) {
        Store s([this] { return now; }, kVersion);
        ASSERT_TRUE(s.InitializeDR(""));
        ASSERT_TRUE(s.StoreMapInfo("", R"([{"id":"m1","org_id":"o","site_id":"s"}])"));
        // The first estimate, under key 1, gives the cloud answer a request to be filed against;
        // the compass request with key 2 then builds the transform.
        s.GetLocationEstimate("", request().dump(), 1);
        s.StoreEpResponse("", response(1, "m1", 5, 6).dump(), 100);
        Json req = request();
        req["Compass"] = {{{"true", c.trueHeading}, {"magnetic", c.trueHeading}, {"Time", now}}};
        s.GetLocationEstimate("", req.dump(), 2);
        s.View("", [&](const Data& d) {
            const dr::Transform& t = d.State.Internal.SensorTransform;
            ASSERT_TRUE(t.Present) << c.trueHeading;
            EXPECT_NEAR(std::atan2(t.Rs, t.Rc),
                        std::remainder(c.expectedAngle, 2 * std::numbers::pi), 1e-9)
                << c.trueHeading;
        });
    }
}

TEST_F(StoreTest, UndecodableRequestIsAnsweredAsAZeroRequest) {
    // No InitializeDR here: GetLocationEstimate creates the record itself. A request that cannot
    // be decoded is answered as a zero request, with V 0 and no beacons, and the answer still
    // carries the version and all six estimates.
    const Json answer = Json::parse(store.GetLocationEstimate("", "{not json", 3));
    EXPECT_EQ(answer["V"], 0);
    EXPECT_TRUE(answer["Beacon"].is_null());
    EXPECT_EQ(answer["DRVersion"], kVersion);
    EXPECT_EQ(answer["LocEst"].size(), 6u);
}

TEST_F(StoreTest, CloudAnswersAreFiledUnderTheirKeyAndTheHistoryIsPrunedWhateverTheKey) {
    ASSERT_TRUE(store.InitializeDR(""));
    // The third argument, 250, appears as a latency of 0.25 in both Latency and CloudLatency.
    store.StoreEpResponse("", response(5, "m1", 12.5, 4.25).dump(), 250);
    store.View("", [](const Data& d) {
        const dr::AllEstimates* e = d.State.Internal.Estimates.find(5);
        ASSERT_NE(e, nullptr);
        EXPECT_TRUE(e->PF.Present);
        EXPECT_EQ(e->PF.Pose.MapId, "m1");
        EXPECT_EQ(e->PF.Pose.X, 12.5);
        EXPECT_EQ(e->PF.Pose.Y, 4.25);
        EXPECT_EQ(e->PF.Pose.Z, 1.0);
        EXPECT_EQ(e->PF.Pose.Heading, 90.0);
        EXPECT_TRUE(e->LE.Present);
        EXPECT_EQ(e->LE.Pose.X, 13.5);
        EXPECT_EQ(e->LE.Pose.Y, 3.25);
        ASSERT_EQ(d.NewResponses.size(), 1u);
        EXPECT_DOUBLE_EQ(d.NewResponses[0].Latency, 0.25);
        EXPECT_DOUBLE_EQ(d.NewResponses[0].CloudLatency, 0.25);
        EXPECT_EQ(d.NewResponses[0].TerminatorLatency, 0.0);
    });
    // Answers under keys no request had (far ahead, or 0 from a cloud that does not echo the
    // key) go once they are out of the last 120 requests, like every other entry.
    store.StoreEpResponse("", response(1'000'000).dump(), 250);
    store.StoreEpResponse("", response(0).dump(), 250);
    // 150 requests, with cloud answers after every 7th, push keys 0 and 1'000'000 out. The kept
    // history holds at most 120 keys, all above 150 - 120 = 30.
    static constexpr std::uint64_t kLast = 150;
    for (std::uint64_t key = 1; key <= kLast; ++key) {
        store.GetLocationEstimate("", request().dump(), key);
        if (key % 7 == 0) store.StoreEpResponse("", response(key).dump(), 100);
    }
    store.View("", [](const Data& d) {
        const auto& h = d.State.Internal.Estimates.History();
        EXPECT_LE(h.size(), 120u);
        EXPECT_GT(h.begin()->first, kLast - 120);
        EXPECT_LE(h.rbegin()->first, kLast);
    });
}

// One thread files cloud answers and runs motion detection while this thread runs estimates for
// the same client.
TEST_F(StoreTest, EstimatesAndResponsesFromTwoThreadsKeepTheRecordWhole) {
    ASSERT_TRUE(store.InitializeDR(""));
    constexpr int kRounds = 60;
    std::thread answers([&] {
        for (int i = 0; i < kRounds; ++i) {
            store.StoreEpResponse("", response(static_cast<std::uint64_t>(i)).dump(), 80);
            store.DetectMotion("");
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        const std::string a =
            store.GetLocationEstimate("", request().dump(), static_cast<std::uint64_t>(i));
        // Every answer must be complete JSON carrying a non-empty packed state, never one built
        // from a record that was partly updated.
        ASSERT_FALSE(a.empty());
        ASSERT_FALSE(Json::parse(a)["DRInternals"]["State"].get<std::string>().empty());
    }
    answers.join();
    // A last estimate merges any responses still pending after the join, so all 60 keys are in the
    // state, which is under the 120 cap.
    estimate(request(), kRounds);
    EXPECT_EQ(responseKeys().size(), static_cast<std::size_t>(kRounds));
}

}  // namespace
}  // namespace vesk::loclib::fusion
