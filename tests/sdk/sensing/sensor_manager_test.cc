/*
 * Tests the motion-sensor sampler over simulated sensors: its streams, motion hold-over, rounding,
 * accelerometer buffer and shutdown. The fixture returns the same reading on every tick of a
 * virtual runtime, so sample counts and times follow directly from how far the clock advances. The
 * sampler reports to its delegate and posts linear acceleration to a common delegate bus. start
 * must precede any sample, and stop ends every stream. The last test uses a two-thread asio
 * runtime to collect, drain and switch the compass while deliveries run concurrently.
 */
#include "sdk/sensing/sensor_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/motion/simulated_motion.h"
#include "platform/runtime/asio_runtime.h"
#include "platform/runtime/virtual_runtime.h"
#include "tests/sdk/sensing/scanner_harness.h"

namespace vesk::sensing {
namespace {

namespace motion = platform::motion;

// Keeps every sample of each kind, and each motion verdict, in arrival order.
class RecordingSensorDelegate : public VeskSensorManagerDelegate {
public:
    RecordingSensorDelegate()
        : VeskSensorManagerDelegate(
              implementedSensorManagerDelegateOps<RecordingSensorDelegate>()) {}
    void managerDidUpdateLinearAcceleration(VeskSensorManager&,
                                            const LinearAccelerationSample& s) override {
        linear.push_back(s);
    }
    void managerDidUpdateGyroscope(VeskSensorManager&, const RotationRateSample& s) override {
        rotation.push_back(s);
    }
    void managerDetectedDeviceMotion(VeskSensorManager&, bool moving) override {
        motions.push_back(moving);
    }
    void managerDidUpdateAltimeter(VeskSensorManager&, const PressureSample& s) override {
        pressure.push_back(s);
    }
    void managerDidUpdatedQuaternionData(VeskSensorManager&, const AttitudeSample& s) override {
        attitude.push_back(s);
    }
    std::vector<LinearAccelerationSample> linear;
    std::vector<RotationRateSample> rotation;
    std::vector<bool> motions;
    std::vector<PressureSample> pressure;
    std::vector<AttitudeSample> attitude;
};

// A delegate that takes samples but does not ask about motion.
class SamplesOnlyDelegate : public VeskSensorManagerDelegate {
public:
    SamplesOnlyDelegate()
        : VeskSensorManagerDelegate(implementedSensorManagerDelegateOps<SamplesOnlyDelegate>()) {}
    void managerDidUpdateLinearAcceleration(VeskSensorManager&,
                                            const LinearAccelerationSample&) override {
        ++count;
    }
    int count = 0;
};

// Counts linear-acceleration posts on the bus, which come once per device-motion delivery in the
// stream test.
class AccelerationCounter : public services::VeskCommonDelegateProtocol {
public:
    AccelerationCounter()
        : VeskCommonDelegateProtocol(
              services::implementedCommonDelegateOps<AccelerationCounter>()) {}
    void managerDidUpdateLinearAccelerationData(services::VeskCommonDelegateManager&, double,
                                                double, double) override {
        ++count;
    }
    int count = 0;
};

class SensorManagerTest : public ::testing::Test {
protected:
    // Every tick returns this reading, so each expected value is known in advance. The x
    // acceleration of 0.3 is above the 0.1 motion threshold, the rotation rates round at the third
    // decimal, and the pressure of 101.325 comes out as 1013.25.
    void SetUp() override {
        sensors->setSource([](double) {
            motion::MotionReading r;
            r.userAcceleration = {0.3, -0.2, 0.05};
            r.rotationRate = {0.126, -0.125, 0.004};
            r.attitude = {0.1, 0.2, 0.3, 0.9};
            r.pressure = 101.325;
            return r;
        });
        // Built from the simulated sensors' factory, so every stream ticks on the virtual clock.
        sampler = VeskSensorManager::create(runtime, sensors->factory());
        sampler->setDelegate(delegate);
        bus->addDelegate(busCounter);
        sampler->setVeskCommonDelegateManager(bus);
    }

    platform::VirtualRuntime runtime;
    testing::LogCapture logs;
    std::shared_ptr<motion::SimulatedMotionSensors> sensors =
        motion::SimulatedMotionSensors::create(runtime);
    std::shared_ptr<RecordingSensorDelegate> delegate = std::make_shared<RecordingSensorDelegate>();
    std::shared_ptr<services::VeskCommonDelegateManager> bus =
        std::make_shared<services::VeskCommonDelegateManager>();
    std::shared_ptr<AccelerationCounter> busCounter = std::make_shared<AccelerationCounter>();
    std::shared_ptr<VeskSensorManager> sampler;
};

// Each magnitude is passed as x, with y and z zero. A value above 0.1 is moving and sets a
// hold-over; each quiet sample then spends one count while still reporting moving. Trace for
// "moving during hold-over": quiet samples take the counter 3 → 2 → 1, the second 0.5 leaves it at
// 1, and one more quiet sample uses it up. After that, quiet samples report not moving.
TEST(SensorMotionTest, AMovingSampleDoesNotReloadARunningHoldOver) {
    struct Case {
        const char* name;
        std::vector<double> magnitudes;
        std::vector<bool> moving;
    };
    const Case cases[] = {
        {"three quiet samples after motion", {0.5, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 0, 0}},
        {"exactly 0.1 g is quiet", {0.1, 0.1000001}, {0, 1}},
        {"quiet from start", {0, 0, 0}, {0, 0, 0}},
        // A moving sample during a hold-over: the next hold-over has only what was left of it.
        {"moving during hold-over", {0.5, 0, 0, 0.5, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 0, 0, 0}},
        {"back to back", {0.5, 0.5, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 0}},
        // Moving right after the hold-over's last quiet sample: nothing is left, so the next
        // quiet sample is not moving and reloads the counter for the hold-over after that.
        {"moving when the hold-over is used up",
         {0.5, 0, 0, 0, 0.5, 0, 0.5, 0, 0, 0, 0},
         {1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 0}},
    };
    platform::VirtualRuntime runtime;
    auto sensors = motion::SimulatedMotionSensors::create(runtime);
    for (const auto& c : cases) {
        auto sampler = VeskSensorManager::create(runtime, sensors->factory());
        sampler->start();  // counter 3, as every start leaves it
        std::vector<bool> moving;
        for (double m : c.magnitudes) {
            moving.push_back(sampler->isDetectingMotion(m, 0.0, 0.0));
            // After every sample the counter must lie within 0 to 3.
            EXPECT_GE(sampler->motionExtensionCounter(), 0) << c.name;
            EXPECT_LE(sampler->motionExtensionCounter(), 3) << c.name;
        }
        EXPECT_EQ(moving, c.moving) << c.name;
        sampler->stop();
    }
    // One hold-over runs out on the fourth zero, and the non-moving quiet samples that follow
    // leave the counter at 3 again.
    auto sampler = VeskSensorManager::create(runtime, sensors->factory());
    sampler->start();
    for (double m : {0.5, 0.0, 0.0, 0.0, 0.0, 0.0}) (void)sampler->isDetectingMotion(m, 0, 0);
    EXPECT_EQ(sampler->motionExtensionCounter(), 3);
    sampler->stop();
}

// 1.005 is stored slightly below 1.005 in binary, so it rounds down to 1.0. 0.125 is exact and a
// true tie, so it goes away from zero to 0.13. At zero places 2.5 becomes 3.
TEST(SensorRounding, TwoPlacesHalvesAwayFromZero) {
    const std::pair<double, double> cases[] = {
        {0.125, 0.13}, {-0.125, -0.13}, {0.004, 0.0}, {1.005, 1.0}, {-2.5, -2.5}};
    for (auto [value, expected] : cases)
        EXPECT_DOUBLE_EQ(VeskSensorManager::roundNumber(value, 2), expected) << value;
    EXPECT_EQ(VeskSensorManager::roundNumber(2.5, 0), 3.0);
}

TEST_F(SensorManagerTest, StreamsDeliverSamplesAtTheirRates) {
    sampler->start();
    runtime.advance(1.0);
    // Device motion, attitude and rotation every 0.016 s; the altimeter once a second.
    EXPECT_EQ(delegate->linear.size(), 62u);
    EXPECT_EQ(delegate->attitude.size(), 62u);
    EXPECT_EQ(delegate->rotation.size(), 62u);
    EXPECT_EQ(delegate->motions.size(), 62u);
    EXPECT_EQ(busCounter->count, 62);
    ASSERT_EQ(delegate->pressure.size(), 1u);
    // The reading's pressure of 101.325 is reported ten times larger.
    EXPECT_DOUBLE_EQ(delegate->pressure[0].pressure, 1013.25);

    const auto& linear = delegate->linear.back();
    EXPECT_EQ(linear.toJson(),
              (nlohmann::json{
                  {"Time", runtime.clock().now() - 0.008}, {"X", 0.3}, {"Y", -0.2}, {"Z", 0.05}}))
        << "time is the wall time of handling";
    EXPECT_EQ(delegate->attitude.back().w, 0.9);
    const auto& rotation = delegate->rotation.back();
    // Rotation rates are rounded to two places: 0.126 → 0.13, −0.125 → −0.13, 0.004 → 0.0.
    EXPECT_EQ(rotation.x, 0.13f);
    EXPECT_EQ(rotation.y, -0.13f);
    EXPECT_EQ(rotation.z, 0.0f);
    // 0.3 along x exceeds 0.1, so the last motion verdict is moving.
    EXPECT_TRUE(delegate->motions.back());

    // With the compass off no rotation samples come; the others go on.
    sampler->setShouldCompassBeTurnedOff(true);
    // Over the second second, linear samples pass 120 in total and the altimeter adds its second
    // sample, while rotation stays fixed.
    auto rotations = delegate->rotation.size();
    runtime.advance(1.0);
    EXPECT_EQ(delegate->rotation.size(), rotations);
    EXPECT_GT(delegate->linear.size(), 120u);
    EXPECT_EQ(delegate->pressure.size(), 2u);

    // After stop nothing of any kind arrives.
    sampler->stop();
    // stop must leave no stream running in the simulator.
    EXPECT_EQ(sensors->runningStreams(), 0);
    auto linearCount = delegate->linear.size();
    auto pressureCount = delegate->pressure.size();
    runtime.advance(2.0);
    EXPECT_EQ(delegate->linear.size(), linearCount);
    EXPECT_EQ(delegate->pressure.size(), pressureCount);
}

// Each failNextDelivery drops the next delivery of its stream, either with an error or with no
// data.
TEST_F(SensorManagerTest, DeliveriesWithAnErrorOrNoDataAreSkipped) {
    sampler->start();
    sensors->failNextDelivery(motion::MotionStream::DeviceMotion,
                              motion::MotionError{109, "motion failed"});
    sensors->failNextDelivery(motion::MotionStream::Altimeter, std::nullopt);  // no data
    sensors->failNextDelivery(motion::MotionStream::Gyro, motion::MotionError{1, "gyro"});
    runtime.advance(2.0);
    // Each stream ticked equally often; one delivery of the gyroscope, one of the two
    // device-motion streams and the altimeter's first were lost, and nothing stands in for them.
    std::size_t ticks = delegate->rotation.size() + 1;
    // The gyroscope lost one tick, so its count plus one is the tick count that all the 0.016 s
    // streams share.
    EXPECT_GT(ticks, 120u);
    // Linear and attitude samples both come from device motion, so one failed delivery removes one
    // of the 2 × ticks samples.
    EXPECT_EQ(delegate->linear.size() + delegate->attitude.size(), 2 * ticks - 1);
    // Two seconds give two altimeter ticks; the first was lost, leaving one.
    EXPECT_EQ(delegate->pressure.size(), 1u);
    // The sampler must not deliver a zero-filled sample in place of a lost one.
    for (const auto& s : delegate->linear) EXPECT_NE(s.x, 0.0);
    for (const auto& s : delegate->pressure) EXPECT_NE(s.pressure, 0.0);
    sampler->stop();
}

// With all three unavailable, start logs one warning each for device motion and the gyroscope, and
// none of their samples arrive.
TEST_F(SensorManagerTest, MissingSensorsAreNotStarted) {
    sensors->setAvailable(motion::MotionStream::DeviceMotion, false);
    sensors->setAvailable(motion::MotionStream::Gyro, false);
    sensors->setAvailable(motion::MotionStream::Altimeter, false);
    sampler->start();
    runtime.advance(1.0);
    EXPECT_EQ(logs.count(log::Level::Warn, "Device Motion is unavailable"), 1);
    EXPECT_EQ(logs.count(log::Level::Warn, "Gyroscope is unavailable"), 1);
    EXPECT_TRUE(delegate->linear.empty() && delegate->attitude.empty() &&
                delegate->motions.empty() && delegate->pressure.empty());
    EXPECT_TRUE(sampler->isSensorAvailable());  // the accelerometer is there
    sampler->stop();
}

// Runs twice. The first pass gives the sampler the altimeter-less factory directly. The second
// installs that factory for the platform and passes an empty MotionFactory, which the sampler
// replaces with the installed one.
TEST_F(SensorManagerTest, AFactoryWithoutAnAltimeterIsUsedAsItIs) {
    motion::MotionFactory noAltimeter = sensors->factory();
    noAltimeter.altimeter = nullptr;
    for (const bool installed : {false, true}) {
        SCOPED_TRACE(installed ? "the platform's factory" : "the factory given");
        if (installed) motion::setMotionFactory(noAltimeter);
        auto own =
            VeskSensorManager::create(runtime, installed ? motion::MotionFactory{} : noAltimeter);
        auto samples = std::make_shared<RecordingSensorDelegate>();
        own->setDelegate(samples);
        // The stream count before start shows that the new sampler opened its streams on these
        // simulated sensors.
        const int streams = sensors->runningStreams();
        own->start();
        runtime.advance(1.0);
        // This platform's motion sensors, not stand-ins; no altimeter, and nothing said of it.
        EXPECT_GT(sensors->runningStreams(), streams);
        EXPECT_EQ(samples->linear.size(), 62u);
        EXPECT_DOUBLE_EQ(samples->linear.back().x, 0.3);
        EXPECT_TRUE(samples->pressure.empty());
        EXPECT_EQ(logs.count(log::Level::Verbose, "Altimeter is available. Starting."), 0);
        own->stop();
    }
    // Clears the installed platform factory so later tests are not affected by it.
    motion::setMotionFactory({});
}

TEST_F(SensorManagerTest, TheDeclaredAccessors) {
    EXPECT_EQ(sampler->delegate(), delegate);
    EXPECT_EQ(sampler->veskCommonDelegateManager(), bus);
    // The flag is false until set; the fixture never started the sampler.
    EXPECT_FALSE(sampler->isDeviceMotionAvailable());
    sampler->setIsDeviceMotionAvailable(true);
    EXPECT_TRUE(sampler->isDeviceMotionAvailable());
}

// The delegate lacks the motion operation, so detection never runs. The counter keeps the 3 that
// start sets, and no previous motion is recorded.
TEST_F(SensorManagerTest, WithoutTheMotionOperationTheHoldOverIsUntouched) {
    auto samplesOnly = std::make_shared<SamplesOnlyDelegate>();
    sampler->setDelegate(samplesOnly);
    sampler->start();
    runtime.advance(0.5);
    EXPECT_GT(samplesOnly->count, 0);
    EXPECT_EQ(sampler->motionExtensionCounter(), 3);
    EXPECT_FALSE(sampler->isPreviousDeviceMotion());
    sampler->stop();
}

// collectData appends one accelerometer sample to a buffer; getSensorInformation returns the
// buffer and empties it.
TEST_F(SensorManagerTest, AccelerometerBufferIsCollectedDrainedAndBounded) {
    sampler->collectData();  // not started: nothing
    EXPECT_TRUE(sampler->getSensorInformation().empty());
    sampler->start();
    sampler->collectData();  // no reading yet: an empty sample
    runtime.advance(0.1);
    sampler->collectData();
    auto samples = sampler->getSensorInformation();
    ASSERT_EQ(samples.size(), 2u);
    // Before any reading exists, the sample is empty and serialises to an empty object.
    EXPECT_EQ(samples[0].toJson(), nlohmann::json::object());
    // Gravity (0, 0, -1) plus the user acceleration, rounded to two places.
    EXPECT_EQ(samples[1].toJson(), (nlohmann::json{{"X", 0.3f}, {"Y", -0.2f}, {"Z", -0.95f}}));
    // The previous call drained the buffer.
    EXPECT_TRUE(sampler->getSensorInformation().empty());

    // Nobody drains while requests pause: the buffer keeps only the newest samples.
    for (std::size_t i = 0; i < VeskSensorManager::kAggregateCapacity + 50; ++i)
        sampler->collectData();
    // Once full, the buffer drops its oldest sample for each new one, so 50 extra collections
    // still leave exactly kAggregateCapacity.
    EXPECT_EQ(sampler->getSensorInformation().size(), VeskSensorManager::kAggregateCapacity);

    // Neither a sample collected just before stop nor one collected after it is returned.
    sampler->collectData();
    sampler->stop();
    sampler->collectData();
    EXPECT_TRUE(sampler->getSensorInformation().empty());
}

}  // namespace
}  // namespace vesk::sensing

namespace vesk::sensing {
namespace {

// Delegate calls come from the sensors' queue threads, so the count is atomic.
class CountingSensorDelegate : public VeskSensorManagerDelegate {
public:
    CountingSensorDelegate()
        : VeskSensorManagerDelegate(implementedSensorManagerDelegateOps<CountingSensorDelegate>()) {
    }
    void managerDidUpdateLinearAcceleration(VeskSensorManager&,
                                            const LinearAccelerationSample&) override {
        ++samples;
    }
    void managerDetectedDeviceMotion(VeskSensorManager&, bool) override { ++samples; }
    void managerDidUpdateGyroscope(VeskSensorManager&, const RotationRateSample&) override {
        ++samples;
    }
    std::atomic<int> samples{0};
};

// Deliveries on the sensors' queues while another thread collects, drains and switches the
// compass; after stop nothing more arrives.
TEST(SensorManagerThreads, CollectingWhileDeliveringAndStopping) {
    // Two worker threads let sensor deliveries run concurrently with the loop on this thread.
    platform::AsioRuntime runtime(2);
    auto sensors = motion::SimulatedMotionSensors::create(runtime);
    auto delegate = std::make_shared<CountingSensorDelegate>();
    auto sampler = VeskSensorManager::create(runtime, sensors->factory());
    sampler->setDelegate(delegate);
    sampler->start();
    std::size_t collected = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    // For 300 ms this thread collects, toggles the compass and drains every 5 ms while the streams
    // deliver.
    while (std::chrono::steady_clock::now() < until) {
        sampler->collectData();
        sampler->setShouldCompassBeTurnedOff(!sampler->shouldCompassBeTurnedOff());
        collected += sampler->getSensorInformation().size();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    sampler->stop();
    EXPECT_GT(collected, 0u);
    EXPECT_GT(delegate->samples.load(), 0);
    // The first pause lets a delivery already under way finish; after it the count must stay fixed
    // for the next 100 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a tick under way finishes
    int after = delegate->samples.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(delegate->samples.load(), after);
    EXPECT_EQ(sensors->runningStreams(), 0);
}

}  // namespace
}  // namespace vesk::sensing
