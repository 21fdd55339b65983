// Cost of one device-motion sample in the sampler, and the heap allocations it makes.
#include <benchmark/benchmark.h>

#include "bench/common/allocation_counter.h"
#include "platform/motion/simulated_motion.h"
#include "platform/runtime/virtual_runtime.h"
#include "sdk/sensing/sensor_manager.h"

namespace vesk::sensing {
namespace {

// A delegate that keeps what the central manager keeps: the latest samples and the motion flag.
class Sink : public VeskSensorManagerDelegate {
public:
    Sink() : VeskSensorManagerDelegate(implementedSensorManagerDelegateOps<Sink>()) {}
    void managerDidUpdateLinearAcceleration(VeskSensorManager&,
                                            const LinearAccelerationSample& s) override {
        linear = s;
    }
    void managerDetectedDeviceMotion(VeskSensorManager&, bool isMoving) override {
        moving = isMoving;
    }
    void managerDidUpdatedQuaternionData(VeskSensorManager&, const AttitudeSample& s) override {
        attitude = s;
    }
    LinearAccelerationSample linear;
    AttitudeSample attitude;
    bool moving = false;
};

class BusSink : public services::VeskCommonDelegateProtocol {
public:
    BusSink() : VeskCommonDelegateProtocol(services::implementedCommonDelegateOps<BusSink>()) {}
    void managerDidUpdateLinearAccelerationData(services::VeskCommonDelegateManager&, double x,
                                                double, double) override {
        last = x;
    }
    double last = 0.0;
};

// One device-motion delivery and its attitude twin, as they arrive at 100 Hz: linear-acceleration
// sample, bus post, motion test and attitude sample.
void BM_DeviceMotionSample(benchmark::State& state) {
    platform::VirtualRuntime runtime;
    auto sensors = platform::motion::SimulatedMotionSensors::create(runtime);
    auto sampler = VeskSensorManager::create(runtime, sensors->factory());
    auto sink = std::make_shared<Sink>();
    auto bus = std::make_shared<services::VeskCommonDelegateManager>();
    auto busSink = std::make_shared<BusSink>();
    bus->addDelegate(busSink);
    sampler->setDelegate(sink);
    sampler->setVeskCommonDelegateManager(bus);

    platform::motion::DeviceMotion motion;
    motion.attitude = {0.1, 0.2, 0.3, 0.9};
    std::size_t i = 0;
    std::size_t before = bench::allocationCount();
    for (auto _ : state) {
        // A step-like oscillation, so the motion test sees both branches.
        motion.userAcceleration = {0.0, 0.0, (i++ % 50 < 25) ? 0.3 : 0.02};
        sampler->handleDeviceMotion(&motion, nullptr);
        sampler->handleAttitude(&motion, nullptr);
        benchmark::DoNotOptimize(sink->linear);
    }
    state.counters["allocs_per_sample"] =
        benchmark::Counter(static_cast<double>(bench::allocationCount() - before) /
                           static_cast<double>(state.iterations()));
}
BENCHMARK(BM_DeviceMotionSample);

}  // namespace
}  // namespace vesk::sensing
