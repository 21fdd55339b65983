/*
 * Checks two things: ranging a single beacon against a position, and the asynchronous proximity
 * computation built on that ranging. Ranging takes the straight-line distance in metres and
 * derives an RSSI from free-space path loss at 2437 MHz and the beacon's power. It then classes
 * the distance against a threshold t = 2^(power/6) metres. The computation holds a beacon list and
 * runs on the runtime's queue after startProximityWithLocation. It reports each ranged beacon,
 * then all of them, to the delegate, and beaconProximity keeps the latest results; tests run the
 * queue with runUntilIdle, so delegate calls arrive only then.
 */
#include "sdk/sensing/proximity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/runtime/virtual_runtime.h"

namespace vesk::sensing {
namespace {

using nlohmann::json;
using services::Point2D;

// The power key is written only when a value is given, so std::nullopt yields a beacon without it,
// which is then ranged as 0 dBm.
json beacon(double x, double y, std::optional<int> power) {
    json b = {{"x_m", x}, {"y_m", y}, {"name", "vb"}};
    if (power) b["power"] = *power;
    return b;
}

TEST(ProximityRange, ClassesByDistanceAgainstTwoToThePowerOverSix) {
    struct Case {
        int power;
        double distance;  // along x from the beacon at the origin
        const char* proximity;
    };
    // With power 0, t = 1 m: below t Immediate, below 2t Near, below 6t Far, else Remote.
    const Case cases[] = {{0, 0.5, "Immediate"}, {0, 1.0, "Near"},   {0, 1.5, "Near"},
                          {0, 2.0, "Far"},       {0, 5.0, "Far"},    {0, 6.0, "Remote"},
                          {6, 1.5, "Immediate"}, {6, 3.0, "Near"},   {-6, 0.4, "Immediate"},
                          {-6, 2.9, "Far"},      {-6, 3.0, "Remote"}};
    for (const auto& c : cases) {
        auto range = VSKProximity::rangeBeaconWithCurrentLocation(beacon(0, 0, c.power),
                                                                  Point2D{c.distance, 0});
        ASSERT_TRUE(range);
        EXPECT_EQ(range->proximity, c.proximity) << c.power << " dBm at " << c.distance << " m";
        // The beacon sits at the origin, so the reported distance must equal the x offset,
        // compared as float.
        EXPECT_FLOAT_EQ(range->distance, static_cast<float>(c.distance));
    }
}

// 7.737... is 20 log10 of 2.437 GHz, and 92.45 is the free-space constant for kilometres and
// gigahertz. So the loss is 20 log10(d in km) + 100.187..., and rssi is power minus that loss.
TEST(ProximityRange, FreeSpacePathLossAt2437MHz) {
    // 1 km: 20 log10(1) = 0, so rssi = P − (7.737110583694485 + 92.45).
    auto far = VSKProximity::rangeBeaconWithCurrentLocation(beacon(3, 4, 0), Point2D{603, 804});
    ASSERT_TRUE(far);
    EXPECT_FLOAT_EQ(far->distance, 1000.0f);
    EXPECT_FLOAT_EQ(far->rssi, static_cast<float>(-100.187110583694485));
    EXPECT_EQ(far->proximity, "Remote");

    // 10 m with 4 dBm: 4 − (20 log10(0.01) + 100.1871...) = 4 + 40 − 100.1871...
    auto near = VSKProximity::rangeBeaconWithCurrentLocation(beacon(0, 0, 4), Point2D{0, -10});
    ASSERT_TRUE(near);
    // The result is −56.187..., 44 dB above the 1 km case: 40 dB from the shorter distance and 4
    // dB from the power.
    EXPECT_FLOAT_EQ(near->rssi, static_cast<float>(44.0 - 100.187110583694485));

    // Without "power" the beacon is ranged with 0 dBm.
    auto unpowered =
        VSKProximity::rangeBeaconWithCurrentLocation(beacon(0, 0, std::nullopt), Point2D{1000, 0});
    ASSERT_TRUE(unpowered);
    // The same 1000 m distance with an implied 0 dBm must give the same RSSI as the 0 dBm beacon
    // above.
    EXPECT_FLOAT_EQ(unpowered->rssi, far->rssi);
}

// At zero distance log10(0) would be −infinity, so the loss is taken at 0.1 m = 0.0001 km instead.
// That gives 20 log10 = −80 and rssi = −(−80 + 100.187...) = −20.187..., while the reported
// distance stays 0.
TEST(ProximityRange, AtTheBeaconItselfTheLossIsTakenAtOneTenthOfAMetre) {
    auto range = VSKProximity::rangeBeaconWithCurrentLocation(beacon(2, 2, 0), Point2D{2, 2});
    ASSERT_TRUE(range);
    EXPECT_TRUE(std::isfinite(range->rssi));
    EXPECT_FLOAT_EQ(range->rssi,
                    static_cast<float>(-(20.0 * std::log10(0.0001) + 100.187110583694485)));
    EXPECT_EQ(range->distance, 0.0f);
    EXPECT_EQ(range->proximity, "Immediate");
}

TEST(ProximityRange, APositionThatIsNotFiniteIsNotRanged) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN or infinite coordinates yield no result. The last case below overflows instead: 1e308
    // minus −1e308 exceeds the largest double and becomes infinity.
    EXPECT_FALSE(VSKProximity::rangeBeaconWithCurrentLocation(beacon(1, 1, 0), Point2D{nan, 0}));
    EXPECT_FALSE(VSKProximity::rangeBeaconWithCurrentLocation(beacon(1, 1, 0), Point2D{0, inf}));
    EXPECT_FALSE(VSKProximity::rangeBeaconWithCurrentLocation(beacon(1, 1, 0), Point2D{-inf, 0}));
    // Positions whose distance is too large to be a number.
    EXPECT_FALSE(
        VSKProximity::rangeBeaconWithCurrentLocation(beacon(1e308, 0, 0), Point2D{-1e308, 0}));
}

// Both x_m and y_m are required. Any of these yields no result: a string that does not parse as a
// number, a missing key, or a beacon that is not an object, such as an empty array.
TEST(ProximityRange, ABeaconWithoutANumericPositionIsNotRanged) {
    // A number written as text is read like a number.
    EXPECT_TRUE(
        VSKProximity::rangeBeaconWithCurrentLocation({{"x_m", "1.5"}, {"y_m", 0}}, Point2D{}));
    EXPECT_FALSE(VSKProximity::rangeBeaconWithCurrentLocation({{"y_m", 1.0}}, Point2D{}));
    EXPECT_FALSE(VSKProximity::rangeBeaconWithCurrentLocation({{"x_m", 1.0}}, Point2D{}));
    EXPECT_FALSE(
        VSKProximity::rangeBeaconWithCurrentLocation({{"x_m", "east"}, {"y_m", 1.0}}, Point2D{}));
    EXPECT_FALSE(VSKProximity::rangeBeaconWithCurrentLocation(json::array(), Point2D{}));
}

// Stores the arguments of every delegate operation in call order, so tests can check order and
// count.
class RecordingProximityDelegate : public VSKProximityDelegate {
public:
    // implementedProximityDelegateOps is instantiated with this type so that the base knows which
    // operations this subclass overrides.
    RecordingProximityDelegate()
        : VSKProximityDelegate(implementedProximityDelegateOps<RecordingProximityDelegate>()) {}
    void didUpdatedBeacons(const json& beacons) override { updated.push_back(beacons); }
    void didDiscoverBeaconProximityInformationForLocation(const VSKProximityResult& result,
                                                          Point2D location) override {
        each.push_back(result);
        eachLocation.push_back(location);
    }
    void didDiscoverBeaconsProximityInformationForLocation(
        const std::vector<VSKProximityResult>& results, Point2D location) override {
        all.emplace_back(results, location);
    }
    std::vector<json> updated;
    std::vector<VSKProximityResult> each;
    std::vector<Point2D> eachLocation;
    std::vector<std::pair<std::vector<VSKProximityResult>, Point2D>> all;
};

// Implements only the end-of-computation report.
class SummaryOnlyDelegate : public VSKProximityDelegate {
public:
    SummaryOnlyDelegate()
        : VSKProximityDelegate(implementedProximityDelegateOps<SummaryOnlyDelegate>()) {}
    void didDiscoverBeaconsProximityInformationForLocation(const std::vector<VSKProximityResult>&,
                                                           Point2D) override {
        ++summaries;
    }
    int summaries = 0;
};

// Beacon 0 is 1 m away at 0 dBm (t = 1, so Near). Beacon 2 is 10 m away at 6 dBm (t = 2, and 10 <
// 12, so Far). The middle entry lacks x_m and is skipped, and each result still carries its own
// beacon's detail.
TEST(Proximity, AComputationReportsEachPositionedBeaconInOrderThenAll) {
    platform::VirtualRuntime runtime;
    auto proximity = VSKProximity::initWithBeacons(std::nullopt, runtime);
    // No list was given, so beacons() holds no value at all rather than an empty array.
    EXPECT_FALSE(proximity->beacons());
    auto delegate = std::make_shared<RecordingProximityDelegate>();
    proximity->setDelegate(delegate);

    const json list =
        json::array({beacon(1, 0, 0), {{"y_m", 3.0}, {"name", "no x"}}, beacon(0, 10, 6)});
    // updateBeacons stores the list and reports it to the delegate immediately, before any
    // computation runs.
    proximity->updateBeacons(list);
    ASSERT_EQ(delegate->updated.size(), 1u);
    EXPECT_EQ(delegate->updated[0], list);
    EXPECT_EQ(proximity->beacons(), list);

    proximity->startProximityWithLocation({0, 0});
    EXPECT_TRUE(delegate->each.empty());  // asynchronous
    // Running the queue delivers the per-beacon reports in list order, then one summary with all
    // results.
    runtime.runUntilIdle();

    ASSERT_EQ(delegate->each.size(), 2u);  // the beacon without "x_m" is left out
    EXPECT_EQ(delegate->each[0].beaconDetail, list[0]);
    EXPECT_EQ(delegate->each[0].proximity, "Near");
    EXPECT_EQ(delegate->each[1].beaconDetail, list[2]);
    EXPECT_EQ(delegate->each[1].beaconLocation.y, 10.0);
    EXPECT_EQ(delegate->each[1].proximity, "Far");
    ASSERT_EQ(delegate->all.size(), 1u);
    EXPECT_EQ(delegate->all[0].first.size(), 2u);
    EXPECT_EQ(proximity->beaconProximity().size(), 2u);

    // toJson writes both positions as {x, y} objects and copies the beacon detail as it was given.
    const json j = delegate->each[1].toJson();
    EXPECT_EQ(j["beaconDetail"]["name"], "vb");
    EXPECT_EQ(j["beaconLocation"], (json{{"x", 0.0}, {"y", 10.0}}));
    EXPECT_EQ(j["currentLocation"], (json{{"x", 0.0}, {"y", 0.0}}));
    EXPECT_EQ(j["proximity"], "Far");
    EXPECT_FLOAT_EQ(j["distance"].get<float>(), 10.0f);
    EXPECT_TRUE(j["rssi"].is_number());
}

// Both computations are queued before either runs, and each keeps the position it was started
// with. The first therefore ranges 0.5 m (Immediate) and the second 10 m, which is at least 6t
// with t = 1, so Remote.
TEST(Proximity, ComputationsStartedTogetherEachKeepTheirOwnPositionAndResults) {
    platform::VirtualRuntime runtime;
    auto proximity = VSKProximity::initWithBeacons(json::array({beacon(0, 0, 0)}), runtime);
    auto delegate = std::make_shared<RecordingProximityDelegate>();
    proximity->setDelegate(delegate);
    proximity->startProximityWithLocation({0.5, 0});
    proximity->startProximityWithLocation({10, 0});
    runtime.runUntilIdle();
    ASSERT_EQ(delegate->all.size(), 2u);
    EXPECT_EQ(delegate->all[0].second.x, 0.5);
    EXPECT_EQ(delegate->all[0].first.at(0).proximity, "Immediate");
    EXPECT_EQ(delegate->all[1].second.x, 10.0);
    EXPECT_EQ(delegate->all[1].first.at(0).proximity, "Remote");
    // The latest results are those of the computation started last.
    ASSERT_EQ(proximity->beaconProximity().size(), 1u);
    EXPECT_EQ(proximity->beaconProximity()[0].proximity, "Remote");
}

// A delegate that overrides only the summary gets exactly that one call per computation; the
// per-beacon and list-update operations are not called on it.
TEST(Proximity, OnlyTheOperationsTheDelegateImplementsAreCalled) {
    platform::VirtualRuntime runtime;
    auto proximity = VSKProximity::initWithBeacons(json::array(), runtime);
    auto delegate = std::make_shared<SummaryOnlyDelegate>();
    proximity->setDelegate(delegate);
    proximity->updateBeacons(json::array({beacon(0, 0, 0)}));
    proximity->startProximityWithLocation({1, 1});
    runtime.runUntilIdle();
    EXPECT_EQ(delegate->summaries, 1);

    // A list that is not an array becomes an empty one; the delegate is held weakly.
    proximity->updateBeacons(json{{"x_m", 1}});
    EXPECT_EQ(proximity->beacons(), json::array());
    // Once this last strong reference is reset, the computation below has no delegate to report
    // to. The emptied list also leaves it with no results to store.
    delegate.reset();
    proximity->startProximityWithLocation({1, 1});
    runtime.runUntilIdle();
    EXPECT_TRUE(proximity->beaconProximity().empty());
}

}  // namespace
}  // namespace vesk::sensing
