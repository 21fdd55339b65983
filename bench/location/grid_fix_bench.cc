// Cost of the RSSI grid fix with 5, 20 and 50 beams, on the calling thread and on the worker pool.
#include <benchmark/benchmark.h>

#include <cmath>

#include "location/loclib/dr/grid_fix.h"

namespace vesk::loclib::dr {
namespace {

std::vector<Beam> beams(int n) {
    std::vector<Beam> v;
    for (int i = 0; i < n; ++i) {
        Beam b;
        b.X = 5 + 3.7 * (i % 7) + 0.13 * i;
        b.Y = 4 + 2.9 * (i / 7) + 0.07 * i;
        b.Z = 3;
        b.RSSI = -55 - 0.9 * i;
        b.Count = 5 + i % 11;
        b.Directional = i % 3 == 0;
        b.Direction = 45.0 * (i % 8);
        b.MapId = "m1";
        v.push_back(b);
    }
    SortRssiSamples(v);
    return v;
}

void run(benchmark::State& state, WorkerPool* pool) {
    const std::vector<Beam> b = beams(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        LocalFix f = EvaluateGrid(b, antennas::PathLossParams{}, "m1", pool);
        benchmark::DoNotOptimize(f);
    }
    state.counters["workers"] = static_cast<double>(pool ? pool->workers() : 0);
}

void BM_GridFixSerial(benchmark::State& state) { run(state, nullptr); }
BENCHMARK(BM_GridFixSerial)->Arg(5)->Arg(20)->Arg(50)->Unit(benchmark::kMicrosecond);

// The engine's pool (one worker per core less one).
void BM_GridFixPool(benchmark::State& state) { run(state, &WorkerPool::shared()); }
BENCHMARK(BM_GridFixPool)->Arg(5)->Arg(20)->Arg(50)->Unit(benchmark::kMicrosecond);

// Pools of 1 and 3 workers, to show how the evaluation scales on the machine at hand.
void BM_GridFixPoolOf(benchmark::State& state) {
    static WorkerPool one(1), three(3);
    run(state, state.range(1) == 1 ? &one : &three);
}
BENCHMARK(BM_GridFixPoolOf)
    ->ArgsProduct({{20, 50}, {1, 3}})
    ->ArgNames({"beams", "workers"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vesk::loclib::dr
