/*
 * Checks VeskBeaconAnalytics::getBeaconAnalytics, which folds beam records into the count of RSSI
 * readings (beacons), the count of records (beams), their ratio and the mean RSSI rounded to two
 * decimals, and checks the JSON form of that result.
 */
#include "sdk/sensing/beacon_analytics.h"

#include <gtest/gtest.h>

namespace vesk::sensing {
namespace {

// Only rssis is set; every other field keeps its default.
BeamRecord record(std::vector<std::int32_t> rssis) {
    BeamRecord beam;
    beam.rssis = std::move(rssis);
    return beam;
}

// First case: three readings over two records give 3 / 2 = 1.5 per beam and a mean of -191 / 3 =
// -63.666..., reported as -63.67; an empty list gives zeros rather than a division by zero.
TEST(BeaconAnalytics, CountsAndRoundedMeans) {
    struct Case {
        std::vector<BeamRecord> records;
        std::int64_t beacons, beams;
        double perBeam, mean;
    } cases[] = {
        {{record({-60, -61}), record({-70})}, 3, 2, 1.5, -63.67},
        {{}, 0, 0, 0.0, 0.0},
        {{record({})}, 0, 1, 0.0, 0.0},
        // -9 / 8 = -1.125: halves round away from zero.
        {{record({-1, -1, -1, -1, -1, -1, -1, -2})}, 8, 1, 8.0, -1.13},
        {{record({-50}), record({-50}), record({-50})}, 3, 3, 1.0, -50.0},
        {{record({-40, -40}), record({-40, -41, -42}), record({-40})}, 6, 3, 2.0, -40.5},
    };
    for (const auto& c : cases) {
        auto result = VeskBeaconAnalytics::getBeaconAnalytics(c.records);
        EXPECT_EQ(result.beacons, c.beacons);
        EXPECT_EQ(result.beams, c.beams);
        EXPECT_DOUBLE_EQ(result.beaconsPerBeam, c.perBeam);
        EXPECT_DOUBLE_EQ(result.aveRSSI, c.mean);
    }
    // toJson uses capitalised keys and carries the rounded mean unchanged.
    auto analytics =
        VeskBeaconAnalytics::getBeaconAnalytics({record({-60, -61}), record({-70})}).toJson();
    EXPECT_EQ(analytics,
              (nlohmann::json{
                  {"Beacons", 3}, {"Beams", 2}, {"BeaconsPerBeam", 1.5}, {"AveRSSI", -63.67}}));
}

}  // namespace
}  // namespace vesk::sensing
