// What the stand-in cloud learns of the SDK itself: the SDK's version, read from the information
// dictionary the build stages with the resources, in every message header, and the connection
// statistics of each link as an SDK-log message.
#include <gtest/gtest.h>

#include "platform/storage/paths.h"
#include "sdk/central/core/central_manager.h"
#include "tests/sdk/central/end_to_end_fixture.h"
#include "tests/sdk/central/site_data/site_harness.h"

namespace vesk::central::testing {
namespace {

using nlohmann::json;

class LinkReportsEndToEnd : public CentralEndToEnd {
protected:
    // The information dictionary the build staged, among the app's resources.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(CentralEndToEnd::SetUp());
        info_ = platform::Paths::resourcesDirectory() / "Info.plist";
        std::filesystem::create_directories(info_.parent_path());
        std::filesystem::copy_file(std::filesystem::path(VESK_RESOURCES_DIR) / "Info.plist", info_,
                                   std::filesystem::copy_options::overwrite_existing);
    }
    void TearDown() override {
        CentralEndToEnd::TearDown();
        std::error_code ignored;
        std::filesystem::remove(info_, ignored);
    }
    // The SDK-log messages of type `type` that the cloud received.
    std::vector<json> sdkLogsOfType(const std::string& type) const {
        std::vector<json> out;
        for (const auto& upload : cloud().uploads()) {
            if (upload.body.is_object() && upload.body.value("Type", "") == type) {
                out.push_back(upload.body);
            }
        }
        return out;
    }

    std::filesystem::path info_;
};

TEST_F(LinkReportsEndToEnd, TheConnectionStatisticsArriveWithTheSdksVersion) {
    ASSERT_EQ(VSKCentralManager::getSDKBundleVersion(), VESK_PROJECT_VERSION);
    makeManager(std::make_shared<SiteDelegate>());
    ASSERT_NO_FATAL_FAILURE(startAndWaitForLink());
    ASSERT_TRUE(pumpUntil([&] { return !sdkLogsOfType("ConnectionStats").empty(); }))
        << "no connection statistics arrived";
    const json stats = sdkLogsOfType("ConnectionStats").front();
    EXPECT_EQ(stats.value("Status", ""), "Connected");
    EXPECT_TRUE(stats.contains("AuthStatus"));
    EXPECT_EQ(stats.value("SDK", ""), VESK_PROJECT_VERSION);
    EXPECT_EQ(stats.value("SDKVersion", ""), VESK_PROJECT_VERSION);
}

}  // namespace
}  // namespace vesk::central::testing
