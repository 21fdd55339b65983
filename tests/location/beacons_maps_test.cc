// Beacon map, beams of a request and the current-map choice.
#include <gtest/gtest.h>

#include "location/loclib/beacons/beacon_map.h"
#include "location/loclib/maps/map_history.h"
#include "location/loclib/messages.h"

namespace vesk::loclib {
namespace {

using beacons::BeaconIndex;
using beacons::BeaconMap;
using json::BeaconT;

// Builds a device record as the device list carries it. An empty minors vector stands for a device
// listed without minors.
json::DevicesT device(const std::string& id, const std::string& uuid, std::int64_t major,
                      json::List<std::int64_t> minors, const std::string& mapId) {
    json::DevicesT d;
    d.id = id;
    d.uuid = uuid;
    d.major = major;
    d.minors = std::move(minors);
    d.map_id = mapId;
    return d;
}

// Builds one heard beacon. With rssis left unset, RSSI counts as the beacon's only sample. A
// non-empty rssis list supplies the samples instead, and RSSI is then ignored, as SortBeams below
// shows.
BeaconT reading(const std::string& uuid, std::int64_t major, std::int64_t minor, std::int64_t rssi,
                json::List<std::int64_t> rssis = std::nullopt) {
    BeaconT b;
    b.UUID = uuid;
    b.Major = major;
    b.Minor = minor;
    b.RSSI = rssi;
    b.RSSIs = std::move(rssis);
    return b;
}

TEST(BeaconMap, StoresOneKeyPerMinorAndLastDeviceWins) {
    BeaconMap m;
    EXPECT_TRUE(m.Store({device("d1", "U", 1, std::vector<std::int64_t>{1, 2, 3}, "mapA"),
                         device("d0", "U", 1, std::vector<std::int64_t>{}, "mapZ")}));
    EXPECT_TRUE(m.Store({device("d2", "U", 1, std::vector<std::int64_t>{2}, "mapB")}));
    // Four keys in all: minors 1 and 3 of d1, minor 2 now of d2, and -100 for d0. The second Store
    // adds to the map and replaces only the key it repeats; it does not clear the map.
    EXPECT_EQ(m.MapId.size(), 4u);
    EXPECT_EQ(m.MapId.at({"U", 1, 1}), "mapA");
    EXPECT_EQ(m.MapId.at({"U", 1, 3}), "mapA");
    EXPECT_EQ(m.Device.at({"U", 1, 3}).id, "d1");
    EXPECT_EQ(m.MapId.at({"U", 1, 2}), "mapB");
    EXPECT_EQ(m.Device.at({"U", 1, 2}).id, "d2");
    EXPECT_EQ(m.MapId.at({"U", 1, -100}), "mapZ");  // no minors listed

    // Only a beacon reported with minor -100 matches the device without minors.
    std::vector<BeaconT> heard = {reading("U", 1, 0, -60)};
    // Minor 0 is not the -100 key under which d0 was stored, so no map is found and the answer is
    // the empty string.
    EXPECT_EQ(beacons::LoudestMapId(m, heard), "");
    heard = {reading("U", 1, -100, -60)};
    EXPECT_EQ(beacons::LoudestMapId(m, heard), "mapZ");
    // UUIDs are compared with their letter case.
    heard = {reading("u", 1, 1, -60)};
    EXPECT_EQ(beacons::LoudestMapId(m, heard), "");
}

// The map is written as one list entry per key, each with UUID, Major, Minor, MapId and the full
// Device record.
TEST(BeaconMap, JsonFormRoundTrip) {
    BeaconMap m;
    m.Store({device("d1", "U", 1, std::vector<std::int64_t>{1, 2}, "mapA")});
    m.MapId[{"V", 9, 9}] = "orphan";  // a map-id entry without a device record
    const std::string text = json::encode(m);
    // rfind with position 0 can only match at the very start. This checks that the text begins
    // with the entry of key (U,1,1).
    EXPECT_EQ(
        text.rfind(R"([{"UUID":"U","Major":1,"Minor":1,"MapId":"mapA","Device":{"type":"",)", 0),
        0u)
        << text;
    BeaconMap back;
    ASSERT_EQ(json::decode(text, back), json::DecodeStatus::Ok);
    EXPECT_EQ(back.MapId, m.MapId);
    // Decoding gives every map-id entry a device record. The orphan key comes back with an empty
    // device, three devices in all.
    EXPECT_EQ(back.Device.size(), 3u);
    EXPECT_EQ(back.Device.at({"V", 9, 9}).id, "");
    // Re-encoding gives the same text, so the orphan was already written with an empty device.
    EXPECT_EQ(json::encode(back), text);
}

TEST(SortBeams, MergesReadingsSortsListAndBeams) {
    std::vector<BeaconT> list = {
        reading("B", 1, 1, -90),
        reading("A", 2, 1, -70, std::vector<std::int64_t>{}),  // RSSI counts as one sample
        reading("A", 1, 5, 0, std::vector<std::int64_t>{-50, -61}),
        reading("B", 1, 1, 0, std::vector<std::int64_t>{-80, -70}),  // same beacon again
        reading("A", 1, 2, -65),
    };
    // SortBeams sorts the list it is given in place, and it merges readings of the same UUID,
    // major and minor into one beam.
    const auto beams = beacons::SortBeams(list);
    // The list is sorted by UUID, major, minor.
    std::vector<std::tuple<std::string, std::int64_t, std::int64_t>> order;
    for (const BeaconT& b : list) order.emplace_back(b.UUID, b.Major, b.Minor);
    EXPECT_EQ(order,
              (decltype(order){{"A", 1, 2}, {"A", 1, 5}, {"A", 2, 1}, {"B", 1, 1}, {"B", 1, 1}}));

    // The five readings give four beams because the two B,1,1 readings merge. Beams come loudest
    // mean first: -55.5, -65, -70, -80.
    ASSERT_EQ(beams.size(), 4u);
    EXPECT_EQ(beams[0].Uuid, "A");
    EXPECT_EQ(beams[0].Minor, 5);
    EXPECT_EQ(beams[0].RssiNum, 2);
    EXPECT_EQ(beams[0].RssiMean, -55.5f);
    EXPECT_EQ(beams[1].Minor, 2);
    EXPECT_EQ(beams[2].Major, 2);
    EXPECT_EQ(beams[2].RssiNum, 1);
    EXPECT_EQ(beams[2].RssiMean, -70.0f);
    EXPECT_EQ(beams[3].Uuid, "B");
    // The B beam holds -90 from the unset list plus -80 and -70, so three samples with a mean of
    // (-90 - 80 - 70) / 3 = -80.
    EXPECT_EQ(beams[3].RssiNum, 3);
    EXPECT_EQ(beams[3].RssiMean, -80.0f);
    // Nothing sets Azimuth or BtOmni, so they keep their zero and false values.
    EXPECT_EQ(beams[3].Azimuth, 0);
    EXPECT_FALSE(beams[3].BtOmni);
}

TEST(SortBeams, MeanIsSummedInSinglePrecision) {
    std::vector<std::int64_t> samples = {-71, -72, -74};
    std::vector<BeaconT> list = {reading("A", 1, 1, 0, samples)};
    const auto beams = beacons::SortBeams(list);
    // The expected value is built with float additions and a float division, and EXPECT_EQ
    // compares exactly.
    const float expected = (-71.0f + -72.0f + -74.0f) / 3.0f;
    EXPECT_EQ(beams[0].RssiMean, expected);
}

TEST(LoudestMapId, SkipsUnknownStrongestBeam) {
    BeaconMap m;
    m.Store({device("d", "K", 1, std::vector<std::int64_t>{1}, "known")});
    // X is the strongest beam but has no key in the map, so it is passed over for K at -80. With
    // nothing heard, the answer is empty.
    std::vector<BeaconT> heard = {reading("X", 1, 1, -40), reading("K", 1, 1, -80)};
    EXPECT_EQ(beacons::LoudestMapId(m, heard), "known");
    std::vector<BeaconT> none;
    EXPECT_EQ(beacons::LoudestMapId(m, none), "");
}

TEST(ChooseName, HysteresisCases) {
    struct Case {
        std::vector<std::string> ids;
        std::int64_t hysteresis;
        std::string chosen;
        std::int64_t count;
    };
    // These cases show the rules. The count is the largest number of times any one id occurs. The
    // chosen id is the one occurring most, and a tie goes to the id that reached that count first.
    // That holds unless the newest ids end in a run at least hysteresis long; that run's id then
    // wins. An empty id is chosen like any other.
    const Case cases[] = {
        {{"A", "A", "B", "B", "B"}, 3, "B", 3},
        {{"A", "A", "A", "B", "B"}, 3, "A", 3},
        // A run of exactly the hysteresis switches even while another id leads by count.
        {{"A", "A", "A", "A", "B", "B", "B"}, 3, "B", 4},
        {{"A", "A", "B"}, 1, "B", 2},
        {{"A", "B", "A", "B"}, 3, "A", 2},
        {{"A", "A", "", "", ""}, 3, "", 3},
        {{"A", "B", "B"}, 0, "B", 2},
        {{}, 3, "", 0},
        {{}, 0, "", 0},
    };
    for (const Case& c : cases) {
        const auto [chosen, count] = maps::ChooseName(c.ids, c.hysteresis);
        EXPECT_EQ(chosen, c.chosen) << ::testing::PrintToString(c.ids);
        EXPECT_EQ(count, c.count) << ::testing::PrintToString(c.ids);
    }
}

TEST(BestMap, TrimsOnlyWhileActive) {
    maps::TsMap h;
    for (int i = 0; i < 25; ++i) h.Ids.push_back("m" + std::to_string(i));
    maps::BestMap(h);
    EXPECT_EQ(h.Ids.size(), 25u);  // configuration not set yet: no trimming
    h.Config = config::MapTransitionConfig{true, 20, 3};
    maps::BestMap(h);
    ASSERT_EQ(h.Ids.size(), 20u);
    // The 25 ids are trimmed to the newest 20, so m0 to m4 are dropped.
    EXPECT_EQ(h.Ids.front(), "m5");
    h.Ids.push_back("m25");  // the 21st id pushes the oldest out
    maps::BestMap(h);
    ASSERT_EQ(h.Ids.size(), 20u);
    EXPECT_EQ(h.Ids.front(), "m6");
    // A limit of zero empties the history, and the choice becomes the empty string.
    h.Config.TS_MAX_NAMES = 0;
    EXPECT_EQ(maps::BestMap(h), "");
    EXPECT_TRUE(h.Ids.empty());

    // Whatever the configuration, inactive or asking for more, the history stays bounded.
    for (const auto config : {config::MapTransitionConfig{false, 20, 3},
                              config::MapTransitionConfig{true, INT64_MAX, 3}}) {
        h = maps::TsMap{};
        h.Config = config;
        // Ids are pushed one at a time with BestMap after each. The front ending at m10 shows that
        // the ten oldest were dropped, both with the inactive configuration and with the INT64_MAX
        // limit.
        for (std::size_t i = 0; i < maps::kMaxMapHistoryIds + 10; ++i) {
            h.Ids.push_back("m" + std::to_string(i));
            maps::BestMap(h);
        }
        ASSERT_EQ(h.Ids.size(), maps::kMaxMapHistoryIds);
        EXPECT_EQ(h.Ids.front(), "m10");
    }
}

TEST(CurrentMap, FollowsTheLoudestMapWithHysteresis) {
    BeaconMap m;
    m.Store({device("a", "U", 1, std::vector<std::int64_t>{1}, "A"),
             device("b", "U", 1, std::vector<std::int64_t>{2}, "B")});
    maps::TsMap h;
    // Makes minor loudMinor heard at -50 and the other at -90. Minor 2 is listed first so that the
    // sort becomes visible.
    const auto tick = [&](std::int64_t loudMinor) {
        std::vector<BeaconT> heard = {reading("U", 1, 2, loudMinor == 2 ? -50 : -90),
                                      reading("U", 1, 1, loudMinor == 1 ? -50 : -90)};
        std::string chosen = maps::CurrentMap(h, m, heard);
        EXPECT_EQ(heard.front().Minor, 1);  // the request's list ends up sorted
        return chosen;
    };
    EXPECT_EQ(tick(1), "A");  // zero configuration: the newest loudest map itself
    h.Config = config::MapTransitionConfig{true, 20, 3};
    // The history still holds the first tick's A. This tick leaves A and B at one each, and A
    // stays because it got there first.
    EXPECT_EQ(tick(2), "A");
    EXPECT_EQ(tick(2), "B");  // B leads two to one
    EXPECT_EQ(tick(1), "B");  // two each: B reached two first
    EXPECT_EQ(tick(1), "A");  // A reaches three first
    // The history records each tick's loudest map (minors 1, 2, 2, 1, 1), not the map that was
    // chosen.
    EXPECT_EQ(h.Ids, (std::vector<std::string>{"A", "B", "B", "A", "A"}));
}

}  // namespace
}  // namespace vesk::loclib
