// EP frame encode and parse at three payload sizes, with the allocations each encode makes.
#include <benchmark/benchmark.h>

#include "bench/common/allocation_counter.h"
#include "sdk/cloud/frames/ep_frame.h"

namespace {

using vesk::cloud::Bytes;

// Encodes one frame per iteration around a fixed payload of state.range(0) bytes, so only the
// encode's own work and allocations are measured.
void BM_EpFrameEncode(benchmark::State& state) {
    const Bytes payload(static_cast<std::size_t>(state.range(0)), 0x5A);
    // Read before the loop, so the payload's allocation is left out; the frames each iteration
    // builds fall inside the count.
    const std::size_t before = vesk::bench::allocationCount();
    for (auto _ : state) {
        Bytes frame = vesk::cloud::encodeEpFrame(vesk::cloud::ep_subject::kRequest, 5, payload);
        benchmark::DoNotOptimize(frame.data());
    }
    // Allocations over all iterations divided by the iteration count; for example, 3000
    // allocations over 1000 iterations report 3 per encode.
    state.counters["allocs_per_encode"] =
        static_cast<double>(vesk::bench::allocationCount() - before) /
        static_cast<double>(state.iterations());
    // Counts payload bytes only, not the frame's header, so the three sizes compare by payload.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_EpFrameEncode)->Arg(200)->Arg(4096)->Arg(65536);

void BM_EpFrameParse(benchmark::State& state) {
    // Built once, outside the timed loop, so only parsing is timed.
    const Bytes frame =
        vesk::cloud::encodeEpFrame(vesk::cloud::ep_subject::kRequest, 5,
                                   Bytes(static_cast<std::size_t>(state.range(0)), 0x5A));
    for (auto _ : state) {
        auto parsed = vesk::cloud::parseEpFrame(frame);
        benchmark::DoNotOptimize(parsed);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_EpFrameParse)->Arg(200)->Arg(4096)->Arg(65536);

// The parse the session uses: header checks, UTF-8 check of the body, copies into texts.
void BM_EpMessageParse(benchmark::State& state) {
    // Every payload byte is 0x5A, below 0x80, so the body passes the UTF-8 check.
    const Bytes frame =
        vesk::cloud::encodeEpFrame(vesk::cloud::ep_subject::kRequest, 5,
                                   Bytes(static_cast<std::size_t>(state.range(0)), 0x5A));
    for (auto _ : state) {
        auto parsed = vesk::cloud::parseEpMessage(frame);
        benchmark::DoNotOptimize(parsed);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_EpMessageParse)->Arg(200)->Arg(4096)->Arg(65536);

}  // namespace
