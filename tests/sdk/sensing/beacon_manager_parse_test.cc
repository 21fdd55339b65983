/*
 * Drives VeskBeaconManager through ScannerHarness to check how each kind of advertisement becomes
 * sightings, frame-list entries, type strings, site-search cache entries and learnt transmit
 * powers. SetUp loads a beacon table with one access-point entry and two third-party entries, and
 * it turns data collection on, so any advertisement that resolves to an identity is kept. hear()
 * feeds one record with an RSSI and an optional peripheral name. The frame list and the
 * site-search cache empty when read, so each check reads them at a chosen point. The last test
 * instead sends through the adapter and steps the runtime, to cover delivery through the scan
 * queue.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/sdk/sensing/scanner_harness.h"

namespace vesk::sensing {
namespace {

using nlohmann::json;
using testing::hex;
using testing::ScannerHarness;
namespace bt = platform::bluetooth;

// The namespace 123456789abcdef01234 used below equals the first 20 hex digits of this ID, and the
// site-search test shows that removing or shortening the ID stops such UIDs being treated as the
// organisation's.
constexpr const char* kOrgID = "12345678-9abc-def0-1234-aaaaaaaaaaaa";
constexpr const char* kApUuid = "12345678-9ABC-DEF0-1234-56789ABCDEF0";
constexpr const char* kThirdPartyUuid = "AAAA0000-0000-0000-0000-00000000000A";

class ParseTest : public ScannerHarness {
protected:
    void SetUp() override {
        ScannerHarness::SetUp();
        scanner->setOrgID(std::string(kOrgID));
        // The ap entry is reached by major and minor; the ibeacon and eddystone-uid entries map
        // foreign identities onto kThirdPartyUuid with major 5 and minors 6 and 7.
        table->procuredBeaconResponseAndOrgID(
            json::array({
                {{"type", "ap"},
                 {"uuid", kApUuid},
                 {"major", 4660},
                 {"minors", json::array({1, 2})}},
                {{"type", "ibeacon"},
                 {"ibeacon_uuid", "b9407f30-f5f8-466e-aff9-25556b57fe6d"},
                 {"ibeacon_major", 100},
                 {"ibeacon_minor", 200},
                 {"uuid", kThirdPartyUuid},
                 {"major", 5},
                 {"minors", json::array({6})}},
                {{"type", "eddystone-uid"},
                 {"eddystone_namespace", "edd1edd1edd1edd1edd1"},
                 {"eddystone_instance", "000000000001"},
                 {"uuid", kThirdPartyUuid},
                 {"major", 5},
                 {"minors", json::array({7})}},
            }),
            kOrgID);
        scanner->setIsDataCollectionOn(true);  // accept every sighting, to see what parsing made
    }

    // These build a record with only manufacturer data, or with a single service payload.
    static bt::AdvertisementData manufacturer(std::string_view digits) {
        bt::AdvertisementData record;
        record.manufacturerData = hex(digits);
        return record;
    }
    static bt::AdvertisementData service(std::uint16_t uuid, std::string_view digits) {
        bt::AdvertisementData record;
        record.serviceData.push_back({uuid, hex(digits)});
        return record;
    }
};

struct Expected {
    // Major and minor are decimal strings, as the scanner's records hold them.
    std::string type, uuid, major, minor, frame;
};

// The access point's UID resolves because its instance 341201000000 carries 0x1234 = 4660 and 1,
// each low byte first, matching the ap entry. The scan responses' 6400 c800 give 100 and 200, the
// listed ibeacon major and minor, while 6500 gives 101 and finds nothing. Peripheral names are
// matched with exact case: EST and estimote pass, but Estimote is neither framed nor sighted.
TEST_F(ParseTest, EveryKindOfAdvertisementYieldsItsIdentity) {
    const std::string altDigits = "1801beac 2f234454cf6d4a0fadf2f4911ba9ffa6 0001 0102 c5 00";
    struct Fixture {
        const char* name;
        bt::AdvertisementData record;
        std::optional<std::string> peripheralName;
        std::optional<Expected> sighting;
        bool framed;  // enters the frame list
    } fixtures[] = {
        {"AltBeacon", manufacturer(altDigits), std::nullopt,
         Expected{"Altbeacon", "2f234454-cf6d-4a0f-adf2-f4911ba9ffa6", "1", "258",
                  "<1801beac 2f234454 cf6d4a0f adf2f491 1ba9ffa6 00010102 c500>"},
         true},
        {"AltBeacon with another company",
         manufacturer("0000beac 00000000000000000000000000000001 ffff 0000 c5 00"), "estimote",
         Expected{"Altbeacon", "00000000-0000-0000-0000-000000000001", "65535", "0",
                  "<0000beac 00000000 00000000 00000000 00000001 ffff0000 c500>"},
         true},
        {"Eddystone UID of an access point",
         service(0xFEAA, "00ec 123456789abcdef01234 341201000000 0000"), std::nullopt,
         Expected{"Eddystone", "12345678-9abc-def0-1234-56789abcdef0", "4660", "1",
                  "<00ec1234 56789abc def01234 34120100 00000000>"},
         true},
        {"Eddystone UID of a listed third party",
         service(0xFEAA, "00ec edd1edd1edd1edd1edd1 000000000001 0000"), "EST",
         Expected{"Eddystone", "aaaa0000-0000-0000-0000-00000000000a", "5", "7",
                  "<00ecedd1 edd1edd1 edd1edd1 00000000 00010000>"},
         true},
        {"Eddystone UID not listed", service(0xFEAA, "00ec edd1edd1edd1edd1edd1 000000000002 0000"),
         std::nullopt, std::nullopt, true},
        {"Eddystone TLM", service(0xFEAA, "2000 0bb8 1580 000003e8 00008ca0"), std::nullopt,
         std::nullopt, true},
        {"Eddystone URL", service(0xFEAA, "10ec 03 6578616d706c65 07"), std::nullopt, std::nullopt,
         true},
        {"scan response, EST", service(0x1234, "efcdab896745 c2 6400 c800"), "EST",
         Expected{"SRsp-iBeacon", "aaaa0000-0000-0000-0000-00000000000a", "5", "6", "iBeacon"},
         true},
        {"scan response, estimote", service(0x1234, "efcdab896745 c2 6400 c800"), "estimote",
         Expected{"SRsp-iBeacon", "aaaa0000-0000-0000-0000-00000000000a", "5", "6", "iBeacon"},
         true},
        {"scan response, unlisted", service(0x1234, "efcdab896745 c2 6500 c800"), "EST",
         std::nullopt, true},
        {"scan response, name in other case", service(0x1234, "efcdab896745 c2 6400 c800"),
         "Estimote", std::nullopt, false},
        {"organisation device record", service(0x1234, "efcdab896745 0001 0002"), "vesk",
         std::nullopt, true},
        {"iBeacon manufacturer payload",
         manufacturer("4c000215 2f234454cf6d4a0fadf2f4911ba9ffa6 0001 0102 c5"), std::nullopt,
         std::nullopt, false},
        {"beac among the digits, not at bytes 2-3",
         manufacturer("ffff0102 beac0000 00000000 00000000 00000000 00010102 c500"), std::nullopt,
         std::nullopt, false},
        {"noise, named", bt::packets::noise(1), std::string("Band 1"), std::nullopt, false},
        {"noise, battery service", bt::packets::noise(2), std::string("Sensor"), std::nullopt,
         false},
    };
    for (const auto& f : fixtures) {
        SCOPED_TRACE(f.name);
        // The frame list is drained by the read below, so its size counts only this fixture's
        // record.
        hear(f.record, -60, f.peripheralName);
        auto frames = scanner->getBeaconFrameInformation();
        EXPECT_EQ(frames.size(), f.framed ? 1u : 0u);
        auto records = scanner->getBeaconInformation();
        if (!f.sighting) {
            EXPECT_TRUE(records.empty());
            continue;
        }
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].uuid, f.sighting->uuid);
        EXPECT_EQ(records[0].major, f.sighting->major);
        EXPECT_EQ(records[0].minor, f.sighting->minor);
        EXPECT_EQ(records[0].frame, f.sighting->frame);
        // The types string ends each type with a semicolon.
        EXPECT_EQ(scanner->getBeaconTypesInformation(), f.sighting->type + ";");
        // A scan response's record holds the fixed text iBeacon as its frame, which is not its
        // frame-list text, so only other types compare the two.
        if (f.sighting->type != "SRsp-iBeacon") {
            EXPECT_EQ(frames.at(0), f.sighting->frame);
        }
    }
}

// When one record carries both payloads, only the AltBeacon is parsed: one frame, one sighting,
// one type.
TEST_F(ParseTest, AltBeaconWinsOverAnEddystonePayloadInTheSameRecord) {
    auto record = manufacturer("1801beac 2f234454cf6d4a0fadf2f4911ba9ffa6 0001 0102 c5 00");
    record.serviceData.push_back({0xFEAA, hex("00ec 123456789abcdef01234 341201000000 0000")});
    hear(record, -60);
    EXPECT_EQ(
        scanner->getBeaconFrameInformation(),
        std::vector<std::string>{"<1801beac 2f234454 cf6d4a0f adf2f491 1ba9ffa6 00010102 c500>"});
    auto records = scanner->getBeaconInformation();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(scanner->getBeaconTypesInformation(), "Altbeacon;");
}

TEST_F(ParseTest, ShortPayloadsEnterTheFrameListButGiveNoSighting) {
    // 20 bytes reach only the UUID, which is too short for major and minor.
    hear(manufacturer("1801beac 2f234454cf6d4a0fadf2f4911ba9ffa6"), -60);  // 20 bytes
    EXPECT_EQ(scanner->getBeaconFrameInformation().size(), 1u);
    EXPECT_TRUE(scanner->allBeaconInformation().empty());

    // A 10-byte scan response: no MAC, major and minor -1, power 100; the app log is still posted.
    hear(service(0x1234, "efcdab896745 c2 6400 c8"), -60, "EST");
    EXPECT_TRUE(scanner->allBeaconInformation().empty());
    ASSERT_EQ(busRecorder->appLogs.size(), 1u);
    // Fields that could not be read show as (null) in the log text, and the sighting is dropped
    // with a single debug message.
    EXPECT_EQ(busRecorder->appLogs[0], (json{{"scan response", "(null) (null) 0 0"}}));
    EXPECT_EQ(logs.count(log::Level::Debug, "Filtering out this beacon"), 1);
}

TEST_F(ParseTest, FrameListKeepsDistinctPayloadsUntilRead) {
    auto url = service(0xFEAA, "10ec 03 6578616d706c65 07");
    auto tlm = service(0xFEAA, "2000 0bb8 1580 000003e8 00008ca0");
    // The repeated URL payload is not added again, even at a different RSSI, and entries keep
    // their arrival order.
    hear(url, -60);
    hear(tlm, -61);
    hear(url, -62);
    EXPECT_EQ(scanner->getBeaconFrameInformation(),
              (std::vector<std::string>{"<10ec0365 78616d70 6c6507>",
                                        "<20000bb8 15800000 03e80000 8ca0>"}));
    // Reading drains the list.
    EXPECT_TRUE(scanner->getBeaconFrameInformation().empty());

    // stop keeps the list.
    scanner->start();
    hear(url, -60);
    scanner->stop();
    EXPECT_EQ(scanner->getBeaconFrameInformation().size(), 1u);

    // Named records enter as the whole record's text.
    auto vesk = bt::packets::veskScanResponse({1, 2, 3, 4, 5, 6}, 1, 2);
    hear(vesk, -60, "vesk");
    EXPECT_EQ(scanner->getBeaconFrameInformation(), std::vector<std::string>{vesk.description()});
}

TEST_F(ParseTest, SiteSearchCacheCollectsUnlistedInstancesOfTheOrganisation) {
    // Builds a UID in the organisation's namespace; 3412 gives major 0x1234 and the next two bytes
    // give the minor low byte first, so 341203000000 is minor 3, which is not in the table.
    auto uid = [](const char* instance) {
        return service(0xFEAA, std::string("00ec 123456789abcdef01234 ") + instance + " 0000");
    };
    hear(uid("341203000000"), -60);
    hear(uid("341203000000"), -60);
    hear(uid("341204000000"), -60);
    hear(service(0xFEAA, "00ec edd1edd1edd1edd1edd1 000000000009 0000"), -60);  // another namespace
    // Unlisted instances collect once each under their namespace, and reading empties the cache.
    EXPECT_EQ(scanner->getBeaconInformationForSiteSearch(),
              (SiteSearchCache{{"123456789abcdef01234", {"341203000000", "341204000000"}}}));
    EXPECT_TRUE(scanner->getBeaconInformationForSiteSearch().empty());

    hear(uid("341203000000"), -60);
    hear(uid("341201000000"), -60);  // a listed beacon of the organisation empties the cache
    EXPECT_TRUE(scanner->getBeaconInformationForSiteSearch().empty());

    // However many instances the radio sends between two requests, the cache keeps a bounded
    // number of them, each once.
    char instance[13];
    // capacity + 1 distinct instances, each heard twice, overflow the cache by one.
    for (std::size_t i = 0; i <= VeskBeaconManager::kSiteSearchCacheCapacity; ++i) {
        // %012zx pads to the 12 hex digits an instance needs; i = 0 gives 000000010000.
        std::snprintf(instance, sizeof instance, "%012zx", i + 0x10000);
        hear(uid(instance), -60);
        hear(uid(instance), -60);
    }
    const auto kept = scanner->getBeaconInformationForSiteSearch();
    ASSERT_EQ(kept.size(), 1u);
    // The single namespace holds exactly the capacity, each instance once despite being heard
    // twice.
    EXPECT_EQ(kept.begin()->second.size(), VeskBeaconManager::kSiteSearchCacheCapacity);
    hear(uid("341203000000"), -60);
    EXPECT_EQ(scanner->getBeaconInformationForSiteSearch().size(), 1u) << "kept again once taken";

    // With no org ID, or with one that has only 19 hex digits, nothing is cached.
    for (auto org :
         {std::optional<std::string>(), std::optional<std::string>("12345678-9abc-def0-123")}) {
        scanner->setOrgID(org);
        hear(uid("341203000000"), -60);
        EXPECT_TRUE(scanner->getBeaconInformationForSiteSearch().empty());
    }
}

TEST_F(ParseTest, ScanResponsesLearnTransmitPowerForTheThirdPartyList) {
    // The central manager's list spells the UUID in upper case; the scanner's in lower case.
    scanner->setThirdPartyBeacons({{kThirdPartyUuid, 5, 6, 100}, {kThirdPartyUuid, 5, 7, 100}});

    // Code c2 decodes to 0 dBm, which is learnt onto the entry for minor 6 only; minor 7 keeps
    // 100.
    hear(service(0x1234, "efcdab896745 c2 6400 c800"), -60, "EST");
    EXPECT_EQ(scanner->thirdPartyBeacons()[0].txPower, 0);
    EXPECT_EQ(scanner->thirdPartyBeacons()[1].txPower, 100);
    ASSERT_EQ(busRecorder->appLogs.size(), 1u);
    // The app log text holds the reversed MAC, the lower-case UUID, the major and the minor.
    EXPECT_EQ(busRecorder->appLogs[0],
              (json{{"scan response", "456789abcdef aaaa0000-0000-0000-0000-00000000000a 5 6"}}));
    auto records = scanner->getBeaconInformation();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].txPower, 0);

    // An unknown code writes 100 back instead of keeping the earlier 0.
    hear(service(0x1234, "efcdab896745 a7 6400 c800"), -60, "EST");  // unknown code
    EXPECT_EQ(scanner->thirdPartyBeacons()[0].txPower, 100);
    EXPECT_EQ(scanner->getPowerLevelForBeaconWithUUIDMajorMinor(
                  "aaaa0000-0000-0000-0000-00000000000a", "5", "6"),
              100);

    // Letter case in the UUID does not matter when setting or getting; a minor with no entry reads
    // as 100.
    scanner->setPowerLevelForBeaconWithUUIDMajorMinor(-12, "aaaa0000-0000-0000-0000-00000000000A",
                                                      5, 7);
    EXPECT_EQ(scanner->getPowerLevelForBeaconWithUUIDMajorMinor(kThirdPartyUuid, "5", "7"), -12);
    EXPECT_EQ(scanner->getPowerLevelForBeaconWithUUIDMajorMinor(kThirdPartyUuid, "5", "8"), 100);

    // Of two entries of one beacon (letter case aside) the first is the one learnt and read; a new
    // list is looked up anew.
    scanner->setThirdPartyBeacons(
        {{"aaaa0000-0000-0000-0000-00000000000a", 5, 6, 100}, {kThirdPartyUuid, 5, 6, -3}});
    scanner->setPowerLevelForBeaconWithUUIDMajorMinor(-20, kThirdPartyUuid, 5, 6);
    EXPECT_EQ(scanner->thirdPartyBeacons()[0].txPower, -20);
    EXPECT_EQ(scanner->thirdPartyBeacons()[1].txPower, -3);
    // The -12 set on the old list does not carry over once setThirdPartyBeacons replaces it.
    EXPECT_EQ(scanner->getPowerLevelForBeaconWithUUIDMajorMinor(kThirdPartyUuid, "5", "7"), 100);
}

TEST_F(ParseTest, LookupHelpersForAccessPointsAndQBleEntries) {
    // A lookup finds the entry whose MAC, without its dashes, contains the given digits; a query
    // holding a dash, or no query at all, finds nothing.
    scanner->setKztMacList({{"aa-bb-cc-dd-ee-ff", "uuid-1"}, {"11-22-33-44-55-66", "uuid-2"}});
    EXPECT_EQ(scanner->getUUIDForKZTWithMac(std::string("ccddee")), "uuid-1");
    EXPECT_EQ(scanner->getUUIDForKZTWithMac(std::string("445566")), "uuid-2");
    EXPECT_FALSE(scanner->getUUIDForKZTWithMac(std::string("cc-dd")));
    EXPECT_FALSE(scanner->getUUIDForKZTWithMac(std::nullopt));

    // Each entry maps a UUID to majors and their minors; major 1 has no minor 3, so the second
    // lookup finds nothing.
    scanner->setQBleList({{"U1", {{1, {1, 2}}}}, {"U2", {{2, {3}}}}});
    EXPECT_EQ(scanner->getUUIDForBeaconGivenMajorAndMinor(2, 3), "U2");
    EXPECT_FALSE(scanner->getUUIDForBeaconGivenMajorAndMinor(1, 3));
}

TEST_F(ParseTest, AdvertisementsArriveThroughTheScanOnTheScanQueue) {
    scanner->start();
    // Runs the work queued by start() before anything is sent.
    runtime.runUntilIdle();
    adapter->transmit({"p", std::nullopt},
                      manufacturer("1801beac 2f234454cf6d4a0fadf2f4911ba9ffa6 0001 0102 c5 00"),
                      -70);
    EXPECT_TRUE(scanner->allBeaconInformation().empty());  // not before the scan queue runs
    runtime.runUntilIdle();
    EXPECT_EQ(scanner->allBeaconInformation().size(), 1u);

    // An Eddystone-only scan does not deliver the AltBeacon.
    scanner->enableWakeupMode(true);
    // After the clock moves on, the scan in place takes only Eddystone, so only q's payload is
    // added; allBeaconInformation still holds the first AltBeacon, which leaves the Eddystone
    // second.
    runtime.advance(1.5);
    adapter->transmit({"p", std::nullopt},
                      manufacturer("1801beac 2f234454cf6d4a0fadf2f4911ba9ffa6 0001 0102 c5 00"),
                      -70);
    adapter->transmit({"q", std::nullopt},
                      service(0xFEAA, "00ec 123456789abcdef01234 341201000000 0000"), -70);
    runtime.runUntilIdle();
    auto sightings = scanner->allBeaconInformation();
    ASSERT_EQ(sightings.size(), 2u);
    EXPECT_EQ(sightings[1].type, "Eddystone");
}

}  // namespace
}  // namespace vesk::sensing
