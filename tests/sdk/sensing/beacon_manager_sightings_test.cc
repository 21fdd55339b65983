/*
 * Checks how the scanner turns single beacon sightings into drained records. It covers which
 * sightings enter the bounded raw list and which of those are accepted on a drain. It also covers
 * how accepted sightings of one beacon are merged, sorted and handed to the bus and the delegate,
 * and what the test-lab simulation and the third-party power list add. Sightings go straight into
 * the append method; each getBeaconInformation call drains the raw list, so results are read after
 * a drain. A threaded test feeds parsed advertisements from one thread while another drains,
 * checking that no sighting is lost or counted twice.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <thread>

#include "sdk/services/models/uuid.h"
#include "tests/sdk/sensing/scanner_harness.h"

namespace vesk::sensing {
namespace {

using nlohmann::json;
using testing::ScannerHarness;

constexpr const char* kUuidA = "aaaa0000-0000-0000-0000-00000000000a";
constexpr const char* kUuidB = "bbbb0000-0000-0000-0000-00000000000b";

class SightingsTest : public ScannerHarness {
protected:
    // The scanner's append method takes minor before major; this helper takes major first and
    // swaps them.
    void add(const std::string& uuid, int major, int minor, int rssi,
             const std::string& type = "Altbeacon", const std::string& frame = "<frame>") {
        scanner->addToAllBeaconsListWithBeaconMajorRSSIUuidTypeAndFrame(minor, major, rssi, uuid,
                                                                        type, frame);
    }
    static std::vector<std::string> minors(const std::vector<BeamRecord>& records) {
        std::vector<std::string> out;
        for (const auto& record : records) out.push_back(record.minor);
        return out;
    }
};

TEST_F(SightingsTest, AppendRuleAndRssiRange) {
    // Append needs a UUID, a major and minor of 0 or more, and an RSSI below 0, so RSSI 0 and 5
    // are dropped; once appended, a sighting is accepted only at RSSI -105 or above, so -106 stays
    // in the raw list but is rejected with a debug line while -105 and -1 pass.
    struct Case {
        std::optional<std::string> uuid;
        int major, minor, rssi;
        bool appended;
        bool accepted;
    } cases[] = {
        {"AAAA0000-0000-0000-0000-00000000000A", 1, 1, -60, true, true},
        {kUuidA, 1, 2, 0, false, false},
        {kUuidA, 1, 3, 5, false, false},
        {kUuidA, -1, 4, -60, false, false},
        {kUuidA, 1, -1, -60, false, false},
        {std::nullopt, 1, 5, -60, false, false},
        {kUuidA, 1, 6, -106, true, false},
        {kUuidA, 1, 7, -105, true, true},
        {kUuidA, 1, 8, -1, true, true},
    };
    // Data collection on lets any in-range sighting be accepted without a qBLE list, so only the
    // RSSI rule decides here.
    scanner->setIsDataCollectionOn(true);
    for (const auto& c : cases) {
        scanner->addToAllBeaconsListWithBeaconMajorRSSIUuidTypeAndFrame(c.minor, c.major, c.rssi,
                                                                        c.uuid, "Altbeacon", "<f>");
    }
    // Reading the raw list does not drain it, so the same sightings are still there for the drain
    // below.
    auto raw = scanner->allBeaconInformation();
    std::vector<std::string> appended;
    for (const auto& sighting : raw) appended.push_back(sighting.minor);
    EXPECT_EQ(appended, (std::vector<std::string>{"1", "6", "7", "8"}));
    EXPECT_EQ(raw[0],
              (BeaconSighting{kUuidA, -60, "1", "1", "Altbeacon", "<f>"}));  // UUID lower-cased

    auto records = scanner->getBeaconInformation();
    std::set<std::string> accepted;
    for (const auto& record : records) accepted.insert(record.minor);
    EXPECT_EQ(accepted, (std::set<std::string>{"1", "7", "8"}));
    EXPECT_EQ(logs.count(log::Level::Debug,
                         "Rejected proximity UUID aaaa0000-0000-0000-0000-00000000000a, Major 1, "
                         "Minor 6, RSSI -106 on "
                         "account of low RSSI value"),
              1);
}

TEST_F(SightingsTest, RawListKeepsTheNewestSightingsWhenFull) {
    // 502 sightings into a list that holds 501: the oldest, minor 1, is dropped, leaving minors 2
    // to 502.
    for (int i = 1; i <= 502; ++i) add(kUuidA, 1, i, -60);
    auto raw = scanner->allBeaconInformation();
    ASSERT_EQ(raw.size(), VeskBeaconManager::kRawListCapacity);
    EXPECT_EQ(raw.front().minor, "2");
    EXPECT_EQ(raw.back().minor, "502");

    // The sightings were appended with data collection off and are accepted now, so acceptance is
    // decided at drain time; the drain also empties the raw list.
    scanner->setIsDataCollectionOn(true);
    EXPECT_EQ(scanner->getBeaconInformation().size(), 501u);
    EXPECT_TRUE(scanner->allBeaconInformation().empty());
}

TEST_F(SightingsTest, CollationSortingAndTies) {
    scanner->setIsDataCollectionOn(true);
    // Beacon 1: -60, -70, -65 (mean -65); beacon 2: mean -50; beacons 3 and 4 tie at -80, with 4's
    // latest sighting earlier than 3's.
    add(kUuidA, 1, 1, -60, "Altbeacon", "<first>");
    add(kUuidA, 1, 3, -80);
    add(kUuidA, 1, 4, -80);
    add(kUuidA, 1, 2, -50);
    add(kUuidA, 1, 1, -70, "Altbeacon", "<second>");
    add(kUuidA, 1, 3, -80);
    add(kUuidA, 1, 1, -65);
    auto records = scanner->getBeaconInformation();
    EXPECT_EQ(minors(records), (std::vector<std::string>{"2", "1", "4", "3"}));
    // Beacon 1 keeps its RSSIs in sighting order and the frame of its first sighting; TxPower is
    // 100 because no third-party entry matches.
    EXPECT_EQ(records[1], (BeamRecord{kUuidA, "1", "1", 100, {-60, -70, -65}, "<first>"}));

    // The bus gets the records in collated order (by latest sighting, oldest first).
    ASSERT_EQ(busRecorder->recognized.size(), 1u);
    std::vector<std::string> posted;
    // Latest sightings: 4 third, 2 fourth, 3 sixth, 1 seventh, which gives the posted order.
    for (const auto& record : busRecorder->recognized[0]) {
        posted.push_back(record["Minor"].get<std::string>());
        EXPECT_FALSE(record.contains("AveRSSI"));
    }
    EXPECT_EQ(posted, (std::vector<std::string>{"4", "2", "3", "1"}));
    EXPECT_EQ(busRecorder->recognized[0][3], (json{{"UUID", kUuidA},
                                                   {"Major", "1"},
                                                   {"Minor", "1"},
                                                   {"TxPower", 100},
                                                   {"RSSIs", {-60, -70, -65}},
                                                   {"Frame", "<first>"}}));
}

TEST_F(SightingsTest, AcceptanceFollowsTheSwitchesAndTheQBleList) {
    struct Case {
        bool dataCollection, accuracyTesting;
        std::vector<std::string> accepted;
    } cases[] = {
        {false, false, {"1"}},
        {true, false, {"1", "2", "3"}},
        {true, true, {"1"}},
        {false, true, {"1"}},
    };
    // Listed: A 1/1. Not listed: A 1/2, and B 1/1 (its qBLE key has other letter case).
    scanner->setQBleList(
        {{kUuidA, {{1, {1}}}}, {"BBBB0000-0000-0000-0000-00000000000B", {{1, {1}}}}});
    // The same three sightings are fed each round, so the unrecognised log and list must hold each
    // beacon once across drains.
    for (const auto& c : cases) {
        scanner->setIsDataCollectionOn(c.dataCollection);
        scanner->setIsAccuracyTestingOn(c.accuracyTesting);
        add(kUuidA, 1, 1, -60);
        add(kUuidA, 1, 2, -61);
        add(kUuidB, 1, 3, -62);
        EXPECT_EQ(minors(scanner->getBeaconInformation()), c.accepted);
    }
    // Each unrecognised beacon was logged once, however often it came back.
    EXPECT_EQ(logs.count(log::Level::Debug,
                         "Unrecognized Beacon: aaaa0000-0000-0000-0000-00000000000a, 1, 2, -61"),
              1);
    // Entries carry the lower-cased UUID, in first-seen order.
    EXPECT_EQ(scanner->unrecognizedBeaconList(),
              (std::vector<std::string>{"UUIDaaaa0000-0000-0000-0000-00000000000a,Major1,Minor2",
                                        "UUIDbbbb0000-0000-0000-0000-00000000000b,Major1,Minor3"}));
}

TEST_F(SightingsTest, DelegateHearsTheAcceptedBeaconsOfEachDrain) {
    scanner->setRegionName("region-x");
    // Lists minors 1 and 2, so all three sightings are accepted with data collection off.
    scanner->setQBleList({{kUuidA, {{1, {1, 2}}}}});
    add(kUuidA, 1, 1, -60);
    add(kUuidA, 1, 2, -70);
    add(kUuidA, 1, 1, -62);
    // Twelve virtual seconds separate the sightings from the drain; the update must carry the
    // drain time.
    runtime.advance(12.0);
    double now = runtime.clock().now();
    scanner->getBeaconInformation();
    ASSERT_EQ(delegate->updates.size(), 1u);
    const auto& update = delegate->updates[0];
    ASSERT_EQ(update.beacons.size(), 3u);  // one per accepted sighting
    // The delegate's beacons hold a parsed UUID, printed upper-case here although records hold
    // lower case.
    EXPECT_EQ(services::uuidText(update.beacons[0].proximityUUID().value()),
              "AAAA0000-0000-0000-0000-00000000000A");
    EXPECT_EQ(update.beacons[1].minor(), 2);
    EXPECT_EQ(update.beacons[2].rssi(), -62);
    EXPECT_EQ(update.region.identifier(), "region-x");
    EXPECT_EQ(update.region.proximityUUID(), update.beacons[0].proximityUUID());
    EXPECT_DOUBLE_EQ(update.date, now);

    // Nothing accepted: an empty result, no delegate call, an empty list on the bus.
    add(kUuidB, 1, 1, -60);
    EXPECT_TRUE(scanner->getBeaconInformation().empty());
    EXPECT_EQ(delegate->updates.size(), 1u);
    ASSERT_EQ(busRecorder->recognized.size(), 2u);
    EXPECT_EQ(busRecorder->recognized[1], json::array());
}

TEST_F(SightingsTest, TypeStringListsEachAcceptedTypeOnceUntilRead) {
    scanner->setIsDataCollectionOn(true);
    // Types appear once each, in first-accepted order, each followed by a semicolon; the -120
    // sighting is below the -105 floor and never accepted. A second read returns an empty string.
    add(kUuidA, 1, 1, -60, "Eddystone");
    add(kUuidA, 1, 2, -60, "SRsp-iBeacon", "iBeacon");
    add(kUuidA, 1, 3, -60, "SRsp-iBeacon", "iBeacon");
    add(kUuidA, 1, 4, -120, "Altbeacon");  // rejected: its type is not listed
    scanner->getBeaconInformation();
    EXPECT_EQ(scanner->getBeaconTypesInformation(), "Eddystone;SRsp-iBeacon;");
    EXPECT_EQ(scanner->getBeaconTypesInformation(), "");
}

TEST_F(SightingsTest, TestLabAddsSimulatedSightingsAtEverySplit) {
    // The test-lab list has the qBLE list's shape; each drain adds simulated sightings for major
    // 3, minors 1 and 2.
    scanner->setTestLabParametersArray(
        services::VeskQBLEList{{"CCCC0000-0000-0000-0000-00000000000C", {{3, {1, 2}}}}});
    // Not in the qBLE list and data collection off: produced but not accepted.
    EXPECT_TRUE(scanner->getBeaconInformation().empty());
    EXPECT_GE(scanner->unrecognizedBeaconList().size(), 2u);

    // Lower-case key, matching the lower-cased UUID of the simulated sightings, so both simulated
    // beacons are now accepted.
    scanner->setQBleList({{"cccc0000-0000-0000-0000-00000000000c", {{3, {1, 2}}}}});
    std::set<std::size_t> counts;
    int lowest = 0, highest = -200;
    // Over 300 drains each simulated beacon yields 1 to 7 RSSIs, so a drain totals 2 to 14, all
    // between -87 and -40 dBm; more than three distinct totals shows the count is not fixed.
    for (int split = 0; split < 300; ++split) {
        auto records = scanner->getBeaconInformation();
        ASSERT_EQ(records.size(), 2u);
        std::size_t count = 0;
        for (const auto& record : records) {
            EXPECT_EQ(record.uuid, "cccc0000-0000-0000-0000-00000000000c");
            EXPECT_EQ(record.major, "3");
            EXPECT_EQ(record.frame, "TestBeacon");
            EXPECT_GE(record.rssis.size(), 1u);
            EXPECT_LE(record.rssis.size(), 7u);
            count += record.rssis.size();
            for (int rssi : record.rssis) {
                lowest = std::min(lowest, rssi);
                highest = std::max(highest, rssi);
            }
        }
        counts.insert(count);
        EXPECT_EQ(scanner->getBeaconTypesInformation(), "TestLabBeacon;");
    }
    EXPECT_GE(*counts.begin(), 2u);
    EXPECT_LE(*counts.rbegin(), 14u);
    EXPECT_GE(lowest, -87);
    EXPECT_LE(highest, -40);
    EXPECT_GT(counts.size(), 3u);  // the counts vary

    scanner->setTestLabParametersArray(std::nullopt);
    EXPECT_TRUE(scanner->getBeaconInformation().empty());
}

TEST_F(SightingsTest, StopDropsTheSightingsButKeepsTypesAndUnrecognised) {
    scanner->setIsDataCollectionOn(true);
    add(kUuidA, 1, 1, -60, "Eddystone");
    scanner->getBeaconInformation();
    // Minor 2 is appended after the drain, so only stop() can remove it; the type string from the
    // earlier drain survives stop().
    add(kUuidA, 1, 2, -60);
    scanner->start();
    scanner->stop();
    EXPECT_TRUE(scanner->allBeaconInformation().empty());
    EXPECT_TRUE(scanner->getBeaconInformation().empty());
    EXPECT_EQ(scanner->getBeaconTypesInformation(), "Eddystone;");
}

TEST_F(SightingsTest, TransmitPowerComesFromTheThirdPartyList) {
    scanner->setIsDataCollectionOn(true);
    // The entry's UUID is upper case yet matches the lower-cased sighting, unlike the qBLE lookup;
    // minor 2 has no entry and gets 100. Minor 1 sorts first on its higher RSSI, -60 against -61.
    scanner->setThirdPartyBeacons({{"AAAA0000-0000-0000-0000-00000000000A", 1, 1, -8}});
    add(kUuidA, 1, 1, -60);
    add(kUuidA, 1, 2, -61);
    auto records = scanner->getBeaconInformation();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].txPower, -8);
    EXPECT_EQ(records[1].txPower, 100);
}

}  // namespace
}  // namespace vesk::sensing

namespace vesk::sensing {
namespace {

// The parser appends on the scan queue while the request timer drains: every sighting fed reaches
// exactly one drained record (none is lost or counted twice between the split and the reset), and
// every getter hands out its own copy.
TEST(ScannerThreads, ParsingAndDrainingRunTogether) {
    platform::VirtualRuntime runtime;
    auto adapter = platform::bluetooth::SimulatedAdapter::create();
    auto scanner = VeskBeaconManager::create(runtime, adapter->factory());
    auto central = adapter->managers().front();
    scanner->setIsDataCollectionOn(true);  // every sighting with a usable RSSI is accepted
    scanner->setThirdPartyBeacons({{"2F234454-CF6D-4A0F-ADF2-F4911BA9FFA6", 1, 1, 100}});
    auto uuid =
        platform::bluetooth::packets::parseUuid("2f234454-cf6d-4a0f-adf2-f4911ba9ffa6").value();

    // Packet i is minor i % 50 heard at -60 - i % 37 dBm. The parser feeds batches of fewer
    // sightings than the raw list holds and starts a batch only after a drain that began once the
    // batch before it was fed, so the list's own limit drops none of them.
    constexpr int kBatches = 50;
    constexpr int kBatch = 400;
    constexpr int kMinors = 50;
    static_assert(kBatch < VeskBeaconManager::kRawListCapacity);
    const auto minorOf = [](int i) { return i % kMinors; };
    // RSSIs run from -60 to -96, all above the -105 floor, so every sighting is accepted.
    const auto rssiOf = [](int i) { return -60 - i % 37; };
    std::atomic<int> batchesFed{0};
    std::atomic<int> drainedThrough{0};  // batches fed in full before the last drain began
    std::thread parser([&] {
        for (int b = 0; b < kBatches; ++b) {
            while (drainedThrough.load() < b) std::this_thread::yield();
            for (int i = b * kBatch; i < (b + 1) * kBatch; ++i) {
                auto record = platform::bluetooth::packets::altBeacon(
                    uuid, 1, static_cast<std::uint16_t>(minorOf(i)));
                scanner->centralManagerDidDiscoverPeripheralAdvertisementDataRSSI(
                    *central, {"p", std::nullopt}, record, rssiOf(i));
                // Every 100th packet sets the entry's power through a lower-case UUID while the
                // main thread reads the list; the size check below shows this never adds a second
                // entry.
                if (i % 100 == 0)
                    scanner->setPowerLevelForBeaconWithUUIDMajorMinor(
                        -4, "2f234454-cf6d-4a0f-adf2-f4911ba9ffa6", 1, 1);
            }
            batchesFed = b + 1;
        }
    });
    std::map<std::string, std::vector<std::int32_t>> heard;  // minor -> RSSIs of its records
    const auto drain = [&] {
        // Read before draining, so drainedThrough credits only batches fed in full before this
        // drain took the list.
        const int fed = batchesFed.load();
        for (const auto& record : scanner->getBeaconInformation()) {
            EXPECT_EQ(record.uuid, "2f234454-cf6d-4a0f-adf2-f4911ba9ffa6");
            EXPECT_EQ(record.major, "1");
            auto& rssis = heard[record.minor];
            rssis.insert(rssis.end(), record.rssis.begin(), record.rssis.end());
        }
        drainedThrough = fed;
    };
    while (batchesFed.load() < kBatches) {
        drain();
        scanner->getBeaconFrameInformation();
        scanner->getBeaconTypesInformation();
        EXPECT_LE(scanner->thirdPartyBeacons().size(), 1u);
    }
    parser.join();
    drain();
    EXPECT_TRUE(scanner->allBeaconInformation().empty());

    std::map<std::string, std::vector<std::int32_t>> fed;
    // Per minor, the sorted RSSIs fed must equal those drained: a lost or doubled sighting would
    // change the multiset.
    for (int i = 0; i < kBatches * kBatch; ++i) {
        fed[std::to_string(minorOf(i))].push_back(rssiOf(i));
    }
    for (auto& [minor, rssis] : fed) std::sort(rssis.begin(), rssis.end());
    for (auto& [minor, rssis] : heard) std::sort(rssis.begin(), rssis.end());
    EXPECT_EQ(heard, fed);
    EXPECT_EQ(scanner->thirdPartyBeacons()[0].txPower, -4);
}

}  // namespace
}  // namespace vesk::sensing
