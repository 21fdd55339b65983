/*
 * Tests the simulated radio, which sends advertisements from placed beacons to a simulated central
 * manager, and then uses it to drive the real scanner. Air gives each test a virtual runtime, an
 * adapter and a listener scanning with duplicates allowed, so every packet is delivered rather
 * than only the first per peripheral. The radio applies a path-loss model whose loss and noise
 * come from a seeded generator, so a given seed repeats exactly. The last test surrounds the
 * listener with organisation, third-party and unrelated beacons and checks which records the
 * scanner keeps and in what order.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/sim/radio.h"
#include "tests/sdk/sensing/scanner_harness.h"

namespace vesk::sensing {
namespace {

namespace bt = platform::bluetooth;
namespace sim = platform::sim;
using nlohmann::json;

// Records everything a central manager delivers.
class Listener : public bt::CentralManagerDelegate {
public:
    void centralManagerDidUpdateState(bt::CentralManager&) override {}
    // Keeps each delivered packet's peripheral identifier and RSSI, in delivery order.
    void centralManagerDidDiscoverPeripheralAdvertisementDataRSSI(bt::CentralManager&,
                                                                  const bt::Peripheral& peripheral,
                                                                  const bt::AdvertisementData&,
                                                                  int rssi) override {
        heard.emplace_back(peripheral.identifier, rssi);
    }
    std::vector<std::pair<std::string, int>> heard;
};

struct Air {
    platform::VirtualRuntime runtime;
    std::shared_ptr<bt::SimulatedAdapter> adapter = bt::SimulatedAdapter::create();
    std::shared_ptr<Listener> listener = std::make_shared<Listener>();
    std::shared_ptr<bt::SimulatedCentralManager> central;

    Air() {
        // The central manager delivers on its own scan queue of this runtime, and allowDuplicates
        // makes it report every advertisement.
        central = adapter->makeCentralManager(listener, runtime.makeQueue("scan"), {});
        central->scanForPeripheralsWithServices({}, {.allowDuplicates = true});
    }
};

// Places an AltBeacon with a fixed uuid, major 1 and minor 1 at (x, 0), advertising every interval
// seconds.
sim::SimBeacon beaconAt(const std::string& id, double x, double interval = 0.1) {
    auto uuid = bt::packets::parseUuid("2f234454-cf6d-4a0f-adf2-f4911ba9ffa6").value();
    auto beacon = sim::altBeaconAt(id, uuid, 1, 1, x, 0.0);
    beacon.interval = interval;
    return beacon;
}

// Two beacons heard for 5 s; only the seed varies between calls.
std::vector<std::pair<std::string, int>> run(std::uint32_t seed) {
    Air air;
    sim::SimulatedRadio radio(air.runtime, air.adapter, seed);
    radio.addBeacon(beaconAt("near", 2.0));
    radio.addBeacon(beaconAt("far", 15.0, 0.25));
    radio.start();
    air.runtime.advance(5.0);
    return air.listener->heard;
}

TEST(SimulatedRadio, SeededRunsRepeat) {
    auto first = run(7);
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(first, run(7));
    // Another seed changes which packets are lost and their noise, so the sequence differs.
    EXPECT_NE(first, run(8));
}

// With loss and noise off, every packet carries the model's mean RSSI.
TEST(SimulatedRadio, AdvertisingRateLossAndPathLoss) {
    Air air;
    sim::PathLossModel model;
    model.lossProbability = 0.0;
    model.noiseSigma = 0.0;
    sim::SimulatedRadio radio(air.runtime, air.adapter, 1, model);
    radio.addBeacon(beaconAt("a", 1.0, 0.1));
    radio.addBeacon(beaconAt("b", 10.0, 0.5));
    auto downstairs = beaconAt("c", 1.0, 0.5);
    downstairs.floor = 1;
    radio.addBeacon(downstairs);
    radio.start();
    air.runtime.advance(10.0);

    std::map<std::string, std::vector<int>> byBeacon;
    for (const auto& [id, rssi] : air.listener->heard) byBeacon[id].push_back(rssi);
    // 10 s at 0.1 s is 100 packets and at 0.5 s is 20; one either way is allowed for where the
    // schedule starts.
    EXPECT_NEAR(static_cast<double>(byBeacon["a"].size()), 100.0, 1.0);
    EXPECT_NEAR(static_cast<double>(byBeacon["b"].size()), 20.0, 1.0);
    // -59 dBm at 1 m; 22 dB per decade of distance; 18 dB per floor.
    EXPECT_EQ(byBeacon["a"].front(), -59);
    // 10 m is one decade beyond 1 m, so −59 − 22 = −81. Beacon c is at 1 m but one floor away, so
    // −59 − 18 = −77.
    EXPECT_EQ(byBeacon["b"].front(), -81);
    EXPECT_EQ(byBeacon["c"].front(), -77);

    radio.stop();
    auto count = air.listener->heard.size();
    air.runtime.advance(5.0);
    // After stop, advancing the clock delivers no more packets.
    EXPECT_EQ(air.listener->heard.size(), count);
}

TEST(SimulatedRadio, NoiseAndLossAroundTheModel) {
    Air air;
    sim::PathLossModel model;
    model.lossProbability = 0.2;
    model.noiseSigma = 3.0;
    sim::SimulatedRadio radio(air.runtime, air.adapter, 42, model);
    auto beacon = beaconAt("a", 5.0, 0.05);
    radio.addBeacon(beacon);
    radio.start();
    air.runtime.advance(50.0);  // 1000 packets
    const auto& heard = air.listener->heard;
    // A loss probability of 0.2 over 1000 packets leaves about 800.
    EXPECT_NEAR(static_cast<double>(heard.size()), 800.0, 60.0);
    double sum = 0.0;
    for (const auto& entry : heard) sum += entry.second;
    // The noise averages out, so the mean heard RSSI lies near the model's mean for this beacon.
    EXPECT_NEAR(sum / static_cast<double>(heard.size()), radio.meanRssi(beacon), 0.5);
    // packetsHeard counts only delivered packets, not lost ones.
    EXPECT_EQ(radio.packetsHeard(), heard.size());
}

// The radio drives the scanner end to end: the nearest organisation beacon comes out first.
class RadioToScannerTest : public testing::ScannerHarness {};

// The table lists the ap uuid with major 4660 and minors 1 and 2, and maps a third-party iBeacon
// to the same uuid and major with minor 3.
TEST_F(RadioToScannerTest, NearestBeaconFirstAndOnlyTheOrganisations) {
    const std::string ap = "12345678-9ABC-DEF0-1234-56789ABCDEF0";
    table->procuredBeaconResponseAndOrgID(
        json::array(
            {{{"type", "ap"}, {"uuid", ap}, {"major", 4660}, {"minors", json::array({1, 2})}},
             {{"type", "ibeacon"},
              {"ibeacon_uuid", "b9407f30-f5f8-466e-aff9-25556b57fe6d"},
              {"ibeacon_major", 9},
              {"ibeacon_minor", 9},
              {"uuid", ap},
              {"major", 4660},
              {"minors", json::array({3})}}}),
        "org");
    // Admits minors 1, 2 and 3 under major 4660 for the ap uuid.
    scanner->setQBleList({{"12345678-9abc-def0-1234-56789abcdef0", {{4660, {1, 2, 3}}}}});

    sim::SimulatedRadio radio(runtime, adapter, 3);
    // The namespace bytes are the first ten bytes of the ap uuid. ap-1 and ap-2 differ only in the
    // third instance byte, 1 and 2, which the records show as their minors.
    bt::packets::Namespace ns{0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0, 0x12, 0x34};
    radio.addBeacon(sim::eddystoneAt("ap-1", ns, {0x34, 0x12, 0x01, 0, 0, 0}, 1.0, 0.0, -59.0, 3));
    radio.addBeacon(sim::eddystoneAt("ap-2", ns, {0x34, 0x12, 0x02, 0, 0, 0}, 12.0, 0.0));
    // tp carries the third-party identity from the table and a scan response with tx power −4, 5 m
    // away.
    radio.addBeacon(sim::scanResponderAt("tp", "EST", {1, 2, 3, 4, 5, 6}, 9, 9, -4, 5.0, 0.0));
    // The URL frame, the device and the noise source lie close to the listener, yet none of them
    // yields a record.
    radio.addBeacon(sim::eddystoneUrlAt("url", "https://example.com", 0.5, 0.0));
    radio.addBeacon(sim::veskDeviceAt("dev", {6, 5, 4, 3, 2, 1}, 1, 1, 2.0, 0.0));
    radio.addBeacon(sim::noiseAt("noise", 0, 0.5, 0.0));
    radio.setListener(0.0, 0.0);
    scanner->setThirdPartyBeacons({{ap, 4660, 3, 100}});
    scanner->start();
    radio.start();
    runtime.advance(1.0);

    auto records = scanner->getBeaconInformation();
    // Three records, nearest first: ap-1 at 1 m, then tp at 5 m reported as minor 3, then ap-2 at
    // 12 m.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].minor, "1");
    EXPECT_EQ(records[1].minor, "3");
    EXPECT_EQ(records[1].txPower, -4);  // learnt from the scan response
    EXPECT_EQ(records[2].minor, "2");
    auto types = scanner->getBeaconTypesInformation();
    // The type order depends on which frame kind is heard first, so either order is accepted.
    EXPECT_TRUE(types == "Eddystone;SRsp-iBeacon;" || types == "SRsp-iBeacon;Eddystone;") << types;
    EXPECT_GE(scanner->getBeaconFrameInformation().size(),
              5u);  // UID x2, TLM, URL, two named records
}

}  // namespace
}  // namespace vesk::sensing
