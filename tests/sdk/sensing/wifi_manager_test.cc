/*
 * Checks VeskWiFiManager against a VirtualRuntime whose clock the tests advance and
 * FixedInterfaceAddresses lists they script. Records read back are filtered by age against that
 * clock and capped, record dates parse only in one strict UTC form, and start and stop reset the
 * packet counter. The address comes from a named interface or, failing that, from the default
 * route's. The routing-table parser is fed table text directly, and the last test reads the host's
 * own interfaces.
 */
#include "sdk/sensing/wifi_manager.h"

#include <gtest/gtest.h>

#include <algorithm>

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
    // Every date is written relative to this reading, so the cut-off falls at now − 1.0 whatever
    // the virtual clock starts at.
    const double now = runtime.clock().now();
    auto dated = [](std::string name, double when) {
        return json{{"Date", services::formatIsoUtc(when, "Z")}, {"SSID", std::move(name)}};
    };
    // A record is dropped only when its date parses and is strictly more than one second before
    // now; a missing, non-text or rejected date keeps it, as does a future one.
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

    // After one second, now − 0.5 is 1.5 s old and now − 1.0 is 2.0 s old, so both go; the future
    // record and the four undated ones remain.
    runtime.advance(1.0);
    // A second later the half-second and one-second records have aged out too.
    EXPECT_EQ(wifi.getWiFiInformation().size(), 5u);

    // Records that cannot be dated do not pile up: a read keeps the newest of them.
    for (std::size_t i = 0; i < VeskWiFiManager::kMaxRecords + 10; ++i) {
        // Pushing into the list directly adds kMaxRecords + 10 undated records to the 5 kept ones;
        // the read keeps the newest, so the last pushed, index kMaxRecords + 9, ends the list.
        wifi.wifiInformation().push_back({{"SSID", "undated " + std::to_string(i)}});
    }
    const auto& kept2 = wifi.getWiFiInformation();
    ASSERT_EQ(kept2.size(), VeskWiFiManager::kMaxRecords);
    EXPECT_EQ(kept2.back()["SSID"], "undated " + std::to_string(VeskWiFiManager::kMaxRecords + 9));
}

TEST(WiFiManager, RecordDatesAreReadAsUtcWithMilliseconds) {
    // The expected values are seconds since the Unix epoch in UTC, milliseconds included;
    // 2024-02-29 is valid because 2024 is a leap year.
    EXPECT_NEAR(VeskWiFiManager::dateOfRecordText("2018-05-04T10:11:12.345Z").value_or(0),
                1525428672.345, 1e-6);
    EXPECT_EQ(VeskWiFiManager::dateOfRecordText("2024-02-29T00:00:00.000Z"), 1709164800.0);
    // Rejected in turn: no trailing Z, a space for T, two-digit milliseconds, month 13, hour 24,
    // 29 February in a non-leap year, a letter among the digits, and empty text.
    for (const char* text :
         {"2018-05-04T10:11:12.345", "2018-05-04 10:11:12.345Z", "2018-05-04T10:11:12.34Z",
          "2018-13-04T10:11:12.345Z", "2018-05-04T24:00:00.000Z", "2023-02-29T00:00:00.000Z",
          "2018-05-04T10:11:12.3a5Z", ""}) {
        EXPECT_EQ(VeskWiFiManager::dateOfRecordText(text), std::nullopt) << text;
    }
}

TEST(WiFiManager, StartAndStopResetTheCounterAndStopDropsTheRecords) {
    platform::VirtualRuntime runtime;
    // A null address source is enough here because no address is read.
    VeskWiFiManager wifi(runtime, nullptr);
    wifi.setWifiPacketCount(12);
    wifi.wifiInformation().push_back({{"SSID", "kept"}});
    // Start zeroes the counter but keeps the records; stop zeroes it and clears them.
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
    // The name starts as en0; among its entries the Other and IPv6 ones are skipped and the later
    // IPv4 one wins.
    EXPECT_EQ(wifi.interfaceName(), "en0");
    // en00 is listed after it yet not taken, so the name must match exactly, not as a prefix.
    EXPECT_EQ(wifi.getIPAddress(), "192.168.1.21");
    wifi.setInterfaceName("en1");
    EXPECT_EQ(wifi.getIPAddress(), "10.0.0.9");
    wifi.setInterfaceName("wlan0");
    // A name with no entries yields empty text, and so does a list that fails to read.
    EXPECT_EQ(wifi.getIPAddress(), "");

    VeskWiFiManager failing(runtime, FixedInterfaceAddresses::failing("getifaddrs: denied"));
    EXPECT_EQ(failing.getIPAddress(), "");
}

TEST(WiFiManager, WithoutTheNamedInterfaceTheDefaultRoutesOneStandsForIt) {
    platform::VirtualRuntime runtime;
    const std::vector<InterfaceAddress> linux = {
        {"lo", AddressFamily::IPv4, "127.0.0.1"},
        {"wlp2s0", AddressFamily::IPv4, "192.168.1.30"},
        {"eth0", AddressFamily::IPv4, "10.0.0.4"},
    };
    VeskWiFiManager wifi(runtime, std::make_shared<FixedInterfaceAddresses>(linux, "wlp2s0"));
    // en0 is absent from this list, so the interface the default route names, wlp2s0, is used
    // instead.
    EXPECT_EQ(wifi.interfaceName(), "en0");
    EXPECT_EQ(wifi.getIPAddress(), "192.168.1.30");
    // A named interface that exists is kept, even without an IPv4 address.
    auto withEn0 = linux;
    withEn0.push_back({"en0", AddressFamily::IPv6, "fe80::1"});
    VeskWiFiManager phone(runtime, std::make_shared<FixedInterfaceAddresses>(withEn0, "wlp2s0"));
    // en0 now exists with only an IPv6 address, so it is chosen and the default route is not
    // consulted.
    EXPECT_EQ(phone.getIPAddress(), "");
    // No default route: nothing.
    VeskWiFiManager isolated(runtime, std::make_shared<FixedInterfaceAddresses>(linux));
    EXPECT_EQ(isolated.getIPAddress(), "");
}

TEST(WiFiManager, TheDefaultRouteIsReadFromTheLinuxRoutingTable) {
    const char* header =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    struct Case {
        const char* name;
        std::string table;
        std::optional<std::string> route;
    };
    // A destination of 00000000 marks a default route, its flags must include the up bit, and the
    // lowest metric wins; unparsable lines are skipped, though an eight-column line is still read.
    const Case cases[] = {
        {"one default route",
         std::string(header) + "wlp2s0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
                               "wlp2s0\t0001A8C0\t00000000\t0001\t0\t0\t600\t00FFFFFF\t0\t0\t0\n",
         "wlp2s0"},
        {"the lowest metric wins",
         std::string(header) + "wlp2s0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
                               "eth0\t00000000\t0100000A\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
         "eth0"},
        {"a route that is down is not used",
         std::string(header) + "eth0\t00000000\t0100000A\t0002\t0\t0\t100\t00000000\t0\t0\t0\n",
         std::nullopt},
        {"no default route",
         std::string(header) + "eth0\t0000000A\t00000000\t0001\t0\t0\t0\t000000FF\t0\t0\t0\n",
         std::nullopt},
        {"malformed lines are skipped",
         std::string(header) + "eth0 zz\n\nwlan0\t00000000\t0\t1\t0\t0\t5\t00000000\n", "wlan0"},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::defaultRouteInterfaceOf(c.table), c.route) << c.name;
    }
}

TEST(WiFiManager, TheHostsOwnListHasTheLoopbackAddress) {
    auto list = platform::systemInterfaceAddresses()->interfaceAddresses();
    ASSERT_TRUE(list) << list.error().message;
    bool loopback = false;
    for (const auto& entry : *list) {
        if (entry.family == AddressFamily::IPv4 && entry.address == "127.0.0.1") {
            loopback = true;
            // A manager built with no arguments, pointed at the loopback interface, must still
            // find its address.
            VeskWiFiManager wifi;
            wifi.setInterfaceName(entry.name);
            EXPECT_FALSE(wifi.getIPAddress().empty());
        }
    }
    // The host's default route, when it has one, names an interface of the list.
    if (const auto route = platform::systemInterfaceAddresses()->defaultRouteInterface()) {
        EXPECT_TRUE(std::any_of(list->begin(), list->end(), [&](const auto& entry) {
            return entry.name == *route;
        })) << *route;
    }
    // The skip comes last so the route check above still runs on a host without IPv4 loopback.
    if (!loopback) GTEST_SKIP() << "no IPv4 loopback interface here";
}

}  // namespace
}  // namespace vesk::sensing
