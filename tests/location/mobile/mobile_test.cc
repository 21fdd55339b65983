// The engine's exported interface: the start that brings up the utilities on the first call, the
// one client record and when it exists, history keys, the version in every answer, and the
// pass-through operations.
#include "location/mobile/mobile.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "utils/statsock/local_socket.h"
#include "utils/statsock/registry.h"

namespace vesk::mobile {
namespace {

using Json = nlohmann::json;

std::string temporaryDirectory() {
    char pattern[] = "/tmp/engine-start-XXXXXX";
    return ::mkdtemp(pattern) ? std::string(pattern) : std::string();
}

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
    EXPECT_EQ(::rmdir(dir.c_str()), 0);
}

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
    ASSERT_EQ(version.size(), 40u);
    EXPECT_EQ(version.find_first_not_of("0123456789abcdef"), std::string::npos);
    for (const Json& a : {first, second}) {
        EXPECT_EQ(a["DRVersion"], version);
        EXPECT_EQ(a["DRInternals"]["Hash"], version);
        EXPECT_FALSE(a.contains("Topic"));
    }
    EXPECT_EQ(first["LocationEstimates"]["Client"]["Snapped"]["MapId"], "m");

    MobileSetSEQUENCE_ID(500);
    EXPECT_EQ(Json::parse(MobileGetLocationEstimate(request))["Sequence"]["Id"], 500);
}

TEST(Mobile, PassThroughOperations) {
    ASSERT_TRUE(MobileInitializeDR());
    EXPECT_TRUE(MobileGetUseLE());
    MobileSetUseLE(false);
    EXPECT_TRUE(MobileGetUseLE());
    EXPECT_EQ(MobileDetectPercentMotion(), 0.0);
    EXPECT_FALSE(MobileDetectMotion());
    EXPECT_EQ(MobileGetMapId(R"({"Debug":{"MapID":"m7"}})"), "m7");
    MobileStoreEpResponse(R"({"MapName":"m7","XFloat":3,"YFloat":4,"Sequence":{"Id":1}})", 120);
    MobileStoreWayfindingPath(R"([{"lid":1,"path":[[0,1,2],[0,3,4]]}])");
    MobileClearWayfindingPath();
    EXPECT_FALSE(MobileGetLocationEstimate("{}").empty());
}

}  // namespace
}  // namespace vesk::mobile
