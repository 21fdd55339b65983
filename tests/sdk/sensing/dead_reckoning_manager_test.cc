#include "sdk/sensing/dead_reckoning_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "platform/motion/simulated_motion.h"
#include "platform/runtime/asio_runtime.h"
#include "platform/runtime/virtual_runtime.h"
#include "tests/sdk/sensing/scanner_harness.h"

namespace vesk::sensing {
namespace {

namespace motion = platform::motion;
using testing::LogCapture;

// Records the dead-reckoning positions posted on the bus.
class PositionRecorder : public services::VeskCommonDelegateProtocol {
public:
    PositionRecorder()
        : VeskCommonDelegateProtocol(services::implementedCommonDelegateOps<PositionRecorder>()) {}
    void managerDidUpdateDeadReckoningLocationWithXAndY(services::VeskCommonDelegateManager&,
                                                        double x, double y) override {
        positions.push_back({x, y});
    }
    std::vector<services::Point2D> positions;
};

class DeadReckoningTest : public ::testing::Test {
protected:
    DeadReckoningTest() {
        bus->addDelegate(recorder);
        manager = VeskDeadReckoningManager::initWithVeskCommonDelegateManager(bus, runtime,
                                                                              sensors->factory());
    }
    ~DeadReckoningTest() override { manager->stopDeadReckoning("test over"); }

    // One acceleration window of 60 samples, `moving` of them at 0.2 g.
    void window(int moving) {
        for (int i = 0; i < VeskDeadReckoningManager::kWindowSamples; ++i) {
            bus->setUpdatedLinearAccelerationData(i < moving ? 0.2 : 0.0, 0.0, 0.0);
        }
    }
    void heading(double magnetic) {
        services::VeskHeadingSample sample;
        sample.magneticHeading = magnetic;
        bus->setUpdatedHeading(sample);
    }

    LogCapture logs;
    platform::VirtualRuntime runtime;
    std::shared_ptr<motion::SimulatedMotionSensors> sensors =
        motion::SimulatedMotionSensors::create(runtime);
    std::shared_ptr<services::VeskCommonDelegateManager> bus =
        std::make_shared<services::VeskCommonDelegateManager>();
    std::shared_ptr<PositionRecorder> recorder = std::make_shared<PositionRecorder>();
    std::shared_ptr<VeskDeadReckoningManager> manager;
};

TEST_F(DeadReckoningTest, EachWindowOfSixtySamplesPicksASpeedTierOrStops) {
    using Speed = VeskDeadReckoningSpeed;
    struct Case {
        std::vector<int> windows;  // moving samples per window, in turn
        bool moving;
        double velocity;
        Speed speed;
    };
    const Case cases[] = {
        {{29, 30}, true, 1.0, Speed::NORMAL},
        {{50, 45}, false, 1.0, Speed::NORMAL},  // fewer than the window before: stopped
        {{10, 20}, true, 0.5, Speed::SLOW},
        {{0, 5}, true, 0.15, Speed::VERY_SLOW},
        {{0}, false, 0.0, Speed::NORMAL},
        {{60, 60, 60}, true, 1.0, Speed::NORMAL},
        // A stopping window leaves the tier: the same tier cannot start the phone again, another
        // one can.
        {{15, 10, 15}, false, 0.5, Speed::SLOW},
        {{15, 10, 30}, true, 1.0, Speed::NORMAL},
        {{1, 0, 1}, false, 0.15, Speed::VERY_SLOW},
    };
    for (const auto& c : cases) {
        auto fresh = VeskDeadReckoningManager::initWithVeskCommonDelegateManager(
            bus, runtime, sensors->factory());
        for (int moving : c.windows) window(moving);
        auto p = fresh->properties();
        std::string label = ::testing::PrintToString(c.windows);
        EXPECT_EQ(p.isMoving, c.moving) << label;
        EXPECT_EQ(p.velocity, c.velocity) << label;
        EXPECT_EQ(p.previousSpeed, c.speed) << label;
        EXPECT_EQ(p.accCounter, 0) << label;
        EXPECT_EQ(p.movingCount, 0) << label;
        EXPECT_EQ(p.previousMotionCount, static_cast<std::uint64_t>(c.windows.back())) << label;
    }
}

TEST_F(DeadReckoningTest, ASampleOfExactlyOneTenthOfAGCountsAsMoving) {
    for (int i = 0; i < 59; ++i) bus->setUpdatedLinearAccelerationData(0.0, 0.0, 0.0);
    bus->setUpdatedLinearAccelerationData(0.1, 0.0, 0.0);
    EXPECT_TRUE(manager->isMoving());
    EXPECT_EQ(manager->properties().previousSpeed, VeskDeadReckoningSpeed::VERY_SLOW);
    // Just below: not moving.
    window(0);
    for (int i = 0; i < 60; ++i) bus->setUpdatedLinearAccelerationData(0.0, 0.0999, 0.0);
    EXPECT_FALSE(manager->isMoving());
}

TEST_F(DeadReckoningTest, WithTheOrientationClassChangedSinceStartNoWindowMoves) {
    // Held flat at start (a "Portrait" class), then turned on its side.
    sensors->setSource([](double) { return motion::MotionReading{}; });
    manager->startDeadReckoning("test");
    EXPECT_EQ(manager->properties().previousOrientation, "Portrait");
    sensors->setSource([](double) {
        motion::MotionReading r;
        r.gravity = {-1.0, 0.0, 0.0};
        return r;
    });
    runtime.advance(0.5);  // the orientation notification
    EXPECT_TRUE(manager->properties().isOrientationChanged);
    window(60);
    EXPECT_FALSE(manager->isMoving());

    // Back to a "Portrait" class: moving again.
    manager->orientationChanged(motion::DeviceOrientation::PortraitUpsideDown);
    window(60);
    EXPECT_TRUE(manager->isMoving());

    // A new start takes the orientation of that moment as its reference.
    manager->orientationChanged(motion::DeviceOrientation::LandscapeRight);
    manager->stopDeadReckoning("test");
    manager->startDeadReckoning("test");
    auto p = manager->properties();
    EXPECT_EQ(p.previousOrientation, "Landscape");
    EXPECT_FALSE(p.isOrientationChanged);
}

TEST_F(DeadReckoningTest, ATurnOfMoreThanThirtyDegreesSetsTheDirectionInStepsOf15) {
    struct Case {
        double originHeading, originalAngle, previousHeading, heading;
        double angle;          // angleOrientation after the heading
        double previousAfter;  // previousHeading after it
    };
    const Case cases[] = {
        {10, 0, 90, 50, 45, 50},     // (50 − 10) + 0 = 40 → 45
        {0, 7.5, 100, 0, 15, 0},     // 7.5 rounds up
        {0, -7.5, 100, 0, 0, 0},     // −7.5 rounds up to 0
        {10, 0, 90, 120, 33, 90},    // a change of 30 changes nothing
        {10, 0, 90, 121, 105, 121},  // (121 − 10) = 111 → 105
        {87, 0, 87, 357, 270, 357},  // across north, from east to north on the map
        // Headings are compared along the shorter arc: jitter around north is no turn.
        {10, 0, 350, 5, 33, 350},
        {10, 0, 5, 350, 33, 5},
        {10, 0, 340, 11, 0, 11},  // 31° across north: a turn, to (11 − 10) → 0
        {10, 0, 720, 10, 33, 720},
        // A heading that is not finite is a glitch and changes nothing.
        {10, 0, 90, std::numeric_limits<double>::quiet_NaN(), 33, 90},
        {10, 0, 90, std::numeric_limits<double>::infinity(), 33, 90},
    };
    for (const auto& c : cases) {
        manager->setProperties([&](VeskDeadReckoningProperties& p) {
            p.originHeading = c.originHeading;
            p.originalAngle = c.originalAngle;
            p.previousHeading = c.previousHeading;
            p.angleOrientation = 33;
            p.xArray = {1, 2, 3, 4};
            p.yArray = {1, 2, 3, 4};
        });
        manager->updatedHeading(c.heading);
        auto p = manager->properties();
        EXPECT_EQ(p.angleOrientation, c.angle) << c.heading;
        EXPECT_EQ(p.previousHeading, c.previousAfter) << c.heading;
        EXPECT_EQ(p.xArray.empty(), c.angle != 33) << "a turn drops the fitted points";
    }
}

TEST_F(DeadReckoningTest, HeadingsThatAreNotFiniteFromTheBusAreIgnored) {
    manager->startDeadReckoning("test");  // no origin heading yet
    heading(std::numeric_limits<double>::quiet_NaN());
    heading(1e300);  // infinite in single precision
    auto p = manager->properties();
    EXPECT_EQ(p.originHeading, -500.0);
    EXPECT_EQ(p.previousHeading, 0.0);
    heading(120);
    heading(-std::numeric_limits<double>::infinity());
    p = manager->properties();
    EXPECT_EQ(p.originHeading, 120);
    EXPECT_EQ(p.previousHeading, 120);
}

TEST_F(DeadReckoningTest, TheFirstHeadingIsOnlyRememberedAndSetsTheOriginWhenThereIsNone) {
    manager->startDeadReckoning("test");  // no origin heading yet
    heading(0.0);                         // a first heading of exactly 0 is not remembered
    auto p = manager->properties();
    EXPECT_EQ(p.originHeading, 0.0);
    EXPECT_EQ(p.previousHeading, 0.0);
    heading(200.3);  // taken as the first again
    p = manager->properties();
    EXPECT_EQ(p.previousHeading, static_cast<double>(200.3f));  // single precision
    EXPECT_EQ(p.originHeading, 0.0);
    EXPECT_EQ(p.angleOrientation, 0.0);
}

TEST_F(DeadReckoningTest, SmoothingIsTheMeanOfTheLastThreeValues) {
    const double expected[] = {1.0, 1.5, 2.0, 3.0};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(manager->getAverageXWithCurrentX(i + 1.0), expected[i]);
        EXPECT_EQ(manager->getAverageYWithCurrentY(-(i + 1.0)), -expected[i]);
    }
}

TEST_F(DeadReckoningTest, TravelStartsInTheDirectionFromThePreviousPointInAllQuadrants) {
    struct Case {
        double px, py, heading;
        double angle;   // originalAngle
        double dx, dy;  // the first step with velocity 1
    };
    const double h = std::sqrt(0.5);
    const Case cases[] = {
        {-1, 0, 0, 0, 1, 0},
        {1, 0, 0, 180, -1, 0},
        {0, 1, 0, -90, 0, -1},
        {0, -1, 0, 90, 0, 1},
        {1, 1, 0, -135, -h, -h},
        {-1, 1, 0, -45, h, -h},
        {1, -1, 0, 135, -h, h},
        // The same point twice: the compass heading gives the direction (y points south).
        {0, 0, 180, 90, 0, 1},
        {0, 0, 0, -90, 0, -1},
        {0, 0, 270, 180, -1, 0},
    };
    manager->startDeadReckoning("test");
    for (const auto& c : cases) {
        manager->setInitialLocationXAndYPreviousXAndPreviousYAndInitialHeading(0, 0, c.px, c.py,
                                                                               c.heading);
        manager->setProperties([](VeskDeadReckoningProperties& p) { p.velocity = 1.0; });
        manager->updateLocation();
        auto p = manager->properties();
        std::string label = std::to_string(c.px) + "," + std::to_string(c.py);
        EXPECT_NEAR(p.originalAngle, c.angle, 1e-9) << label;
        EXPECT_NEAR(p.x, c.dx, 1e-9) << label;
        EXPECT_NEAR(p.y, c.dy, 1e-9) << label;
        EXPECT_EQ(p.originHeading, c.heading);
    }
}

TEST_F(DeadReckoningTest, TheTickPostsOncePerSecondStepsWhileMovingAndSmooths) {
    manager->startDeadReckoning("walk");
    manager->setInitialLocationXAndYPreviousXAndPreviousYAndInitialHeading(10, 20, 9, 20, 90);
    runtime.runUntilIdle();
    // The first tick comes at once; at rest it posts the smoothed position.
    ASSERT_EQ(recorder->positions.size(), 1u);
    EXPECT_EQ(recorder->positions[0].x, 10.0);

    window(40);  // moving at 1 m a tick
    runtime.advance(3.0);
    ASSERT_EQ(recorder->positions.size(), 4u);
    const double xs[] = {10.0, 10.5, 11.0, 12.0};  // means of 10 | 10, 11 | 10, 11, 12 | 11, 12, 13
    for (int i = 0; i < 4; ++i) {
        EXPECT_DOUBLE_EQ(recorder->positions[i].x, xs[i]) << i;
        EXPECT_DOUBLE_EQ(recorder->positions[i].y, 20.0) << i;
    }
    EXPECT_DOUBLE_EQ(manager->x(), 13.0);

    window(0);  // stopped: the smoothed position becomes the new start
    runtime.advance(1.0);
    ASSERT_EQ(recorder->positions.size(), 5u);
    EXPECT_DOUBLE_EQ(recorder->positions[4].x, (12.0 + 13.0 + 13.0) / 3.0);
    EXPECT_DOUBLE_EQ(manager->properties().initialX, (12.0 + 13.0 + 13.0) / 3.0);
    EXPECT_DOUBLE_EQ(manager->x(), 13.0);

    // Stopped: no more posts, and the start is needed again.
    manager->stopDeadReckoning("done");
    runtime.advance(3.0);
    EXPECT_EQ(recorder->positions.size(), 5u);
    EXPECT_FALSE(manager->hasTimer());
    auto p = manager->properties();
    EXPECT_FALSE(p.isDeadReckoning);
    EXPECT_FALSE(p.isInitialPointSet);
    EXPECT_TRUE(p.previousX.empty());
    EXPECT_EQ(logs.count(log::Level::Debug, "Dead Reckoning started. Reason: walk"), 1);
    EXPECT_EQ(logs.count(log::Level::Debug, "Dead Reckoning stopped. Reason: done"), 1);
    EXPECT_EQ(logs.count(log::Level::Verbose,
                         "Setting initial x 10.000000, y 20.000000 previousX 9.000000 previousY "
                         "20.000000 initial heading 90.000000"),
              1);

    // A stop when not running does nothing, not even a log entry.
    manager->stopDeadReckoning("again");
    EXPECT_EQ(logs.count(log::Level::Debug, "Dead Reckoning stopped."), 1);
}

TEST_F(DeadReckoningTest, WithoutAStartTicksPostOnlyUntilTheFirstMovingTick) {
    manager->setInitialLocationXAndYPreviousXAndPreviousYAndInitialHeading(0, 0, -1, 0, 90);
    runtime.advance(2.0);
    EXPECT_EQ(recorder->positions.size(), 3u);
    window(60);
    runtime.advance(1.0);
    EXPECT_EQ(recorder->positions.size(), 3u);
    EXPECT_FALSE(manager->hasTimer());
    EXPECT_DOUBLE_EQ(manager->x(), 1.0);  // the step was made, not posted
}

TEST_F(DeadReckoningTest, TheLineOfBestFitStepsAlongTheFittedLine) {
    auto step = [&](std::vector<double> xs, std::vector<double> ys, double x, double y) {
        manager->setProperties([&](VeskDeadReckoningProperties& p) {
            p.algorithmType = 1;
            p.xArray = xs;
            p.yArray = ys;
            p.x = x;
            p.y = y;
            p.velocity = 1.0;
            p.isInitialPointSet = true;
        });
        manager->updateLocation();
        return manager->properties();
    };
    // y = 2x, walking towards larger x; the first slope replaces the origin heading.
    auto p = step({0, 1, 2, 3, 4}, {0, 2, 4, 6, 8}, 4, 8);
    EXPECT_DOUBLE_EQ(p.x, 5.0);
    EXPECT_DOUBLE_EQ(p.y, 10.0);
    EXPECT_TRUE(p.isLineOfBestFitXDirectionPositive);
    EXPECT_NEAR(p.originHeading, 63.43494882, 1e-8);
    EXPECT_TRUE(p.isFudgeAngleAvailable);

    // y = 4 − x, walking towards smaller x; the origin heading is not replaced again.
    p = step({4, 3, 2, 1}, {0, 1, 2, 3}, 1, 3);
    EXPECT_DOUBLE_EQ(p.x, 0.0);
    EXPECT_DOUBLE_EQ(p.y, 4.0);
    EXPECT_FALSE(p.isLineOfBestFitXDirectionPositive);
    EXPECT_NEAR(p.originHeading, 63.43494882, 1e-8);

    // Every x equal: the line runs along y, in the direction of the last change.
    p = step({2, 2, 2, 2}, {5, 4, 3, 2}, 2, 2);
    EXPECT_DOUBLE_EQ(p.x, 2.0);
    EXPECT_DOUBLE_EQ(p.y, 1.0);

    // Three points are too few: the heading-based step (along angleOrientation 0).
    p = step({0, 1, 2}, {0, 1, 2}, 0, 0);
    EXPECT_DOUBLE_EQ(p.x, 1.0);
    EXPECT_DOUBLE_EQ(p.y, 0.0);

    // Another rule makes no step.
    manager->setProperties([](VeskDeadReckoningProperties& q) {
        q.algorithmType = 2;
        q.xArray = {0, 1, 2, 3};
        q.yArray = {0, 1, 2, 3};
        q.x = 7;
        q.y = 7;
    });
    manager->updateLocation();
    EXPECT_DOUBLE_EQ(manager->x(), 7.0);
    EXPECT_DOUBLE_EQ(manager->y(), 7.0);
}

TEST_F(DeadReckoningTest, GeographicPositionFromTheOriginRoundedToFivePlaces) {
    EXPECT_EQ(manager->getLocationForXAndY(0, 0).latitude, 0.0);
    EXPECT_EQ(manager->getLocationForXAndY(0, 0).longitude, 0.0);
    manager->setProperties([](VeskDeadReckoningProperties& p) {
        p.origin = {48.1369743, 11.5757858};
    });
    auto at = manager->getLocationForXAndY(0, 0);
    EXPECT_DOUBLE_EQ(at.latitude, 48.13697);
    EXPECT_DOUBLE_EQ(at.longitude, 11.57579);
    // 100 m east and 100 m south.
    at = manager->getLocationForXAndY(100, 100);
    EXPECT_DOUBLE_EQ(at.latitude, 48.13608);
    EXPECT_DOUBLE_EQ(at.longitude, 11.57713);
}

TEST_F(DeadReckoningTest, PedometerVelocityIsARunningAverageAndRestartsWithThePedometer) {
    manager->startDeadReckoning("test");
    auto update = [&](double distance) {
        motion::PedometerData data;
        data.numberOfSteps = static_cast<std::int64_t>(distance * 1.4);
        data.distance = distance;
        manager->handlePedometer(&data, nullptr);
    };
    update(0.0);
    runtime.advance(2.0);
    update(2.0);  // the first distance only sets the reference
    EXPECT_EQ(manager->pedometerVelocity(), 1.0);
    runtime.advance(2.0);
    update(5.0);  // (1.0 × 2 s + 3 m) / 4 s
    EXPECT_DOUBLE_EQ(manager->pedometerVelocity(), 1.25);

    // An update with an error is logged and dropped.
    motion::MotionError error{1, "not authorised"};
    manager->handlePedometer(nullptr, &error);
    EXPECT_EQ(logs.count(log::Level::Error, "Pedometer isn't working"), 1);
    EXPECT_DOUBLE_EQ(manager->properties().distance.value_or(-1), 5.0);

    // After a restart the pedometer counts from zero again, and so does the average: the old
    // run's distance and the time in between play no part.
    manager->stopDeadReckoning("test");
    runtime.advance(100.0);
    manager->startDeadReckoning("test");
    auto p = manager->properties();
    EXPECT_EQ(p.pedometerVelocity, 1.0);
    EXPECT_EQ(p.previousDistance, 0.0);
    EXPECT_FALSE(p.previousTime);
    update(1.0);
    runtime.advance(2.0);
    update(3.6);  // (1.0 × 0 s + 2.6 m) / 2 s
    EXPECT_DOUBLE_EQ(manager->pedometerVelocity(), 1.3);
}

TEST_F(DeadReckoningTest, PedometerAndActivityFollowTheSimulatedSensors) {
    // Walking 1.2 m/s from the start of the source's time.
    const double t0 = runtime.clock().now();
    sensors->setSource([t0](double now) {
        motion::MotionReading r;
        r.walkedDistance = 1.2 * (now - t0);
        r.steps = 2.0 * (now - t0);
        r.activity = motion::ActivityKind::Running;
        return r;
    });
    manager->startDeadReckoning("test");
    EXPECT_EQ(sensors->runningStreams(), 2);
    runtime.advance(30.0);
    auto p = manager->properties();
    EXPECT_NEAR(p.pedometerVelocity, 1.2, 0.05);
    EXPECT_NEAR(static_cast<double>(p.steps), 60.0, 5.0);
    EXPECT_EQ(p.velocity, 1.5);  // running

    // A stationary phone leaves the velocity as it is; stop ends both streams.
    sensors->setSource([](double) { return motion::MotionReading{}; });
    runtime.advance(2.0);
    EXPECT_EQ(manager->velocity(), 1.5);
    manager->stopDeadReckoning("test");
    EXPECT_EQ(sensors->runningStreams(), 0);
}

TEST_F(DeadReckoningTest, WithoutPedometerOrActivityNothingIsStarted) {
    sensors->setAvailable(motion::MotionStream::Pedometer, false);
    sensors->setAvailable(motion::MotionStream::PedometerDistance, false);
    sensors->setAvailable(motion::MotionStream::Activity, false);
    manager->startDeadReckoning("test");
    EXPECT_EQ(sensors->runningStreams(), 0);
    EXPECT_EQ(manager->velocity(), 1.0);
}

// Posted positions counted from the timer's thread.
class PositionCounter : public services::VeskCommonDelegateProtocol {
public:
    PositionCounter()
        : VeskCommonDelegateProtocol(services::implementedCommonDelegateOps<PositionCounter>()) {}
    void managerDidUpdateDeadReckoningLocationWithXAndY(services::VeskCommonDelegateManager&,
                                                        double, double) override {
        ++posts;
    }
    std::atomic<int> posts{0};
};

TEST(DeadReckoningThreads, SamplesHeadingsAndRestartsWhileTheTickRuns) {
    platform::AsioRuntime runtime(2);
    auto sensors = motion::SimulatedMotionSensors::create(runtime);
    auto bus = std::make_shared<services::VeskCommonDelegateManager>();
    auto counter = std::make_shared<PositionCounter>();
    bus->addDelegate(counter);
    auto manager = VeskDeadReckoningManager::initWithVeskCommonDelegateManager(bus, runtime,
                                                                               sensors->factory());
    manager->startDeadReckoning("threads");
    manager->setInitialLocationXAndYPreviousXAndPreviousYAndInitialHeading(0, 0, -1, 0, 90);

    std::atomic<bool> done{false};
    std::thread accelerations([&] {
        for (int i = 0; !done; ++i) {
            bus->setUpdatedLinearAccelerationData(i % 3 ? 0.3 : 0.0, 0, 0);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    std::thread headings([&] {
        services::VeskHeadingSample sample;
        for (int i = 0; !done; ++i) {
            sample.magneticHeading = (i % 2) ? 90.0 : 180.0;
            bus->setUpdatedHeading(sample);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // Restarts and reads from this thread; then wait (at most 10 s) for the first positions.
    for (int i = 0; i < 20; ++i) {
        manager->setInitialLocationXAndYPreviousXAndPreviousYAndInitialHeading(i, 0, i - 1, 0, 90);
        (void)manager->properties();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    for (int i = 0; i < 1000 && counter->posts < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    done = true;
    accelerations.join();
    headings.join();
    manager->stopDeadReckoning("threads");
    EXPECT_GE(counter->posts.load(), 2);
    EXPECT_FALSE(manager->hasTimer());
}

}  // namespace
}  // namespace vesk::sensing
