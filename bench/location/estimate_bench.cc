// One location estimate on the standard fixture: median and 99th-percentile time, the size of the
// packed states, and the time zlib alone takes to compress the full state's JSON at level 6, the
// floor no packing of that state can go below; and the CPU of the whole process per estimate.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "bench/location/estimate_fixture.h"
#include "location/location_json/codec.h"
#include "location/loclib/fusion/packed_states.h"
#include "location/loclib/pack64.h"

namespace vesk::loclib::bench {
namespace {

double seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Microseconds zlib takes to compress `text` at level 6 (the mean of `runs`).
double deflateMicros(const std::string& text, int runs) {
    std::vector<Bytef> out(compressBound(static_cast<uLong>(text.size())));
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < runs; ++i) {
        uLongf n = static_cast<uLongf>(out.size());
        compress2(out.data(), &n, reinterpret_cast<const Bytef*>(text.data()),
                  static_cast<uLong>(text.size()), 6);
        benchmark::DoNotOptimize(out.data());
    }
    return seconds(std::chrono::steady_clock::now() - start) * 1e6 / runs;
}

// One estimate on the fixture's next request, timed alone: its time goes to `times`, in units of
// 1/perSecond s.
std::string timedEstimate(benchmark::State& state, EstimateFixture& f, std::vector<double>& times,
                          double perSecond) {
    state.PauseTiming();
    const std::string request = f.nextRequest();
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    std::string answer = f.store().GetLocationEstimate("", request, f.key());
    times.push_back(seconds(std::chrono::steady_clock::now() - start) * perSecond);
    return answer;
}

void BM_GetLocationEstimate(benchmark::State& state) {
    EstimateFixture f;
    // The first estimate takes in the 120 stored answers; from then on the cloud answers each
    // request, and the state keeps 120.
    f.store().GetLocationEstimate("", f.nextRequest(), f.key());
    std::vector<double> micros;
    std::size_t full = 0, lite = 0;
    for (auto _ : state) {
        const std::string answer = timedEstimate(state, f, micros, 1e6);
        state.PauseTiming();
        const Json a = Json::parse(answer);
        full = a["DRInternals"]["State"].get<std::string>().size();
        lite = a["DRInternals"]["StateLite"].get<std::string>().size();
        f.store().StoreEpResponse("", f.answer(f.key()).dump(), 250);
        state.ResumeTiming();
    }
    std::sort(micros.begin(), micros.end());
    std::string json;
    f.store().View("", [&](const fusion::Data& d) { json = loclib::json::encode(d.State); });
    const double zlib = deflateMicros(json, 20);
    const double p50 = micros[micros.size() / 2];
    state.counters["p50_us"] = p50;
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];
    state.counters["state_B"] = static_cast<double>(full);
    state.counters["lite_B"] = static_cast<double>(lite);
    state.counters["json_B"] = static_cast<double>(json.size());
    state.counters["zlib_us"] = zlib;
    state.counters["p50_per_zlib"] = p50 / zlib;
}
BENCHMARK(BM_GetLocationEstimate)->Unit(benchmark::kMicrosecond)->MinTime(5.0);

// The same estimate with the CPU of every thread of the process (the caller's, the engine's pool
// and any thread that packs), per estimate: what the estimate costs the phone, not only its caller.
void BM_GetLocationEstimateProcessCpu(benchmark::State& state) {
    EstimateFixture f;
    f.store().GetLocationEstimate("", f.nextRequest(), f.key());
    for (auto _ : state) {
        state.PauseTiming();
        const std::string request = f.nextRequest();
        state.ResumeTiming();
        const std::string answer = f.store().GetLocationEstimate("", request, f.key());
        benchmark::DoNotOptimize(answer.data());
        state.PauseTiming();
        f.store().StoreEpResponse("", f.answer(f.key()).dump(), 250);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_GetLocationEstimateProcessCpu)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(5.0);

}  // namespace
}  // namespace vesk::loclib::bench

namespace vesk::loclib::bench {
namespace {

// The parts of packing the full state of the same fixture, on the calling thread: the JSON text
// alone, and the whole packing (JSON, zlib, Base64).
void BM_PackFullState(benchmark::State& state) {
    EstimateFixture f;
    for (int i = 0; i < 3; ++i) {
        f.store().GetLocationEstimate("", f.nextRequest(), f.key());
        f.store().StoreEpResponse("", f.answer(f.key()).dump(), 250);
    }
    dr::State copy;
    f.store().View("", [&](const fusion::Data& d) { copy = dr::CopyState(d.State); });
    const bool jsonOnly = state.range(0) == 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string out = jsonOnly ? loclib::json::encode(copy) : Pack64(copy);
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["out_B"] = static_cast<double>(bytes);
}
BENCHMARK(BM_PackFullState)->Arg(0)->Arg(1)->ArgName("packed")->Unit(benchmark::kMicrosecond);

// Both packed forms of the same state as every answer carries them (the whole state and its lite
// form): on the calling thread alone (0), or with the lite form compressed on the engine's pool
// (1), as the store packs them.
void BM_PackStates(benchmark::State& state) {
    EstimateFixture f;
    for (int i = 0; i < 3; ++i) {
        f.store().GetLocationEstimate("", f.nextRequest(), f.key());
        f.store().StoreEpResponse("", f.answer(f.key()).dump(), 250);
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        f.store().View("", [&](const fusion::Data& d) {
            const fusion::PackedStates p =
                state.range(0) == 0
                    ? fusion::PackStates(d.State, fusion::kLiteResponses)
                    : fusion::PackStates(d.State, fusion::kLiteResponses, WorkerPool::shared());
            bytes = p.full.size() + p.lite.size();
            benchmark::DoNotOptimize(p.full.data());
        });
    }
    state.counters["out_B"] = static_cast<double>(bytes);
}
BENCHMARK(BM_PackStates)->Arg(0)->Arg(1)->ArgName("pool")->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vesk::loclib::bench

namespace vesk::loclib::bench {
namespace {

// Cloud answers larger than real ones (their "VeskID" of the given size, in text that compresses
// about as badly as Base64): 120 of them stored, and one more after every estimate. An estimate's
// time and the size of its answer show whether the large answers reach the state: those of 100 KB
// are left out, those of 7 KB are about the largest kept.
void BM_GetLocationEstimateLargeAnswers(benchmark::State& state) {
    EstimateFixture f;
    const auto size = static_cast<std::size_t>(state.range(0));
    std::uint64_t seed = 88172645463325252ull;
    const auto largeAnswer = [&](std::uint64_t key) {
        static constexpr char kDigits[] =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string id(size, 'A');
        for (char& c : id) {
            seed ^= seed << 13;
            seed ^= seed >> 7;
            seed ^= seed << 17;
            c = kDigits[seed % 64];
        }
        Json a = f.answer(key);
        a["VeskID"] = std::move(id);
        return a.dump();
    };
    for (int i = 0; i < 120; ++i) f.store().StoreEpResponse("", largeAnswer(f.key()), 250);
    std::vector<double> millis;
    std::size_t answerBytes = 0;
    for (auto _ : state) {
        const std::string answer = timedEstimate(state, f, millis, 1e3);
        state.PauseTiming();
        answerBytes = answer.size();
        f.store().StoreEpResponse("", largeAnswer(f.key()), 250);
        state.ResumeTiming();
    }
    std::sort(millis.begin(), millis.end());
    state.counters["p50_ms"] = millis[millis.size() / 2];
    state.counters["answer_B"] = static_cast<double>(answerBytes);
}
BENCHMARK(BM_GetLocationEstimateLargeAnswers)
    ->Arg(100000)
    ->Arg(7000)
    ->ArgName("idB")
    ->Iterations(8)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vesk::loclib::bench
