#include <gtest/gtest.h>

#include <cmath>

#include "platform/location/simulated_location_manager.h"
#include "platform/motion/simulated_motion.h"
#include "platform/runtime/virtual_runtime.h"
#include "sdk/sensing/dead_reckoning_manager.h"
#include "sdk/sensing/location_manager.h"
#include "sdk/sensing/sensor_manager.h"
#include "tools/sim/walk.h"

namespace vesk::sensing {
namespace {

namespace motion = platform::motion;
namespace loc = platform::location;

const sim::SiteFile& office() {
    static const sim::SiteFile site =
        sim::SiteFile::load(std::filesystem::path(VESK_SIM_SITES_DIR) / "office.json").value();
    return site;
}

class Positions : public services::VeskCommonDelegateProtocol {
public:
    explicit Positions(platform::Clock& clock)
        : VeskCommonDelegateProtocol(services::implementedCommonDelegateOps<Positions>()),
          clock_(clock) {}
    void managerDidUpdateDeadReckoningLocationWithXAndY(services::VeskCommonDelegateManager&,
                                                        double x, double y) override {
        posts.push_back({clock_.now(), {x, y}});
    }
    struct Post {
        double time;
        services::Point2D position;
    };
    std::vector<Post> posts;

private:
    platform::Clock& clock_;
};

double degrees(double dx, double dy) { return std::atan2(dy, dx) * 180.0 / 3.14159265358979323846; }

double angleBetween(double a, double b) {
    double d = std::fmod(std::abs(a - b), 360.0);
    return d > 180.0 ? 360.0 - d : d;
}

// The phone walks round a block of offices (four 15 m legs: east, north, east, south) at 1 m/s,
// with the motion sampler and the OS-location wrapper posting its accelerations and compass
// headings on the bus, and the dead reckoning started one second in with the true start and
// direction.
//
// The tolerance. The dead reckoning cannot follow the walk closely, by its own rules:
// - distance: a window of 60 samples moves the phone only when it has at least as many moving
//   samples as the window before. A steady walk gives about 53 ± 3 moving samples a window, so
//   about every other window stops the phone, and the manager covers roughly half of each leg; we
//   ask for a quarter to all of it (a step is 1 m a tick, the walk's own speed);
// - direction: a turn is taken at the first compass sample more than 30° from the heading of the
//   last turn, and rounded to 15°; the walk turns over 0.8 s with a compass sample every 0.2 s, so
//   a turn can be taken part way and the rest of it, under 30°, is then never taken. Turns that
//   cross north are taken earliest (the difference is not taken round the circle), leaving a leg
//   up to two 15° steps off; with 3° of compass noise we ask for 35° (seeds 1 to 150 all pass).
// The positions posted are means of the last three, so they lag one second behind; each leg is
// measured from one second after its start to one second after its end.
TEST(DeadReckoningWalk, FollowsEachLegOfAWalkRoundABlockInDirectionAndRoughlyInDistance) {
    platform::VirtualRuntime runtime;
    const std::string map = office().floors().front().mapId;
    sim::WalkOptions options;
    options.seed = 21;
    options.start = sim::Waypoint{map, "spine-15"};
    options.waypoints = {{map, "spine-30"}, {map, "n-30"}, {map, "n-45"}, {map, "spine-45"}};
    options.pauseChance = 0.0;
    options.speed = 1.0;
    auto walk = sim::Walk::plan(office(), options).value();
    ASSERT_DOUBLE_EQ(walk->duration(), 60.0);

    auto sensors = motion::SimulatedMotionSensors::create(runtime);
    auto location =
        loc::SimulatedLocationService::create(loc::AuthorizationStatus::AuthorizedWhenInUse);
    auto bus = std::make_shared<services::VeskCommonDelegateManager>();
    auto positions = std::make_shared<Positions>(runtime.clock());
    bus->addDelegate(positions);
    auto sampler = VeskSensorManager::create(runtime, sensors->factory());
    sampler->setVeskCommonDelegateManager(bus);
    auto wrapper = VeskLocationManager::create(runtime, location->factory());
    wrapper->setVeskCommonDelegateManagerInstance(bus);
    auto manager = VeskDeadReckoningManager::initWithVeskCommonDelegateManager(bus, runtime,
                                                                               sensors->factory());

    sampler->start();
    wrapper->start();
    walk->drive(runtime, nullptr, sensors, location);
    const double start = runtime.clock().now();
    runtime.advance(1.0);  // the walk sets off facing north and turns east first
    const auto first = walk->at(1.0);
    manager->startDeadReckoning("walk test");
    manager->setInitialLocationXAndYPreviousXAndPreviousYAndInitialHeading(
        first.position.x, first.position.y, first.position.x - 1.0, first.position.y,
        first.heading - options.declination);
    runtime.advance(walk->duration() + 2.0);

    // One post a second from the start on.
    ASSERT_EQ(positions->posts.size(), 63u);
    for (std::size_t i = 0; i < positions->posts.size(); ++i) {
        EXPECT_DOUBLE_EQ(positions->posts[i].time - start, 1.0 + static_cast<double>(i));
    }
    auto postAt = [&](double t) {
        return positions->posts.at(static_cast<std::size_t>(std::lround(t - 1.0))).position;
    };
    const double legs[][2] = {{1, 15}, {15, 30}, {30, 45}, {45, 60}};
    for (const auto& leg : legs) {
        auto from = walk->at(leg[0]).position, to = walk->at(leg[1]).position;
        auto drFrom = postAt(leg[0] + 1.0), drTo = postAt(leg[1] + 1.0);
        double trueLength = std::hypot(to.x - from.x, to.y - from.y);
        double drLength = std::hypot(drTo.x - drFrom.x, drTo.y - drFrom.y);
        std::string label = "leg from " + std::to_string(leg[0]) + " s";
        EXPECT_GE(drLength, 0.25 * trueLength) << label;
        EXPECT_LE(drLength, trueLength + 0.5) << label;
        EXPECT_LE(angleBetween(degrees(drTo.x - drFrom.x, drTo.y - drFrom.y),
                               degrees(to.x - from.x, to.y - from.y)),
                  35.0)
            << label;
    }
    // At rest after the walk the position stays.
    EXPECT_FALSE(manager->isMoving());
    EXPECT_DOUBLE_EQ(positions->posts.back().position.x, positions->posts[61].position.x);

    // The pedometer, simulated from the walk, gives its speed and cadence.
    auto p = manager->properties();
    EXPECT_NEAR(p.pedometerVelocity, options.speed, 0.05);
    EXPECT_NEAR(static_cast<double>(p.steps), options.cadence * 59.0, 3.0);

    manager->stopDeadReckoning("done");
    walk->stop();
    sampler->stop();
    wrapper->stop();
}

}  // namespace
}  // namespace vesk::sensing
