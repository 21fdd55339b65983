// Cost of one bus post to five listeners, and the heap allocations it makes.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <memory>
#include <vector>

#include "bench/common/allocation_counter.h"
#include "sdk/services/event_bus.h"

namespace {

using vesk::services::implementedCommonDelegateOps;
using vesk::services::VeskCommonDelegateManager;
using vesk::services::VeskCommonDelegateProtocol;

// Implements the benchmarked operations, as the diagnostics and central managers do.
class CountingListener : public VeskCommonDelegateProtocol {
public:
    CountingListener()
        : VeskCommonDelegateProtocol(implementedCommonDelegateOps<CountingListener>()) {}
    void managerDidUpdateNetworkLatency(VeskCommonDelegateManager&, double latency) override {
        sum += latency;
    }
    void managerDidUpdateLinearAccelerationData(VeskCommonDelegateManager&, double x, double,
                                                double) override {
        sum += x;
    }
    void managerDidReceiveClientMsg(VeskCommonDelegateManager&,
                                    const vesk::platform::ReceivedJson& message) override {
        sum += static_cast<double>(message.text().size());
    }
    double sum = 0;
};

constexpr int kListeners = 5;

template <class Post>
void runPosts(benchmark::State& state, Post post) {
    VeskCommonDelegateManager bus;
    std::vector<std::shared_ptr<CountingListener>> listeners;
    for (int i = 0; i < kListeners; ++i) {
        listeners.push_back(std::make_shared<CountingListener>());
        bus.addDelegate(listeners.back());
    }
    const std::size_t before = vesk::bench::allocationCount();
    for (auto _ : state) {
        post(bus);
    }
    const std::size_t allocations = vesk::bench::allocationCount() - before;
    state.counters["allocs_per_post"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
    benchmark::DoNotOptimize(listeners.front()->sum);
}

// An unserialised post (a latency update).
void BM_PostUnserialised(benchmark::State& state) {
    runPosts(state, [](VeskCommonDelegateManager& bus) { bus.setNetworkLatency(12.5); });
}
BENCHMARK(BM_PostUnserialised);

// A serialised post (a linear-acceleration sample, the most frequent post).
void BM_PostSerialised(benchmark::State& state) {
    runPosts(state, [](VeskCommonDelegateManager& bus) {
        bus.setUpdatedLinearAccelerationData(0.1, 0.2, 0.3);
    });
}
BENCHMARK(BM_PostSerialised);

// A post with an object argument (a client message text).
void BM_PostClientMessage(benchmark::State& state) {
    const std::string text = R"({"type":"zone","zone":"lobby"})";
    const vesk::platform::ReceivedJson message(text);
    runPosts(state, [&](VeskCommonDelegateManager& bus) { bus.setReceiveClientMsg(message); });
}
BENCHMARK(BM_PostClientMessage);

}  // namespace
