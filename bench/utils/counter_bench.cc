#include <benchmark/benchmark.h>

#include "utils/metric/telemetry.h"

namespace {

using vesk::utils::metric::Counter;
using vesk::utils::metric::Telemetry;
using vesk::utils::statsock::Registry;

struct Shared {
    Registry registry;
    Telemetry telemetry{registry};
    std::shared_ptr<Counter> counter;
    explicit Shared(bool enabled) {
        telemetry.ENABLED = enabled;
        counter = telemetry.NewCounter("bench.counter");
    }
};

// One telemetry with reporting off and one with it on, set before any thread starts.
Shared& shared(bool enabled) {
    static Shared* off = new Shared(false);
    static Shared* on = new Shared(true);
    return enabled ? *on : *off;
}

// Counter increment; the argument switches reporting (and so the report queue) on.
void BM_CounterInc(benchmark::State& state) {
    Counter& counter = *shared(state.range(0) != 0).counter;
    for (auto _ : state) counter.Inc();
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_CounterInc)
    ->ArgName("telemetry")
    ->Arg(0)
    ->Arg(1)
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime();

}  // namespace
