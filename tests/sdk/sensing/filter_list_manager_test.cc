/*
 * Tests how VeskFilterListManager turns a cloud list of beacon items into a filter hash map from a
 * scan key to "uuid:major:minor", a set of those keys and a QBLE list grouping minors by UUID and
 * major. Organisation beacons ("ap" and "ble") get one Eddystone-UID key per minor, built from the
 * organisation namespace and byte-swapped major and minor; third-party iBeacon and Eddystone-UID
 * items map their own identity to one organisation minor. Lookups turn a seen beacon back into an
 * OrgBeaconIdentity or log why not. A change of organisation empties the map and keys but leaves
 * the QBLE list.
 */
#include "sdk/sensing/filter_list_manager.h"

#include <gtest/gtest.h>

#include "tests/sdk/sensing/scanner_harness.h"

namespace vesk::sensing {
namespace {

using nlohmann::json;
using testing::LogCapture;

// Upper case on purpose: keys and map values come out lower case, while the QBLE list keeps the
// UUID as given.
constexpr const char* kTableApUuid = "12345678-9ABC-DEF0-1234-56789ABCDEF0";

json apItem(const char* type, const char* uuid, int major, std::vector<int> minors) {
    return {{"type", type}, {"uuid", uuid}, {"major", major}, {"minors", minors}};
}

// Worked key for minor 1: namespace "123456789abcdef01234" (first 20 hex digits of the UUID),
// major 4660 = 0x1234 swapped to "3412", minor 1 as "0100", then "0000" to fill the 12-digit
// instance.
TEST(FilterListManager, AccessPointItemGivesOneEddystoneKeyPerMinor) {
    VeskFilterListManager table;
    table.procuredBeaconResponseAndOrgID(json::array({apItem("ap", kTableApUuid, 4660, {1, 2})}),
                                         "org");

    std::unordered_map<std::string, std::string> expected{
        {"123456789abcdef01234"
         "3412"
         "0100"
         "0000",
         "12345678-9abc-def0-1234-56789abcdef0:4660:1"},
        {"123456789abcdef01234"
         "3412"
         "0200"
         "0000",
         "12345678-9abc-def0-1234-56789abcdef0:4660:2"},
    };
    EXPECT_EQ(table.filterHashMap(), expected);
    EXPECT_EQ(table.filterHashKey().size(), 2u);
    services::VeskQBLEList qble{{kTableApUuid, {{4660, {1, 2}}}}};
    EXPECT_EQ(table.listOfQBLEs(), qble);

    // An upper-case namespace still finds the lower-case key; instance "3412" "0200" "0000" gives
    // minor 2.
    auto identity = table.getParametersForEddystoneUID("123456789ABCDEF01234", "341202000000");
    EXPECT_EQ(identity, (OrgBeaconIdentity{"12345678-9abc-def0-1234-56789abcdef0", "4660", "2"}));
    EXPECT_EQ(table.getParametersForBeacon({{"type", "eddystone-uid"},
                                            {"namespace", "123456789abcdef01234"},
                                            {"instance", "341201000000"}}),
              (OrgBeaconIdentity{"12345678-9abc-def0-1234-56789abcdef0", "4660", "1"}));
}

TEST(FilterListManager, QBleListMergesMinorsAsAnOrderedUnion) {
    VeskFilterListManager table;
    // No response yet: the list is an empty optional, not an empty map.
    EXPECT_FALSE(table.listOfQBLEs());
    // "ap" and "ble" items share one QBLE entry: minors {1, 2} and {2, 3} for the same UUID and
    // major give {1, 2, 3} in first-seen order, while major 7 stays separate.
    table.procuredBeaconResponseAndOrgID(
        json::array({apItem("ap", kTableApUuid, 4660, {1, 2}),
                     apItem("ble", kTableApUuid, 4660, {2, 3}), apItem("ble", kTableApUuid, 7, {9}),
                     apItem("ap", "ABCDEF00-0000-0000-0000-000000000000", 1, {1})}),
        "org");
    services::VeskQBLEList qble{{kTableApUuid, {{4660, {1, 2, 3}}, {7, {9}}}},
                                {"ABCDEF00-0000-0000-0000-000000000000", {{1, {1}}}}};
    EXPECT_EQ(table.listOfQBLEs(), qble);

    // A later list joins what is listed, also in a later call; a list set from outside is what
    // the next one joins (nothing of the one it replaced).
    table.procuredBeaconResponseAndOrgID(json::array({apItem("ap", kTableApUuid, 4660, {3, 4, 4})}),
                                         "org");
    EXPECT_EQ(table.listOfQBLEs()->at(kTableApUuid).at(4660),
              (std::vector<std::int32_t>{1, 2, 3, 4}));
    table.setListOfQBLEs(services::VeskQBLEList{{kTableApUuid, {{4660, {5}}}}});
    table.procuredBeaconResponseAndOrgID(json::array({apItem("ap", kTableApUuid, 4660, {1, 5})}),
                                         "org");
    EXPECT_EQ(table.listOfQBLEs()->at(kTableApUuid).at(4660), (std::vector<std::int32_t>{5, 1}));
    // With the list cleared, the next response starts a new one holding only its own minors.
    table.setListOfQBLEs(std::nullopt);
    table.procuredBeaconResponseAndOrgID(json::array({apItem("ap", kTableApUuid, 4660, {2})}),
                                         "org");
    EXPECT_EQ(table.listOfQBLEs(), (services::VeskQBLEList{{kTableApUuid, {{4660, {2}}}}}));
}

TEST(FilterListManager, ThirdPartyItemsAndSkippedItems) {
    LogCapture logs;
    VeskFilterListManager table;
    // Only the first two items are stored; the others are skipped for two third-party minors, an
    // unhandled type, a 22-character UUID, a missing minor, a major given as text, a missing type
    // and an element that is not an object.
    json items = json::array({
        {{"type", "ibeacon"},
         {"ibeacon_uuid", "B9407F30-F5F8-466E-AFF9-25556B57FE6D"},
         {"ibeacon_major", 100},
         {"ibeacon_minor", 200},
         {"uuid", "AAAA0000-0000-0000-0000-00000000000A"},
         {"major", 5},
         {"minors", json::array({6})}},
        {{"type", "eddystone-uid"},
         {"eddystone_namespace", "EDD1EDD1EDD1EDD1EDD1"},
         {"eddystone_instance", "000000000001"},
         {"uuid", "AAAA0000-0000-0000-0000-00000000000A"},
         {"major", 5},
         {"minors", json::array({7})}},
        // Two minors for a third party beacon: an error, nothing stored.
        {{"type", "ibeacon"},
         {"ibeacon_uuid", "b9407f30-f5f8-466e-aff9-25556b57fe6d"},
         {"ibeacon_major", 1},
         {"ibeacon_minor", 1},
         {"uuid", "AAAA0000-0000-0000-0000-00000000000A"},
         {"major", 5},
         {"minors", json::array({5, 6})}},
        {{"type", "eddystone-url"},
         {"uuid", kTableApUuid},
         {"major", 1},
         {"minors", json::array({1})}},
        {{"type", "ap"},
         {"uuid", "12345678-9ABC-DEF0-123"},
         {"major", 1},
         {"minors", json::array({1})}},                                             // 22 characters
        {{"type", "ibeacon"}, {"ibeacon_uuid", "b9407f30"}, {"ibeacon_major", 1}},  // no minor
        {{"type", "ap"},
         {"uuid", kTableApUuid},
         {"major", "1"},
         {"minors", json::array({1})}},  // major not a number
        {{"uuid", kTableApUuid}},        // no type
        "not an item",
    });
    table.procuredBeaconResponseAndOrgID(items, "org");

    // An iBeacon key is "uuid:major:minor" in lower case; an Eddystone key is namespace followed
    // by instance, also in lower case.
    std::unordered_map<std::string, std::string> expected{
        {"b9407f30-f5f8-466e-aff9-25556b57fe6d:100:200",
         "aaaa0000-0000-0000-0000-00000000000a:5:6"},
        {"edd1edd1edd1edd1edd1000000000001", "aaaa0000-0000-0000-0000-00000000000a:5:7"},
    };
    EXPECT_EQ(table.filterHashMap(), expected);
    // Third-party items add nothing to the QBLE list, and no organisation item survived.
    EXPECT_FALSE(table.listOfQBLEs());
    EXPECT_EQ(logs.count(log::Level::Error,
                         "For a third party beacon, minor array count is incorrectly equal to 2"),
              1);

    EXPECT_EQ(table.getParametersForIBeacon("B9407F30-f5f8-466e-aff9-25556b57fe6d", 100, 200),
              (OrgBeaconIdentity{"aaaa0000-0000-0000-0000-00000000000a", "5", "6"}));
    EXPECT_EQ(table.getParametersForBeacon({{"type", "ibeacon"},
                                            {"uuid", "b9407f30-f5f8-466e-aff9-25556b57fe6d"},
                                            {"major", 100},
                                            {"minor", 200}}),
              (OrgBeaconIdentity{"aaaa0000-0000-0000-0000-00000000000a", "5", "6"}));
}

TEST(FilterListManager, NumbersOutsideThe32BitRangeNameNoBeacon) {
    // Such numbers once wrapped (4294967396 read as 100) or were converted with undefined
    // behaviour (1e10); they are now skipped like missing values.
    VeskFilterListManager table;
    const char* thirdParty = "b9407f30-f5f8-466e-aff9-25556b57fe6d";
    json items = json::array({
        {{"type", "ap"}, {"uuid", kTableApUuid}, {"major", 1e10}, {"minors", {1}}},
        {{"type", "ap"},
         {"uuid", kTableApUuid},
         {"major", 4660},
         {"minors", {4294967297LL, 1e10, -3e9, 2.9, -1}}},
        {{"type", "ibeacon"},
         {"ibeacon_uuid", thirdParty},
         {"ibeacon_major", 4294967396LL},
         {"ibeacon_minor", 200},
         {"uuid", kTableApUuid},
         {"major", 5},
         {"minors", {6}}},
    });
    table.procuredBeaconResponseAndOrgID(items, "org");
    // Of the minors only 2.9, read as 2, and −1 remain; the item with major 1e10 is dropped whole.
    // −1 gives key "ffff", its low 16 bits.
    services::VeskQBLEList qble{{kTableApUuid, {{4660, {2, -1}}}}};
    EXPECT_EQ(table.listOfQBLEs(), qble);
    EXPECT_EQ(table.filterHashKey(),
              (std::unordered_set<std::string>{"123456789abcdef01234341202000000",
                                               "123456789abcdef01234"
                                               "3412"
                                               "ffff"
                                               "0000"}));

    table.procuredBeaconResponseAndOrgID(json::array({{{"type", "ibeacon"},
                                                       {"ibeacon_uuid", thirdParty},
                                                       {"ibeacon_major", 100},
                                                       {"ibeacon_minor", 200},
                                                       {"uuid", kTableApUuid},
                                                       {"major", 5},
                                                       {"minors", {6}}}}),
                                         "org");
    const auto lookup = [&](const json& major) {
        return table.getParametersForBeacon(
            {{"type", "ibeacon"}, {"uuid", thirdParty}, {"major", major}, {"minor", 200}});
    };
    EXPECT_TRUE(lookup(100));
    // An out-of-range major in a lookup matches nothing; it does not fall back to the stored major
    // 100.
    EXPECT_FALSE(lookup(4294967396LL));
    EXPECT_FALSE(lookup(1e300));
}

TEST(FilterListManager, OrganisationChangeEmptiesTheTableButKeepsTheQBleList) {
    VeskFilterListManager table;
    table.procuredBeaconResponseAndOrgID(json::array({apItem("ap", kTableApUuid, 1, {1})}),
                                         "Org-A");
    // Organisation ids are compared without case, so "org-a" keeps the table and the second item
    // is added to it.
    table.procuredBeaconResponseAndOrgID(json::array({apItem("ap", kTableApUuid, 2, {2})}),
                                         "org-a");
    EXPECT_EQ(table.filterHashMap().size(), 2u);

    // A different organisation empties map and keys even with an empty list, yet the QBLE list
    // keeps both majors.
    table.procuredBeaconResponseAndOrgID(json::array(), "org-b");
    EXPECT_TRUE(table.filterHashMap().empty());
    EXPECT_TRUE(table.filterHashKey().empty());
    EXPECT_EQ(table.currentOrgID(), "org-b");
    services::VeskQBLEList qble{{kTableApUuid, {{1, {1}}, {2, {2}}}}};
    EXPECT_EQ(table.listOfQBLEs(), qble);

    // A missing organisation id always counts as a change.
    table.procuredBeaconResponseAndOrgID(json::array({apItem("ap", kTableApUuid, 3, {3})}),
                                         std::nullopt);
    // The first call stores major 3; the second, again without an id, counts as a change and
    // empties it.
    table.procuredBeaconResponseAndOrgID(json::array(), std::nullopt);
    EXPECT_TRUE(table.filterHashMap().empty());
}

TEST(FilterListManager, LookupAnswersAndTheirLogEntries) {
    VeskFilterListManager table;
    table.procuredBeaconResponseAndOrgID(json::array({apItem("ap", kTableApUuid, 1, {1})}), "org");
    struct Case {
        json beacon;
        log::Level level;
        std::string entry;  // empty: no entry expected
    } cases[] = {
        {json(), log::Level::Error, ""},
        {{{"uuid", "x"}}, log::Level::Error, ""},
        {{{"type", "ap"}}, log::Level::Error, ""},
        {{{"type", "ble"}}, log::Level::Error, ""},
        {{{"type", "eddystone-url"}}, log::Level::Error, ""},
        {{{"type", "ibeacon"}, {"major", 1}},
         log::Level::Error,
         "Beacon does not have the parameters required for"},
        {{{"type", "eddystone-uid"}, {"namespace", "ab"}},
         log::Level::Error,
         "Beacon does not have the parameters required for"},
        {{{"type", "altbeacon"}}, log::Level::Error, "The type altbeacon is wrong for"},
        {{{"type", "ibeacon"},
          {"uuid", "b9407f30-f5f8-466e-aff9-25556b57fe6d"},
          {"major", 1},
          {"minor", 1}},
         log::Level::Debug,
         "Filtering out this beacon"},
        // Text that is not valid UTF-8 still gives its entry rather than an exception.
        {{{"type", "ibeacon"}, {"uuid", "\xff\xfe"}, {"major", 1}, {"minor", 1}},
         log::Level::Debug,
         "Filtering out this beacon"},
        {{{"type", "alt\xff"}}, log::Level::Error, "is wrong for"},
    };
    for (const auto& c : cases) {
        LogCapture logs;
        // The replace handler keeps the label from throwing on the invalid UTF-8 cases.
        std::string shown = c.beacon.dump(-1, ' ', false, json::error_handler_t::replace);
        EXPECT_FALSE(table.getParametersForBeacon(c.beacon)) << shown;
        if (c.entry.empty()) {
            EXPECT_TRUE(logs.lines().empty()) << shown;
        } else {
            EXPECT_EQ(logs.count(c.level, c.entry), 1) << shown;
        }
    }

    LogCapture logs;
    // A stored value with too few colon-separated parts fails the lookup with an error entry
    // naming that value.
    table.setFilterHashMap({{"k", "a:b"}});
    table.setFilterHashKey({"k"});
    EXPECT_FALSE(table.getParametersForBeacon(
        {{"type", "eddystone-uid"}, {"namespace", "k"}, {"instance", ""}}));
    EXPECT_EQ(
        logs.count(log::Level::Error, "Filter table doesn't have hash in the right format a:b"), 1);
}

TEST(FilterListManager, NamespaceAndAvailabilityChecks) {
    VeskFilterListManager table;
    const std::string org = "12345678-9abc-def0-1234-aaaaaaaaaaaa";
    // With no table yet, availability is false.
    EXPECT_FALSE(table.checkFilterForBeaconAvailabilityForNamespaceAndInstanceForOrgID(
        "123456789abcdef01234", "341201000000", org));
    table.procuredBeaconResponseAndOrgID(json::array({apItem("ap", kTableApUuid, 4660, {1})}), org);

    // Namespace checks compare case-sensitively with the namespace of the given organisation id;
    // an id too short for 20 hex digits matches nothing.
    EXPECT_TRUE(table.checkBeaconNamespaceWithOrgID("123456789abcdef01234", org));
    EXPECT_FALSE(table.checkBeaconNamespaceWithOrgID("123456789ABCDEF01234", org));
    EXPECT_FALSE(table.checkBeaconNamespaceWithOrgID("123456789abcdef01234", "12345678-9abc"));
    // The key is found even when a different organisation id is passed.
    EXPECT_TRUE(table.checkFilterForBeaconAvailabilityForNamespaceAndInstanceForOrgID(
        "123456789abcdef01234", "341201000000", "other"));
    EXPECT_FALSE(table.checkFilterForBeaconAvailabilityForNamespaceAndInstanceForOrgID(
        "123456789ABCDEF01234", "341201000000", org));
}

TEST(FilterListManager, LittleEndianHexOfSixteenBitValues) {
    // With the swap, the low byte comes first (7 gives "0700"); without it the digits keep their
    // order. organisationNamespace drops dashes, lower-cases and keeps 20 digits.
    EXPECT_EQ(VeskFilterListManager::integerToHexStringWithValueAndByteSwap(0x1234, true), "3412");
    EXPECT_EQ(VeskFilterListManager::integerToHexStringWithValueAndByteSwap(7, true), "0700");
    EXPECT_EQ(VeskFilterListManager::integerToHexStringWithValueAndByteSwap(0xabcd, false), "abcd");
    EXPECT_EQ(VeskFilterListManager::organisationNamespace("12345678-9ABC-DEF0-1234-56789ABCDEF0"),
              "123456789abcdef01234");
}

}  // namespace
}  // namespace vesk::sensing
