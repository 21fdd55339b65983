/*
 * Tests the helper services: device-model names, the cached OS version, UTC date text, hex
 * colours, byte totals for analytics, version and bundle lookups, device and app information,
 * main-queue dispatch and image ratio. Most tests set values on the process-wide Device and
 * Application, call a helper, and compare what it returns. HelpersTest clears that shared state
 * after each test so one test's values never reach the next. Tests using defaults_ store values
 * through the sandbox fixture before reading them back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "platform/app/application.h"
#include "platform/app/device.h"
#include "platform/runtime/virtual_runtime.h"
#include "platform/storage/paths.h"
#include "sdk/services/helpers/color.h"
#include "sdk/services/helpers/common.h"
#include "sdk/services/helpers/data_analytics.h"
#include "sdk/services/helpers/date_formatter.h"
#include "sdk/services/helpers/device_helper.h"
#include "sdk/services/helpers/image_ratio.h"
#include "sdk/services/helpers/info_collector.h"
#include "sdk/services/helpers/sdk_helper.h"
#include "tests/sdk/services/sandbox_fixture.h"

namespace vesk::services {
namespace {

// The commit checked out in the source tree, or empty text outside a git checkout.
std::string checkedOutCommit() {
    // The source directory is joined into the command at compile time, and stderr is discarded, so
    // outside a git checkout the pipe gives no line.
    const std::string command = "git -C '" VESK_SOURCE_DIR "' rev-parse HEAD 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return {};
    // Sixty-four bytes hold a 40-character hash and its newline, since fgets stops at 63
    // characters.
    char line[64] = {};
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    ::pclose(pipe);
    std::string commit = read ? line : "";
    while (!commit.empty() && (commit.back() == '\n' || commit.back() == '\r')) commit.pop_back();
    // Only a 40-character result counts as a commit; any other output becomes empty text, and the
    // caller then skips its comparison.
    return commit.size() == 40 ? commit : std::string();
}

// TearDown resets the shared Device and Application and the cached OS version before the base
// teardown.
class HelpersTest : public testing::SandboxTest {
protected:
    void TearDown() override {
        platform::Device::shared().reset();
        platform::Application::shared().reset();
        VSKDeviceHelper::resetCachedVersion();
        SandboxTest::TearDown();
    }
};

// Known identifiers map to names, unknown ones come back unchanged, matching is case-sensitive
// ("iphone10,6" stays as it is), and empty text gives empty text.
TEST(DeviceHelperTest, ModelIdentifiersMapToTheirDisplayNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"iPhone10,6", "iPhone X"},
        {"iPhone3,3", "Verizon iPhone 4"},
        {"iPhone7,1", "iPhone 6 Plus"},
        {"iPad4,9", "iPad Mini 3"},
        {"iPad5,1", "iPad mini 4"},
        {"iPad6,12", "iPad 5 WC"},
        {"iPad7,4", "iPad Pro 10.5-inch"},
        {"AppleTV3,2", "Apple TV 3 (2013)"},
        {"iPod7,1", "iPod Touch 6G"},
        {"x86_64", "Simulator"},
        {"iPhone11,2", "iPhone11,2"},
        {"iphone10,6", "iphone10,6"},
        {"", ""},
    };
    for (const auto& [identifier, name] : cases)
        EXPECT_EQ(VSKDeviceHelper::platformType(identifier), name) << identifier;
}

// The unchanged getter returns the raw identifier, while both model getters give the mapped name.
TEST_F(HelpersTest, TheDeviceModelComesFromItsHardwareIdentifier) {
    platform::Device::shared().setModelIdentifier("iPhone9,3");
    EXPECT_EQ(VSKDeviceHelper::getDeviceGranularModelUnchanged(), "iPhone9,3");
    EXPECT_EQ(VSKDeviceHelper::getDeviceGranularModel(), "iPhone 7");
    EXPECT_EQ(VSKDeviceHelper::getDeviceModel(), "iPhone 7");
}

// An empty version is not cached, so the next call reads again. Four threads then ask at once, and
// the read count grows by exactly one, so they share a single read. After the device changes to
// 12.0, only VSKInfoCollector still sees the new value.
TEST_F(HelpersTest, TheOsVersionIsReadOnceAndCachedExceptWhenEmpty) {
    auto& device = platform::Device::shared();
    VSKDeviceHelper::resetCachedVersion();
    device.setOsVersion("");
    EXPECT_EQ(VSKDeviceHelper::getDeviceVersionNumber(), "");
    device.setOsVersion("11.2.6");
    const int before = device.osVersionReads();
    std::vector<std::thread> threads;
    std::vector<std::string> seen(4);
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] { seen[i] = VSKDeviceHelper::getDeviceVersionNumber(); });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(seen, std::vector<std::string>(4, "11.2.6"));
    EXPECT_EQ(device.osVersionReads(), before + 1);
    device.setOsVersion("12.0");
    EXPECT_EQ(VSKDeviceHelper::getDeviceVersionNumber(), "11.2.6");
    EXPECT_EQ(VSKInfoCollector::getVersion(), "12.0");  // read each time
}

TEST(DateFormatterTest, RequestDatesAreUtcWithMillisecondsAndAZ) {
    const GetDateFormatter formatter;
    const auto& dates = formatter.getDateFormatter();
    EXPECT_EQ(dates.stringFromDate(1519905900.0), "2018-03-01T12:05:00.000Z");
    EXPECT_EQ(dates.stringFromDate(1519905900.9999), "2018-03-01T12:05:00.999Z");
    EXPECT_EQ(dates.stringFromDate(0.001), "1970-01-01T00:00:00.001Z");
    EXPECT_EQ(dates.stringFromDate(-0.5), "1969-12-31T23:59:59.500Z");
    EXPECT_EQ(formatIsoUtc(1797061424.123, "+0000"), "2026-12-12T07:43:44.123+0000");
    EXPECT_EQ(dates.stringFromDate(std::nan("")), "");
}

// Each component is its byte over 256, so FF is 255/256, not 1. Three digits double each one:
// "1a2" is 0x11, 0xaa, 0x22. Lengths other than three or six give black.
TEST(ColorTest, HexTextGivesComponentsOverTwoHundredFiftySix) {
    const VeskColor white{255 / 256.0, 255 / 256.0, 255 / 256.0, 1.0};
    const VeskColor black = VeskColor::black();
    const std::pair<const char*, VeskColor> cases[] = {
        {"#FFF", white},
        {"FFFFFF", white},
        {"#ffffff", white},
        {"#102030", {16 / 256.0, 32 / 256.0, 48 / 256.0, 1.0}},
        {"1a2", {0x11 / 256.0, 0xaa / 256.0, 0x22 / 256.0, 1.0}},
        {"FF0F0G", {1.0 * 0xFF / 256, 15 / 256.0, 0.0, 1.0}},  // "0G": the digits before the G
        {"#FFFFF", black},                                     // five digits
        {"FFGG00", black},                                     // a pair that starts with no digit
        {"#", black},
        {"", black},
        {"#FFFFFFF", black},
        {"FF\xC3\xA9", black},  // three characters, the last no digit
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(VeskColor::colorWithHexString(text), expected) << text;
}

TEST(DataAnalyticsTest, TotalsCountTheBytesOfTextsAndDictionariesOnly) {
    VSKDataAnalytics totals;
    // "h\xC3\xA9llo" is five letters in six UTF-8 bytes, so the total is 6.
    totals.logAnyTXSize("h\xC3\xA9llo");  // five letters, one of two bytes
    EXPECT_EQ(totals.getTXSize(), 6u);
    // A number and a list add nothing, which leaves the total at 6.
    totals.logAnyTXSize(12345);
    totals.logAnyTXSize(nlohmann::json::array({"abc"}));
    EXPECT_EQ(totals.getTXSize(), 6u);
    totals.logAnyRXSize(nlohmann::json{{"a", 1}, {"b", "x"}});
    EXPECT_EQ(totals.getRXSize(), std::string(R"({"a":1,"b":"x"})").size());
    // Adding UINT64_MAX wraps modulo 2^64: 6 + (2^64 − 1) is 5.
    totals.logTXSize(UINT64_MAX);  // wraps
    EXPECT_EQ(totals.getTXSize(), 5u);
    // Each reset clears only its own total, so RX still holds its count here.
    totals.resetTX();
    EXPECT_EQ(totals.getTXSize(), 0u);
    EXPECT_NE(totals.getRXSize(), 0u);
    totals.resetRX();
    EXPECT_EQ(totals.getRXSize(), 0u);
    EXPECT_EQ(&VSKDataAnalytics::sharedInstance(), &VSKDataAnalytics::sharedInstance());
}

// A dictionary counts as its compact JSON text, whatever it holds: counted without writing it,
// the size must be exactly that of the text dump() writes.
TEST(DataAnalyticsTest, ADictionaryCountsAsItsCompactText) {
    using nlohmann::json;
    // The cases cover escapes, control characters, bytes that are not UTF-8, integer limits, float
    // forms including NaN and infinity, and nesting.
    const json cases[] = {
        json::object(),
        {{"empty list", json::array()}, {"empty dictionary", json::object()}},
        {{"texts",
          {"", "plain", "quote \" and backslash \\", "\b\f\n\r\t", std::string("\0\x01\x1f\x7f", 4),
           "h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80"}}},
        {{"not UTF-8",
          "a\xFF"
          "b\xC3"},
         {"key \xFE", 1}},
        {{"integers", {0, 7, -7, 10, 99, 100, INT64_MIN, INT64_MAX, UINT64_MAX}}},
        {{"floats",
          {0.0, -0.0, 1.5, -2.25, 1e300, 3.0e-7, 0.1, std::nan(""),
           std::numeric_limits<double>::infinity()}}},
        {{"others", {true, false, nullptr}}, {"nested", {{"a", {{"b", {1, {{"c", "d"}}}}}}}}},
    };
    for (const json& c : cases) {
        // An indent of -1 gives compact text. ensure_ascii false keeps UTF-8 bytes as they are,
        // and replace puts U+FFFD in place of invalid bytes, so the expected size includes those
        // replacements.
        const std::string text = c.dump(-1, ' ', false, json::error_handler_t::replace);
        EXPECT_EQ(VSKDataAnalytics::sizeOf(c), text.size()) << text;
    }
}

TEST_F(HelpersTest, VersionsComeFromTheAppTheSdkAndTheEngine) {
    auto& app = platform::Application::shared();
    app.setVersion("2.4.1");
    app.setBuild("241");
    EXPECT_EQ(VSKSDKHelper::getAppBundleVersion(), "2.4.1");
    EXPECT_EQ(VSKSDKHelper::getAppBundleBuild(), "241");
    const std::string engine = VSKSDKHelper::getMobileSDKVersion();
    // The engine version is 40 lowercase hex digits.
    EXPECT_EQ(engine.size(), 40u);
    EXPECT_EQ(engine.find_first_not_of("0123456789abcdef"), std::string::npos) << engine;
    // Built from a checkout, the version is that commit (the build rewrites it when HEAD moves).
    if (const std::string commit = checkedOutCommit(); !commit.empty()) {
        // This is compared only when a checkout commit was found.
        EXPECT_EQ(engine, commit);
    }

    app.setSdkInfo(std::nullopt);
    EXPECT_FALSE(VSKSDKHelper::getSDKBundleInfo().has_value());
    EXPECT_FALSE(VSKSDKHelper::getSDKBundleVersion().has_value());
    // A version that is not text (here the number 3) gives no version rather than a converted one.
    app.setSdkInfo(nlohmann::json{{"CFBundleShortVersionString", 3}});
    EXPECT_FALSE(VSKSDKHelper::getSDKBundleVersion().has_value());
    app.setSdkInfo(
        nlohmann::json{{"CFBundleShortVersionString", "1.9.0"}, {"CFBundleVersion", "190"}});
    EXPECT_EQ(VSKSDKHelper::getSDKBundleVersion(), "1.9.0");
    EXPECT_EQ(VSKSDKHelper::getSDKBundleInfo()->value("CFBundleVersion", ""), "190");

    // The SDK ships its information dictionary with the project's version in its resources.
    app.setSdkInfo(std::nullopt);
    // With no info set in memory, the info is read from the resources directory and carries the
    // project's version.
    platform::Paths::setResourcesDirectory(VESK_RESOURCES_DIR);
    EXPECT_EQ(VSKSDKHelper::getSDKBundleVersion(), VESK_PROJECT_VERSION);
}

TEST_F(HelpersTest, InfoCollectorReportsAppWifiBatteryAndAppState) {
    platform::Application::shared().setName("Wayfinder");
    EXPECT_EQ(VSKInfoCollector::getAppName(), "Wayfinder");

    auto& device = platform::Device::shared();
    EXPECT_FALSE(VSKInfoCollector::fetchSSIDInfo().has_value());
    // en1 has only SSIDDATA. The en0 entry comes back with SSID and BSSID kept and SSIDDATA
    // dropped.
    device.setNetworkInfo("en1", nlohmann::json{{"SSIDDATA", "raw"}});
    device.setNetworkInfo(
        "en0",
        nlohmann::json{{"SSID", "Lobby"}, {"BSSID", "a4:5e:60:c1:22:0b"}, {"SSIDDATA", "x"}});
    EXPECT_EQ(VSKInfoCollector::fetchSSIDInfo(),
              (nlohmann::json{{"SSID", "Lobby"}, {"BSSID", "a4:5e:60:c1:22:0b"}}));
    EXPECT_FALSE(VSKInfoCollector::getSSIDInfo().has_value());
    EXPECT_EQ(VSKInfoCollector::getBSSID(), "");

    // The level is scaled by 100, so 0.37 gives 37. Reading it leaves battery monitoring on.
    device.setBatteryLevel(0.37);
    EXPECT_DOUBLE_EQ(VSKInfoCollector::getBatteryLevel(), 37.0);
    EXPECT_TRUE(device.batteryMonitoringEnabled());
    // An unknown level of -1 gives -100.
    device.setBatteryLevel(-1);
    EXPECT_DOUBLE_EQ(VSKInfoCollector::getBatteryLevel(), -100.0);

    // Stored states 0, 1 and 2 pass through, and the text "2" is read as 2. Null, 5 and -1 give 0.
    const std::pair<nlohmann::json, std::int32_t> states[] = {
        {nullptr, 0}, {0, 0}, {1, 1}, {2, 2}, {5, 0}, {-1, 0}, {"2", 2}};
    for (const auto& [stored, expected] : states) {
        defaults_->set(VSKInfoCollector::kAppStateKey, stored);
        EXPECT_EQ(VSKInfoCollector::getAppState(), expected) << stored.dump();
    }
}

TEST(CommonTest, BlocksRunAtOnceOnTheMainQueueAndAreQueuedFromElsewhere) {
    platform::VirtualRuntime runtime;
    std::vector<std::string> order;
    // Called off the main queue, the block is only posted, so nothing runs until runUntilIdle.
    VSKCommon::performBlockOnMainThread([&] { order.push_back("queued"); }, runtime);
    EXPECT_TRUE(order.empty());
    runtime.mainQueue()->post([&] {
        // Already on the main queue, the block runs at once, before the next statement, so
        // "inline" comes before "after inline".
        VSKCommon::performBlockOnMainThread([&] { order.push_back("inline"); }, runtime);
        order.push_back("after inline");
    });
    runtime.runUntilIdle();
    EXPECT_EQ(order, (std::vector<std::string>{"queued", "inline", "after inline"}));
}

// Width over height: 1024 / 768 is 4/3.
TEST(ImageTest, RatioIsWidthOverHeight) { EXPECT_DOUBLE_EQ(ratio(VSKImage(1024, 768)), 4.0 / 3.0); }

}  // namespace
}  // namespace vesk::services
