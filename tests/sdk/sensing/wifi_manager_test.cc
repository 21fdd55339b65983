#include "sdk/sensing/wifi_manager.h"

#include <gtest/gtest.h>

#include "platform/runtime/virtual_runtime.h"
#include "sdk/services/helpers/date_formatter.h"

namespace vesk::sensing {
namespace {

using nlohmann::json;
using platform::AddressFamily;
using platform::FixedInterfaceAddresses;
using platform::InterfaceAddress;

TEST(WiFiManager, ReadingTheRecordsDropsThoseMoreThanOneSecondOld) {
    platform::VirtualRuntime runtime;
    VeskWiFiManager wifi(
        runtime, std::make_shared<FixedInterfaceAddresses>(std::vector<InterfaceAddress>{}));
    const double now = runtime.clock().now();
    auto dated = [](std::string name, double when) {
        return json{{"Date", services::formatIsoUtc(when, "Z")}, {"SSID", std::move(name)}};
    };
    wifi.setWifiInformation({
        dated("two seconds ago", now - 2.0),
        dated("half a second ago", now - 0.5),
        dated("one second ago", now - 1.0),  // not earlier than the cut-off
        dated("one second and a millisecond ago", now - 1.001),
        dated("in the future", now + 60.0),
        {{"SSID", "no date"}},
        {{"Date", 1767225500}, {"SSID", "a date that is not text"}},
        {{"Date", "2025-12-31T23:58:20Z"}, {"SSID", "a date without milliseconds"}},
        {{"Date", "2025-02-30T10:00:00.000Z"}, {"SSID", "a day that does not exist"}},
    });
    std::vector<std::string> kept;
    for (const auto& record : wifi.getWiFiInformation()) kept.push_back(record["SSID"]);
    EXPECT_EQ(kept, (std::vector<std::string>{"half a second ago", "one second ago",
                                              "in the future", "no date", "a date that is not text",
                                              "a date without milliseconds",
                                              "a day that does not exist"}));

    runtime.advance(1.0);
    // A second later the half-second and one-second records have aged out too.
    EXPECT_EQ(wifi.getWiFiInformation().size(), 5u);
}

TEST(WiFiManager, RecordDatesAreReadAsUtcWithMilliseconds) {
    EXPECT_NEAR(VeskWiFiManager::dateOfRecordText("2018-05-04T10:11:12.345Z").value_or(0),
                1525428672.345, 1e-6);
    EXPECT_EQ(VeskWiFiManager::dateOfRecordText("2024-02-29T00:00:00.000Z"), 1709164800.0);
    for (const char* text :
         {"2018-05-04T10:11:12.345", "2018-05-04 10:11:12.345Z", "2018-05-04T10:11:12.34Z",
          "2018-13-04T10:11:12.345Z", "2018-05-04T24:00:00.000Z", "2023-02-29T00:00:00.000Z",
          "2018-05-04T10:11:12.3a5Z", ""}) {
        EXPECT_EQ(VeskWiFiManager::dateOfRecordText(text), std::nullopt) << text;
    }
}

TEST(WiFiManager, StartAndStopResetTheCounterAndStopDropsTheRecords) {
    platform::VirtualRuntime runtime;
    VeskWiFiManager wifi(runtime, nullptr);
    wifi.setWifiPacketCount(12);
    wifi.wifiInformation().push_back({{"SSID", "kept"}});
    wifi.start();
    EXPECT_EQ(wifi.wifiPacketCount(), 0.0);
    EXPECT_EQ(wifi.wifiInformation().size(), 1u);
    wifi.setWifiPacketCount(3);
    wifi.stop();
    EXPECT_EQ(wifi.wifiPacketCount(), 0.0);
    EXPECT_TRUE(wifi.wifiInformation().empty());
    EXPECT_TRUE(wifi.getWiFiInformation().empty());
}

TEST(WiFiManager, TheAddressIsTheLastIPv4AddressOfTheWiFiInterface) {
    platform::VirtualRuntime runtime;
    auto list = std::make_shared<FixedInterfaceAddresses>(std::vector<InterfaceAddress>{
        {"lo0", AddressFamily::IPv4, "127.0.0.1"},
        {"en0", AddressFamily::Other, ""},
        {"en0", AddressFamily::IPv4, "192.168.1.20"},
        {"en0", AddressFamily::IPv6, "fe80::1"},
        {"en1", AddressFamily::IPv4, "10.0.0.9"},
        {"en0", AddressFamily::IPv4, "192.168.1.21"},
        {"en00", AddressFamily::IPv4, "192.168.1.22"},
    });
    VeskWiFiManager wifi(runtime, list);
    EXPECT_EQ(wifi.interfaceName(), "en0");
    EXPECT_EQ(wifi.getIPAddress(), "192.168.1.21");
    wifi.setInterfaceName("en1");
    EXPECT_EQ(wifi.getIPAddress(), "10.0.0.9");
    wifi.setInterfaceName("wlan0");
    EXPECT_EQ(wifi.getIPAddress(), "");

    VeskWiFiManager failing(runtime, FixedInterfaceAddresses::failing("getifaddrs: denied"));
    EXPECT_EQ(failing.getIPAddress(), "");
}

TEST(WiFiManager, TheHostsOwnListHasTheLoopbackAddress) {
    auto list = platform::systemInterfaceAddresses()->interfaceAddresses();
    ASSERT_TRUE(list) << list.error().message;
    bool loopback = false;
    for (const auto& entry : *list) {
        if (entry.family == AddressFamily::IPv4 && entry.address == "127.0.0.1") {
            loopback = true;
            VeskWiFiManager wifi;
            wifi.setInterfaceName(entry.name);
            EXPECT_FALSE(wifi.getIPAddress().empty());
        }
    }
    if (!loopback) GTEST_SKIP() << "no IPv4 loopback interface here";
}

}  // namespace
}  // namespace vesk::sensing
