// The engine's exported interface: the start that brings up the utilities on the first call, the
// one client record and when it exists, history keys, the version in every answer, and the
// pass-through operations.
#include "location/mobile/mobile.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/location/test_support.h"
#include "utils/statsock/local_socket.h"
#include "utils/statsock/registry.h"

namespace vesk::mobile {
namespace {

using Json = nlohmann::json;

// mkdtemp rewrites the XXXXXX in the array itself, so the pattern must be a writable array. It
// returns null on failure, which is reported as an empty string.
std::string temporaryDirectory() {
    char pattern[] = "/tmp/engine-start-XXXXXX";
    return ::mkdtemp(pattern) ? std::string(pattern) : std::string();
}

// EXPECT_EXIT runs the body in a child process, so the engine's process-wide first call happens
// afresh there. Exit 0 requires runtime.numcpu to be absent before the call, then runtime.numcpu,
// keys and the socket file to be present after it.
TEST(MobileStartDeathTest, FirstCallBringsUpTheUtilitiesAndTheirSocketGoesAtExit) {
    const std::string dir = temporaryDirectory();
    ASSERT_FALSE(dir.empty());
    EXPECT_EXIT(
        {
            ::setenv("TMPDIR", dir.c_str(), 1);
            const auto& registry = utils::statsock::processRegistry();
            const bool before = static_cast<bool>(registry.value("runtime.numcpu"));
            MobileGetUseLE();
            const std::string path = utils::statsock::socketPath(dir, ::getpid());
            const bool up = registry.value("runtime.numcpu") && registry.value("keys") &&
                            ::access(path.c_str(), F_OK) == 0;
            std::exit(!before && up ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
    // rmdir succeeds only on an empty directory, so this shows the child's socket file was removed
    // when it exited.
    EXPECT_EQ(::rmdir(dir.c_str()), 0);
}

// In a fresh child no record exists, so each store and the insert must fail. After
// MobileInitializeDR creates the record, they must all succeed; any other outcome exits with 3.
TEST(MobileRecordDeathTest, SiteDataStoresAndInsertNeedTheRecordThatAResetCreates) {
    EXPECT_EXIT(
        {
            const std::string devices = R"([{"uuid":"u","major":1,"minors":[2],"map_id":"m"}])";
            const std::string maps = R"([{"id":"m","org_id":"o","site_id":"s"}])";
            const bool before = MobileStoreSiteDevices(devices) || MobileStoreMapInfo(maps) ||
                                MobileStoreOneMapInfo(R"({"id":"m"})") ||
                                MobileInsert(R"({"Time":1})");
            const bool reset = MobileInitializeDR();
            const bool after = MobileStoreSiteDevices(devices) && MobileStoreMapInfo(maps) &&
                               MobileStoreOneMapInfo(R"({"id":"m","org_id":"o","site_id":"s"})") &&
                               MobileInsert(R"({"Time":1})");
            std::exit(!before && reset && after ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

// Each estimate stamps the engine's own counter, not the request's Id 9, and advances it by one.
// The request's RequestMsg is echoed back and its Topic is dropped.
TEST(Mobile, SuccessiveEstimatesUseSuccessiveKeysAndCarryTheVersion) {
    ASSERT_TRUE(MobileInitializeDR());
    const std::string request =
        R"({"V":1,"Date":"2018-03-04T05:06:07.890Z","Device":{"OS":"iOS"},"Debug":{"MapID":"m"},
            "Sequence":{"Id":9,"RequestMsg":"r"},"Topic":"ep-req"})";
    const std::int64_t n = MobileGetSEQUENCE_ID();
    const Json first = Json::parse(MobileGetLocationEstimate(request));
    const Json second = Json::parse(MobileGetLocationEstimate(request));
    EXPECT_EQ(first["Sequence"]["Id"], n);
    EXPECT_EQ(second["Sequence"]["Id"], n + 1);
    EXPECT_EQ(second["Sequence"]["RequestMsg"], "r");
    EXPECT_EQ(MobileGetSEQUENCE_ID(), n + 2);
    const std::string version = MobileDR_VERSION;
    // The version must be exactly 40 lowercase hex characters.
    ASSERT_EQ(version.size(), 40u);
    EXPECT_EQ(version.find_first_not_of("0123456789abcdef"), std::string::npos);
    for (const Json& a : {first, second}) {
        EXPECT_EQ(a["DRVersion"], version);
        EXPECT_EQ(a["DRInternals"]["Hash"], version);
        EXPECT_FALSE(a.contains("Topic"));
    }
    // The snapped map id comes from the request's Debug.MapID.
    EXPECT_EQ(first["LocationEstimates"]["Client"]["Snapped"]["MapId"], "m");

    // Setting the counter makes the very next answer carry it.
    MobileSetSEQUENCE_ID(500);
    EXPECT_EQ(Json::parse(MobileGetLocationEstimate(request))["Sequence"]["Id"], 500);
}

// One second of a phone's sensor series from `t0`, at 100 Hz: held still, or carried and shaken
// by walking (user acceleration of about 0.3 g).
Json sensorRequest(double t0, bool moving) {
    // push_back on the absent sensor keys turns each one into an array (nlohmann behaviour).
    Json r = {{"V", 1}, {"Device", {{"OS", "iOS"}}}, {"Debug", {{"MapID", "m7"}}}};
    for (int i = 0; i < 100; ++i) {
        const double t = t0 + i * 0.01;
        // Moving gives a 2 Hz sine of amplitude 0.3 on X and Z and half that on Y; held still
        // gives zero.
        const double a = moving ? 0.3 * std::sin(2 * 3.14159 * 2 * t) : 0.0;
        r["LinearAcc"].push_back({{"X", a}, {"Y", 0.5 * a}, {"Z", a}, {"Time", t}});
        r["Gyroscope"].push_back({{"X", 0.0}, {"Y", 0.0}, {"Z", 0.0}, {"Time", t}});
        r["Quaternion"].push_back({{"X", 0.0}, {"Y", 0.0}, {"Z", 0.0}, {"W", 1.0}, {"Time", t}});
        r["Compass"].push_back({{"GeoX", 1.0},
                                {"true", 10.0},
                                {"accuracy", 5},
                                {"GeoY", 0.0},
                                {"GeoZ", 0.0},
                                {"magnetic", 12.0},
                                {"Time", t}});
    }
    return r;
}

TEST(Mobile, PassThroughOperations) {
    ASSERT_TRUE(MobileInitializeDR());
    // InitializeDR leaves UseLE true, and the SetUseLE(false) below is expected to leave it true.
    EXPECT_TRUE(MobileGetUseLE());
    MobileSetUseLE(false);
    EXPECT_TRUE(MobileGetUseLE());
    // Right after a reset there is no motion history: 0 percent, not moving.
    EXPECT_EQ(MobileDetectPercentMotion(), 0.0);
    EXPECT_FALSE(MobileDetectMotion());
    EXPECT_EQ(MobileGetMapId(R"({"Debug":{"MapID":"m7"}})"), "m7");
    // The map must be stored before the estimate that makes m7 current.
    ASSERT_TRUE(MobileStoreMapInfo(
        R"([{"id":"m7","org_id":"o","site_id":"s","ppm":10,"width":600,"height":300}])"));
    // The estimate makes m7 the current map.
    ASSERT_FALSE(MobileGetLocationEstimate(R"({"Debug":{"MapID":"m7"}})").empty());

    // A stored response is taken in by the next estimate: its packed state holds it.
    MobileStoreEpResponse(R"({"MapName":"m7","XFloat":3.5,"YFloat":4,"Sequence":{"Id":1}})", 120);
    const Json withResponse = Json::parse(MobileGetLocationEstimate(R"({"Debug":{"MapID":"m7"}})"));
    const Json next = Json::parse(MobileGetLocationEstimate(R"({"Debug":{"MapID":"m7"}})"));
    // The estimate that takes in the response and the one after it must pack different states.
    EXPECT_NE(withResponse["DRInternals"]["State"], next["DRInternals"]["State"]);
    const Json state =
        Json::parse(loclib::test::unpack64(next["DRInternals"]["State"].get<std::string>()));
    ASSERT_FALSE(state["EpResponses"].empty());
    EXPECT_EQ(state["EpResponses"][0]["Data"]["XFloat"], 3.5);

    // A wayfinding path travels in the answers for the current map until it is cleared.
    const Json path = Json::parse(R"([{"lid":1,"path":[[0,1,2],[0,3,4]]}])");
    MobileStoreWayfindingPath(path.dump());
    const Json routed = Json::parse(MobileGetLocationEstimate(R"({"Debug":{"MapID":"m7"}})"));
    ASSERT_EQ(routed["Way"].size(), 1u);
    EXPECT_EQ(routed["Way"][0]["lid"], 1);
    EXPECT_EQ(routed["Way"][0]["path"], path[0]["path"]);
    MobileClearWayfindingPath();
    const Json cleared = Json::parse(MobileGetLocationEstimate(R"({"Debug":{"MapID":"m7"}})"));
    // Passes whether the cleared answer leaves out Way or sends it empty.
    EXPECT_TRUE(!cleared.contains("Way") || cleared["Way"].empty()) << cleared["Way"];

    // A phone carried by a walking user moves.
    const double t0 = 1.5e9;
    // t0 + s makes each request the next second, so 5 s of walking samples form one unbroken 100
    // Hz series.
    for (int s = 0; s < 5; ++s) MobileGetLocationEstimate(sensorRequest(t0 + s, true).dump());
    EXPECT_GT(MobileDetectPercentMotion(), 0.5);
    EXPECT_TRUE(MobileDetectMotion());
    // 35 more still seconds must bring the detector back to not moving.
    for (int s = 5; s < 40; ++s) MobileGetLocationEstimate(sensorRequest(t0 + s, false).dump());
    EXPECT_FALSE(MobileDetectMotion());
}

}  // namespace
}  // namespace vesk::mobile
