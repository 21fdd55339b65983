#include "platform/motion/simulated_motion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

#include "platform/motion/pedometer.h"
#include "platform/runtime/virtual_runtime.h"

namespace vesk::platform::motion {
namespace {

// Each sensor rhythm drives its own stream, and only its own: with one rhythm at a quarter of a
// second (the others at their defaults), a reading that changes at every quarter reaches the
// stream's listener once a quarter.
TEST(SimulatedMotionSensors, EachRhythmSetsTheIntervalOfItsOwnStream) {
    constexpr double kQuarter = 0.25;
    // Starts the stream of a rhythm; `count` is bumped at each delivery. Returns what keeps it.
    using Start = std::function<std::shared_ptr<void>(SimulatedMotionSensors&, MotionFactory&,
                                                      VirtualRuntime&, int& count)>;
    struct Case {
        const char* name;
        SensorRhythm rhythm;
        Start start;
        int deliveries;  // in two seconds and a bit
    };
    const Case cases[] = {
        {"altimeter", SensorRhythm::Altimeter,
         [](SimulatedMotionSensors&, MotionFactory& f, VirtualRuntime& r, int& count) {
             auto altimeter = f.altimeter();
             altimeter->startRelativeAltitudeUpdates(
                 r.makeQueue("altimeter"),
                 [&count](const AltitudeData*, const MotionError*) { ++count; });
             return std::shared_ptr<void>(altimeter);
         },
         8},
        {"pedometer", SensorRhythm::Pedometer,
         [](SimulatedMotionSensors&, MotionFactory& f, VirtualRuntime& r, int& count) {
             auto pedometer = f.pedometer();
             pedometer->startPedometerUpdatesFromDate(
                 r.clock().now(), [&count](const PedometerData*, const MotionError*) { ++count; });
             return std::shared_ptr<void>(pedometer);
         },
         8},
        // The activity manager also reports the activity at its start.
        {"activity", SensorRhythm::Activity,
         [](SimulatedMotionSensors&, MotionFactory& f, VirtualRuntime& r, int& count) {
             auto activity = f.motionActivityManager();
             activity->startActivityUpdatesToQueue(r.makeQueue("activity"),
                                                   [&count](const MotionActivity&) { ++count; });
             return std::shared_ptr<void>(activity);
         },
         9},
        {"orientation", SensorRhythm::Orientation,
         [](SimulatedMotionSensors& s, MotionFactory&, VirtualRuntime&, int& count) {
             s.addOrientationObserver([&count](DeviceOrientation) { ++count; });
             return std::shared_ptr<void>();
         },
         8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualRuntime runtime;
        auto sensors = SimulatedMotionSensors::create(runtime);
        const double start = runtime.clock().now();
        // Quarter k: k * 10 steps, walking on odd quarters, upright on odd quarters.
        sensors->setSource([start](double now) {
            const auto k = std::lround((now - start) / kQuarter);
            MotionReading reading;
            reading.steps = 10.0 * static_cast<double>(k);
            reading.walkedDistance = 7.0 * static_cast<double>(k);
            reading.activity = k % 2 ? ActivityKind::Walking : ActivityKind::Stationary;
            reading.gravity = k % 2 ? Vector3{0.0, -1.0, 0.0} : Vector3{0.0, 0.0, -1.0};
            return reading;
        });
        sensors->setInterval(c.rhythm, kQuarter);
        MotionFactory factory = sensors->factory();
        int count = 0;
        auto keep = c.start(*sensors, factory, runtime, count);
        runtime.advance(2.1);
        EXPECT_EQ(count, c.deliveries);
    }
}

// A zero or negative interval would make a timer that never lets time pass.
TEST(SimulatedMotionSensors, AnIntervalIsAtLeastAMillisecond) {
    for (const double seconds : {0.0, -3.0}) {
        VirtualRuntime runtime;
        auto sensors = SimulatedMotionSensors::create(runtime);
        sensors->setInterval(SensorRhythm::Altimeter, seconds);
        EXPECT_EQ(sensors->interval(SensorRhythm::Altimeter), 0.001);
        auto altimeter = sensors->factory().altimeter();
        int count = 0;
        altimeter->startRelativeAltitudeUpdates(
            runtime.makeQueue("altimeter"),
            [&count](const AltitudeData*, const MotionError*) { ++count; });
        runtime.advance(0.0105);
        EXPECT_EQ(count, 10) << seconds;
    }
}

}  // namespace
}  // namespace vesk::platform::motion
