// The merge rules of the organisation's beacon lists and the UUID normalisation.
#include "sdk/central/site_data/beacon_lists.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "sdk/central/site_data/uuid_text.h"
#include "sdk/services/logging/console_logger.h"

namespace vesk::central {
namespace {

using nlohmann::json;
using sensing::ThirdPartyBeacon;

constexpr const char* kUuid = "4F8B2D1E-93A6-4C7E-B5D0-1A2B3C4D5E6F";
constexpr const char* kLower = "4f8b2d1e-93a6-4c7e-b5d0-1a2b3c4d5e6f";

// Bundles the three outputs that checkIfBeaconDetailsExists fills in place, so each test can merge
// several device lists into the same state and copy the whole state to compare before and after.
struct Lists {
    QBLEList qble;
    MacDictionary macs;
    ThirdPartyBeacons thirdParty;
    void merge(const json& deviceList) {
        checkIfBeaconDetailsExists(deviceList, macs, qble, thirdParty);
    }
};

// Every record gets the upper-case kUuid. The major and minors are json so that tests can pass
// text, null or mixed arrays as well as numbers.
json device(const std::string& type, json major, json minors, const std::string& id = "dev") {
    return {{"id", id}, {"type", type}, {"uuid", kUuid}, {"major", major}, {"minors", minors}};
}

TEST(BeaconLists, TwoSitesSharingAUuidAndMajorJoinTheirMinorsNewestFirst) {
    Lists lists;
    lists.merge(json::array({device("beacon", 1, {1, 2})}));
    lists.merge(json::array({device("beacon", 1, {3})}));
    ASSERT_EQ(lists.qble.count(kLower), 1u);
    // The newer list's minors come first and the older ones it lacks follow: [3] joined with [1,
    // 2] gives [3, 1, 2], keyed by the lower-case UUID.
    EXPECT_EQ(lists.qble[kLower].at(1), json({3, 1, 2}));
}

TEST(BeaconLists, TheSameListTwiceChangesNothingAndAddsNoThirdPartyDuplicates) {
    Lists lists;
    const json site = json::array({device("ble", 5, {1, 2}, "tag")});
    lists.merge(site);
    const Lists once = lists;
    lists.merge(site);
    EXPECT_EQ(lists.qble, once.qble);
    EXPECT_EQ(lists.thirdParty, once.thirdParty);
    // A second merge of the same list must not append the two third-party entries again; their
    // UUID keeps the text as the record gave it.
    EXPECT_EQ(lists.thirdParty, (ThirdPartyBeacons{{kUuid, 5, 1, 100}, {kUuid, 5, 2, 100}}));
}

TEST(BeaconLists, ABleRecordKeepsEveryMinorButFeedsOnlyNumbersToTheThirdPartyList) {
    Lists lists;
    lists.merge(json::array({device("ble", "7", {"1", "one", 2})}));
    // The major "7" is stored under 7, and all three minors are kept as given. Only "1" and 2
    // reach the third-party list as 1 and 2; "one" is dropped there and in the scanner's form.
    EXPECT_EQ(lists.qble[kLower].at(7), json({"1", "one", 2}));
    EXPECT_EQ(lists.thirdParty, (ThirdPartyBeacons{{kUuid, 7, 1, 100}, {kUuid, 7, 2, 100}}));
    // The scanner's form holds the integers only.
    EXPECT_EQ(scannerQBLEList(lists.qble).at(kLower).at(7), (std::vector<std::int32_t>{1, 2}));
}

TEST(BeaconLists, AccessPointsAndTagsNameTheirIdsOtherTypesOnlyTheirUuid) {
    Lists lists;
    lists.merge(json::array({device("ap", 11, {1}, "c4-7f-51-a0-00-01"),
                             device("ibeacon", 12, {1}, "c4-7f-51-c0-00-01")}));
    // Only the "ap" record's id is mapped to its lower-case UUID. Both majors still land under the
    // shared UUID, and neither type adds third-party entries.
    EXPECT_EQ(lists.macs, (MacDictionary{{"c4-7f-51-a0-00-01", kLower}}));
    EXPECT_EQ(lists.qble[kLower].size(), 2u);
    EXPECT_TRUE(lists.thirdParty.empty());
}

TEST(BeaconLists, UnusableRecordsAreSkippedAndTheRestMerged) {
    std::vector<std::string> console;
    // The sink captures console by reference, so it is reset below before console goes out of
    // scope.
    services::VSKLogger::setSink([&](std::string_view line) { console.emplace_back(line); });
    Lists lists;
    lists.merge(json::array({nullptr,
                             42,
                             {{"uuid", nullptr}},
                             {{"uuid", 7}},
                             {{"uuid", ""}, {"major", 1}, {"minors", {1}}},
                             {{"type", "ap"}},
                             {{"uuid", "AA"}, {"major", 1}},  // no minors: an empty entry
                             {{"uuid", "BB"}, {"major", nullptr}, {"minors", {1}}},
                             device("beacon", 3, {4})}));
    services::VSKLogger::setSink({});
    // The three keys are "aa", "bb" and kLower. A record without minors, or with a null major,
    // still creates its UUID key with an empty entry.
    EXPECT_EQ(lists.qble.size(), 3u);
    EXPECT_TRUE(lists.qble.at("aa").empty());
    EXPECT_TRUE(lists.qble.at("bb").empty());
    EXPECT_EQ(lists.qble.at(kLower).at(3), json({4}));
    // Four warnings come from the nine records, in record order; the other unusable records are
    // skipped without a line.
    EXPECT_EQ(console, (std::vector<std::string>{"WARN: = UUID is null from REST API",
                                                 "WARN: = UUID is not a string from REST API",
                                                 "WARN: = UUID is empty from REST API",
                                                 "WARN: = UUID is not a string from REST API"}));
    // A reply that is not a list merges nothing.
    lists.merge(json{{"status", 404}, {"detail", "Not found."}});
    EXPECT_EQ(lists.qble.size(), 3u);
}

// The merge as its rules state it, one record after the other: a record's {major: minors} entry
// is joined to its UUID's majors with the entry first and the minors it lacks appended after, and
// an entry equal to the UUID's majors changes nothing. Whole numbers only as majors.
void mergeRecordByRecord(const json& deviceList, QBLEList& qble) {
    for (const auto& record : deviceList) {
        // at() throws if "uuid" is missing. The generated records always carry one.
        std::string lower = record.at("uuid").get<std::string>();
        // Keys are lower-cased, so kUuid and kLower land on the same entry.
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        MajorMinors entry;
        // A record without a minors array still creates its UUID key, with an empty entry.
        if (record.contains("major") && record.contains("minors") &&
            record.at("minors").is_array()) {
            entry[record.at("major").get<std::int64_t>()] = record.at("minors");
        }
        auto old = qble.find(lower);
        if (old == qble.end()) {
            qble[lower] = entry;
            continue;
        }
        // An entry equal to the stored majors is left as it is, so the order of its minors is
        // kept.
        if (old->second == entry) continue;
        MajorMinors result = entry;
        for (const auto& [major, minors] : old->second) {
            auto it = result.find(major);
            if (it == result.end()) {
                result[major] = minors;
                continue;
            }
            for (const auto& minor : minors) {
                // json equality compares numbers by value, so 1 and 1.0 count as one minor while
                // the text "1" is a different one. Example: stored {0: [1, 2]} merged with entry
                // {0: [2, 3]} gives [2, 3, 1].
                if (std::find(it->second.begin(), it->second.end(), minor) == it->second.end()) {
                    it->second.push_back(minor);
                }
            }
        }
        old->second = result;
    }
}

TEST(BeaconLists, MergingAWholeListGivesWhatMergingRecordByRecordGives) {
    // Records share UUIDs (in either letter case) and majors, repeat minors within and across
    // lists, and write the same minor as 1 and 1.0 or as the text "1".
    std::mt19937 random(20240611);
    // The seed is fixed, so a failure repeats with the same lists.
    const auto pick = [&random](int n) { return static_cast<int>(random() % n); };
    const json minorForms[] = {1, 1.0, "1", 2, 2.0, 3, "x", 4, 5};
    Lists lists;
    QBLEList expected;
    for (int list = 0; list < 40; ++list) {
        json deviceList = json::array();
        for (int record = 0, records = pick(6); record < records; ++record) {
            json minors = json::array();
            for (int i = 0, count = pick(5); i < count; ++i) minors.push_back(minorForms[pick(9)]);
            json entry = {{"type", "beacon"},
                          {"uuid", pick(2) ? kUuid : kLower},
                          {"major", pick(3)},
                          {"minors", minors}};
            // One record in eight loses its minors, which exercises the empty-entry case.
            if (pick(8) == 0) entry.erase("minors");
            deviceList.push_back(entry);
        }
        SCOPED_TRACE(deviceList.dump());
        lists.merge(deviceList);
        mergeRecordByRecord(deviceList, expected);
        // ASSERT stops at the first diverging list, because every later list builds on the state
        // left by this one.
        ASSERT_EQ(lists.qble, expected);
    }
}

TEST(BeaconLists, ThirdPartyEntriesAreListedOnceWhateverTheUuidsLetterCase) {
    Lists lists;
    lists.merge(json::array({device("ble", 5, {1, 2, 1})}));
    json lowerCase = device("ble", 5, {2, 3});
    lowerCase["uuid"] = kLower;
    lists.merge(json::array({lowerCase}));
    EXPECT_EQ(lists.thirdParty,
              (ThirdPartyBeacons{{kUuid, 5, 1, 100}, {kUuid, 5, 2, 100}, {kLower, 5, 3, 100}}));
    EXPECT_EQ(lists.thirdParty.size(), 3u);
}

TEST(BeaconLists, UnionOfMajorMinorEntries) {
    const MajorMinors first{{1, json{3}}, {2, json{9}}};
    const MajorMinors second{{1, json{1, 3}}, {4, json{5}}};
    EXPECT_EQ(combineMajorMinorList1AndMajorMinorList2(first, second),
              (MajorMinors{{1, json{3, 1}}, {2, json{9}}, {4, json{5}}}));
}

TEST(BeaconLists, UuidForms) {
    struct Case {
        const char* text;
        bool isUuid;
    };
    for (const Case& c :
         {Case{kUuid, true}, Case{kLower, true}, Case{"4f8b2d1e93a64c7eb5d01a2b3c4d5e6f", false},
          Case{"4f8b2d1e-93a6-4c7e-b5d0-1a2b3c4d5e6g", false},
          Case{"4f8b2d1e-93a64-c7e-b5d0-1a2b3c4d5e6f", false}, Case{"", false}}) {
        // Only the hyphenated 8-4-4-4-12 hex form passes, in either letter case. Bare hex, a
        // non-hex digit, moved hyphens and the empty text all fail.
        EXPECT_EQ(isUUID(c.text), c.isUuid) << c.text;
    }
}

TEST(BeaconLists, ConvertToUuidRegroupsOnlyWhatIsNotAUuid) {
    const auto caller = services::LogCaller::named("VSKCentralManager");
    // 32 bare hex digits are regrouped into the hyphenated upper-case form, a UUID stays as it is,
    // and text that is neither passes through unchanged.
    EXPECT_EQ(convertToUUID({kUuid, "4f8b2d1e93a64c7eb5d01a2b3c4d5e6f", "short"}, caller),
              (std::vector<std::string>{kUuid, kUuid, "short"}));
}

TEST(BeaconLists, TheAppSeesOneEntryPerUuidWithItsMajorsAsTexts) {
    const QBLEList qble{{"a", {{1, json{2, "3"}}}}, {"b", {}}};
    // Each UUID becomes a one-key object, in map order, with majors turned into text keys and
    // minors kept as given; a UUID without majors maps to {}.
    EXPECT_EQ(beaconListForApp(qble), json::parse(R"([{"a": {"1": [2, "3"]}}, {"b": {}}])"));
}

}  // namespace
}  // namespace vesk::central
