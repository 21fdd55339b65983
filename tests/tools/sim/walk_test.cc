/*
 * Plans walks through the office sample and checks them against the site's geometry, then drives
 * the SDK's sensor sampler and location manager through a simulated platform. The Walk tests check
 * that a seed fixes the walk, that the true course stays on the path graph at the chosen speed,
 * and that floor changes use the stairs or the lift. DrivenWalk wires delegates that record
 * timestamped pressure, motion, location and heading samples. Its one test compares those
 * recordings with the walk's own truth after the runtime has been advanced past the walk's end.
 */
#include "tools/sim/walk.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/runtime/virtual_runtime.h"
#include "sdk/sensing/location_manager.h"
#include "sdk/sensing/sensor_manager.h"

namespace vesk::sim {
namespace {

namespace motion = platform::motion;
namespace loc = platform::location;

const std::filesystem::path kWalkSite = std::filesystem::path(VESK_SIM_SITES_DIR) / "office.json";

// Loaded once, on first call, and shared by every test in the file.
const SiteFile& office() {
    static const SiteFile site = SiteFile::load(kWalkSite).value();
    return site;
}

// Gives the id of the first floor with that level, or an empty string when no floor has it.
std::string mapOfLevel(int level) {
    for (const auto& floor : office().floors())
        if (floor.level == level) return floor.mapId;
    return {};
}

// Smallest angle between two headings in degrees: 350 and 10 give d = 340, reported as 20.
double angleBetween(double a, double b) {
    double d = std::fmod(std::abs(a - b), 360.0);
    return d > 180.0 ? 360.0 - d : d;
}

// Distance from p to the nearest edge of the map's path graph.
double offPath(const Floor& floor, const Point& p) {
    // Stays at 1e9 when the floor has no edges.
    double best = 1e9;
    for (const auto& [a, b] : floor.paths.edges) {
        Point u = floor.paths.nodes.at(a), v = floor.paths.nodes.at(b);
        double dx = v.x - u.x, dy = v.y - u.y;
        // Projects p onto the edge and clamps to [0, 1] so the nearest point stays on the segment:
        // for u = (0, 0), v = (10, 0) and p = (15, 3), f is 1.5, clamped to 1, giving a distance
        // of about 5.83.
        double f =
            std::clamp(((p.x - u.x) * dx + (p.y - u.y) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
        best = std::min(best, std::hypot(u.x + f * dx - p.x, u.y + f * dy - p.y));
    }
    return best;
}

TEST(Walk, SameSeedSameWalkOtherSeedAnother) {
    auto plan = [](std::uint32_t seed) {
        WalkOptions options;
        options.seed = seed;
        options.legs = 8;
        return Walk::plan(office(), options).value();
    };
    // Two walks from seed 11 must agree at every sampled instant; seed 12 must differ, judged by
    // total duration alone.
    auto a = plan(11), b = plan(11), c = plan(12);
    ASSERT_GT(a->duration(), 30.0);
    EXPECT_EQ(a->duration(), b->duration());
    // The 7.3 s step samples instants that fall at varying points of the walk's legs.
    for (double t = 0.0; t < a->duration(); t += 7.3) {
        EXPECT_EQ(a->at(t).position, b->at(t).position) << t;
        EXPECT_EQ(a->motionAt(t).userAcceleration.z, b->motionAt(t).userAcceleration.z) << t;
        EXPECT_EQ(a->fixAt(t).coordinate, b->fixAt(t).coordinate) << t;
    }
    EXPECT_NE(a->duration(), c->duration());
}

// The start and end nodes fix the expected positions: west-office at (8, 10) on level 0 and
// east-office at (52, 30) on level 1, 3.6 m up.
TEST(Walk, TrueCourseFollowsThePathsAndChangesFloorByTheStairs) {
    WalkOptions options;
    options.start = Waypoint{mapOfLevel(0), "west-office"};
    options.waypoints = {{mapOfLevel(1), "east-office"}};
    // Pauses are disabled so the speed check and the end state are predictable.
    options.pauseChance = 0.0;
    auto walk = Walk::plan(office(), options).value();

    auto start = walk->at(0.0), end = walk->at(walk->duration());
    EXPECT_EQ(start.mapId, mapOfLevel(0));
    EXPECT_EQ(start.position, (Point{8.0, 10.0}));
    EXPECT_EQ(end.mapId, mapOfLevel(1));
    EXPECT_EQ(end.level, 1);
    EXPECT_EQ(end.position, (Point{52.0, 30.0}));
    EXPECT_NEAR(end.altitude, 3.6, 1e-9);
    EXPECT_FALSE(end.walking);

    bool climbed = false;
    for (double t = 0.0; t < walk->duration(); t += 0.25) {
        auto p = walk->at(t);
        climbed = climbed || p.changingFloor;
        // Positions on the stairs belong to neither floor's path graph, so they are not checked
        // against it.
        if (p.changingFloor) continue;
        EXPECT_LT(offPath(*office().floor(p.mapId), p.position), 1e-6) << t;
        // Walking speed between two close instants on the same segment.
        auto q = walk->at(t + 0.01);
        // Speed is measured only when both instants are walking on the same map, which excludes
        // pauses and floor changes.
        if (p.walking && q.walking && q.mapId == p.mapId) {
            EXPECT_NEAR(std::hypot(q.position.x - p.position.x, q.position.y - p.position.y) / 0.01,
                        options.speed, 0.05)
                << t;
        }
    }
    EXPECT_TRUE(climbed);
}

// Both ends are at east-office, where the lift is the nearer connector, so the lift is taken.
TEST(Walk, TheLiftIsTakenWhenItIsNearerAndTakesNoSteps) {
    WalkOptions options;
    options.start = Waypoint{mapOfLevel(0), "east-office"};
    options.waypoints = {{mapOfLevel(1), "east-office"}};
    options.pauseChance = 0.0;
    auto walk = Walk::plan(office(), options).value();
    double ride = 0.0;
    // Summing 0.05 s steps that are changing floor estimates the ride's length.
    for (double t = 0.0; t < walk->duration(); t += 0.05) {
        auto p = walk->at(t);
        if (!p.changingFloor) continue;
        ride += 0.05;
        EXPECT_FALSE(p.walking) << t;
        EXPECT_EQ(p.position, (Point{56.0, 8.0})) << t;  // the lift's node on both floors
    }
    // A single floor at 6 s per floor gives about 6 s.
    EXPECT_NEAR(ride, 6.0, 0.1);  // seconds per floor of the lift
}

// The SDK's sampler and location wrapper, fed by the walk through the simulated platform.
class DrivenWalk : public ::testing::Test {
protected:
    // Records each altimeter reading and motion report with the runtime's time; clock must be set
    // before the sampler starts.
    class Samples : public sensing::VeskSensorManagerDelegate {
    public:
        Samples()
            : VeskSensorManagerDelegate(sensing::implementedSensorManagerDelegateOps<Samples>()) {}
        void managerDidUpdateAltimeter(sensing::VeskSensorManager&,
                                       const sensing::PressureSample& s) override {
            pressure.emplace_back(clock->now(), s.pressure);
        }
        void managerDetectedDeviceMotion(sensing::VeskSensorManager&, bool moving) override {
            motions.emplace_back(clock->now(), moving);
        }
        const platform::Clock* clock = nullptr;
        std::vector<std::pair<double, double>> pressure;
        std::vector<std::pair<double, bool>> motions;
    };
    // Collects every location batch in arrival order.
    class Fixes : public sensing::VeskLocationManagerDelegate {
    public:
        Fixes()
            : VeskLocationManagerDelegate(sensing::implementedLocationManagerDelegateOps<Fixes>()) {
        }
        void managerDidUpdateLocations(sensing::VeskLocationManager&,
                                       const std::vector<loc::Location>& batch) override {
            fixes.insert(fixes.end(), batch.begin(), batch.end());
        }
        std::vector<loc::Location> fixes;
    };
    // Receives headings through the common delegate bus, not from the location manager's delegate
    // directly.
    class Headings : public services::VeskCommonDelegateProtocol {
    public:
        Headings()
            : VeskCommonDelegateProtocol(services::implementedCommonDelegateOps<Headings>()) {}
        void managerDidUpdateHeading(services::VeskCommonDelegateManager&,
                                     const services::VeskHeadingSample& h) override {
            headings.push_back(h);
        }
        std::vector<services::VeskHeadingSample> headings;
    };
};

TEST_F(DrivenWalk, TwoFloorWalkShowsItsFloorChangeInPressureAndItsTurnsInHeading) {
    platform::VirtualRuntime runtime;
    auto sensors = motion::SimulatedMotionSensors::create(runtime);
    auto location =
        loc::SimulatedLocationService::create(loc::AuthorizationStatus::AuthorizedWhenInUse);
    auto adapter = platform::bluetooth::SimulatedAdapter::create();
    platform::sim::SimulatedRadio radio(runtime, adapter, 3);

    auto bus = std::make_shared<services::VeskCommonDelegateManager>();
    auto headings = std::make_shared<Headings>();
    bus->addDelegate(headings);
    auto samples = std::make_shared<Samples>();
    samples->clock = &runtime.clock();
    auto sampler = sensing::VeskSensorManager::create(runtime, sensors->factory());
    sampler->setDelegate(samples);
    auto fixes = std::make_shared<Fixes>();
    auto wrapper = sensing::VeskLocationManager::create(runtime, location->factory());
    wrapper->setDelegate(fixes);
    // The location manager publishes headings onto this bus, where Headings records them.
    wrapper->setVeskCommonDelegateManagerInstance(bus);

    WalkOptions options;
    options.seed = 5;
    options.start = Waypoint{mapOfLevel(0), "west-office"};
    options.waypoints = {
        {mapOfLevel(0), "n-45"}, {mapOfLevel(1), "s-30"}, {mapOfLevel(1), "east-office"}};
    options.pauseChance = 0.0;
    auto walk = Walk::plan(office(), options).value();
    sampler->start();
    wrapper->start();
    // Hands the walk's truth to the runtime, the radio, the motion sensors and the location
    // service, so advancing the runtime produces samples.
    walk->drive(runtime, &radio, sensors, location);
    // All recorded timestamps are taken relative to this instant to line them up with walk times.
    const double start = runtime.clock().now();
    // Running 6 s past the walk's end lets the motion check see the phone at rest.
    runtime.advance(walk->duration() + 6.0);

    // Altimeter: two plateaus, a floor (about 0.4 hPa) apart, the change while on the stairs.
    auto mean = [&](double from, double to) {
        double sum = 0.0;
        int n = 0;
        for (auto [time, p] : samples->pressure)
            if (time - start >= from && time - start < to) sum += p, ++n;
        return n ? sum / n : std::nan("");
    };
    // Finds the first and last instants spent changing floor, at 0.1 s resolution.
    double climbStart = -1.0, climbEnd = -1.0;
    for (double t = 0.0; t < walk->duration(); t += 0.1) {
        if (walk->at(t).changingFloor && climbStart < 0) climbStart = t;
        if (walk->at(t).changingFloor) climbEnd = t;
    }
    // The climb must start after 5 s so the lower plateau has samples to average.
    ASSERT_GT(climbStart, 5.0);
    // The upper plateau starts 1 s after the climb ends, leaving time for the reading to settle.
    double below = mean(0.0, climbStart), above = mean(climbEnd + 1.0, walk->duration() + 6.0);
    EXPECT_NEAR(below - above, 0.42, 0.1);  // hPa: pressure falls going up
    for (auto [time, p] : samples->pressure) {
        double t = time - start;
        if (t < climbStart) {
            EXPECT_NEAR(p, below, 0.1) << t;
        }
        if (t > climbEnd + 1.0) {
            EXPECT_NEAR(p, above, 0.1) << t;
        }
    }

    // Heading: within the compass noise of the truth, and showing the walk's turns.
    ASSERT_GT(headings->headings.size(), 100u);
    // A turn counts when the heading moves more than 60 degrees from the reference; readings
    // within 20 degrees move the reference along, and those in between leave it. For example, a
    // reference of 90 and a reading of 170 differ by 80, counting one turn.
    int turns = 0;
    double previous = headings->headings.front().trueHeading;
    for (const auto& h : headings->headings) {
        double t = h.timestamp - start;
        EXPECT_LT(angleBetween(h.trueHeading, walk->at(t).heading), 15.0) << t;
        if (angleBetween(h.trueHeading, previous) > 60.0)
            ++turns, previous = h.trueHeading;
        else if (angleBetween(h.trueHeading, previous) < 20.0)
            previous = h.trueHeading;
    }
    EXPECT_GE(turns, 3);

    // Motion: moving while walking, at rest once the walk is over.
    int walkingSamples = 0, movingWhileWalking = 0;
    for (auto [time, moving] : samples->motions) {
        double t = time - start;
        if (t > walk->duration() + 1.0) {
            EXPECT_FALSE(moving) << t;
        }
        // The bool adds 1 for each moving sample.
        if (walk->at(t).walking) ++walkingSamples, movingWhileWalking += moving;
    }
    // More than nine in ten samples taken while walking must report motion.
    EXPECT_GT(movingWhileWalking, walkingSamples * 9 / 10);

    // OS location: about one coarse fix a second, near the truth.
    EXPECT_NEAR(static_cast<double>(fixes->fixes.size()), walk->duration() + 6.0, 2.0);
    for (const auto& fix : fixes->fixes) {
        auto truth = walk->at(fix.timestamp - start);
        const Floor& floor = *office().floor(truth.mapId);
        const auto& c = *floor.corners;
        // Latitude and longitude are interpolated linearly between the map's corners by the true
        // position's fraction of height and width.
        double lat =
            c.latTopLeft + truth.position.y / floor.heightM * (c.latBottomRight - c.latTopLeft);
        double lng =
            c.lngTopLeft + truth.position.x / floor.widthM * (c.lngBottomRight - c.lngTopLeft);
        // Degrees become metres at 111320 m per degree, with east scaled by the cosine of
        // latitude.
        double north = (fix.coordinate.latitude - lat) * 111320.0;
        double east =
            (fix.coordinate.longitude - lng) * 111320.0 * std::cos(lat * 3.14159265 / 180.0);
        EXPECT_EQ(fix.horizontalAccuracy, options.fixAccuracy);
        // Each fix must lie within twice its stated accuracy of the truth.
        EXPECT_LT(std::hypot(north, east), 2.0 * options.fixAccuracy) << fix.timestamp - start;
    }

    // The radio listens where the phone is.
    auto heard = radio.listener();
    // The walk's position at the runtime's current time, after the walk has ended.
    auto end = walk->now();
    EXPECT_EQ(heard.floor, 1);
    EXPECT_EQ(heard.x, end.position.x);
    EXPECT_EQ(heard.y, end.position.y);

    // Stops the walk before the SDK components so no further samples are fed in.
    walk->stop();
    sampler->stop();
    wrapper->stop();
}

}  // namespace
}  // namespace vesk::sim
