// Cost of one request tick's own work (the document with 99 beams of 10 readings and a second of
// motion samples, its JSON text and its compression; no engine, no transport), beside zlib alone
// compressing the same text.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>

#include "bench/sdk/central/bench_host.h"
#include "platform/bluetooth/simulated_central_manager.h"
#include "platform/location/simulated_location_manager.h"
#include "platform/motion/simulated_motion.h"
#include "platform/network/simulated_network.h"
#include "platform/runtime/virtual_runtime.h"
#include "platform/storage/key_value_store.h"
#include "platform/storage/paths.h"
#include "sdk/central/core/central_manager.h"
#include "sdk/central/engine/central_engine.h"
#include "sdk/central/request/json_text.h"
#include "sdk/central/request/request_builder.h"
#include "sdk/sensing/beacon_manager.h"
#include "sdk/services/compression/compressor.h"
#include "sdk/services/event_bus.h"
#include "sdk/services/logging/console_logger.h"

namespace {

using namespace vesk;
using json = nlohmann::json;

json beams() {
    json out = json::array();
    for (int i = 0; i < 99; ++i) {
        json rssis = json::array();
        for (int r = 0; r < 10; ++r) rssis.push_back(-55 - (i + r) % 40);
        out.push_back({{"UUID", "f7826da6-4fa2-4e98-8024-bc5b71e0893e"},
                       {"Major", std::to_string(100 + i / 10)},
                       {"Minor", std::to_string(i)},
                       {"TxPower", -59},
                       {"RSSIs", rssis},
                       {"Frame", "<0201061aff4c000215f7826da64fa24e988024bc5b71e0893e>"}});
    }
    return out;
}

// A second of samples, as the sensor callbacks store them.
void fillSeries(central::CentralFields& f, double t) {
    for (int i = 0; i < 60; ++i) {
        const double time = t + i / 60.0;
        f.deviceAccelerationInformation.append({time, 0.0123 * i, -0.0456, 0.981});
        f.deviceQuaternionInformation.append({time, 0.01, 0.02, 0.7071, 0.7071});
    }
    for (int i = 0; i < 10; ++i) {
        const double time = t + i / 10.0;
        f.deviceGyroscopeInformation.append({time, 0.01f, -0.02f, 0.3f});
        f.deviceHeadingInformation.append({time, 93.5f, 90.5f, 5.0f, 21.3, -4.2, -38.9});
        f.deviceAltimeterInformation.append({1013.25});
    }
}

// A manager whose every tick has 99 beams to send.
struct Host : bench::BenchHost {
    Host() : BenchHost("request") {
        impl().fields().beaconInformation.set(beams());  // every benchmark ticks with 99 beams
    }
};

// What the tick does between gathering the beams and handing the payload over.
std::string buildAndSerialise(central::CentralManager& m) {
    auto& builder = m.requestBuilder();
    auto& f = m.fields();
    f.pressure = builder.getPressure();
    json document = builder.basicInformationToSendToCloudWithTopic(f.topic.get());
    builder.addTickBlock(document);
    central::RequestOneShots oneShots;
    builder.addMarkerAndAppFacts(document, std::nullopt, oneShots);
    central::WrittenMembers written;
    builder.addCriticalInformationToLocationRequest(document, oneShots, &written);
    builder.addAppMessageEntries(document, oneShots);
    std::string text;
    builder.appendDRPayload(document, std::nullopt, &text, &written);
    return text;
}

void BM_RequestTickWork(benchmark::State& state) {
    Host host;
    auto& f = host.impl().fields();
    std::size_t jsonBytes = 0, compressedBytes = 0;
    double t = 1767225600.0;
    for (auto _ : state) {
        state.PauseTiming();
        fillSeries(f, t += 1.0);
        state.ResumeTiming();
        const std::string text = buildAndSerialise(host.impl());
        const auto payload = services::VSKCompressor::deflate(text);
        benchmark::DoNotOptimize(payload);
        jsonBytes = text.size();
        compressedBytes = payload ? payload->size() : 0;
    }
    state.counters["json_bytes"] = static_cast<double>(jsonBytes);
    state.counters["compressed_bytes"] = static_cast<double>(compressedBytes);
}
BENCHMARK(BM_RequestTickWork)->Unit(benchmark::kMicrosecond);

// The SDK's compressor inside the tick: the same work as the line above, with the tick's other work
// (done here with the timer paused) between two compressions, as in the tick.
void BM_SdkCompressorInsideTheTick(benchmark::State& state) {
    Host host;
    auto& f = host.impl().fields();
    double t = 1767225600.0;
    for (auto _ : state) {
        state.PauseTiming();
        fillSeries(f, t += 1.0);
        const std::string text = buildAndSerialise(host.impl());
        state.ResumeTiming();
        const auto payload = services::VSKCompressor::deflate(text);
        benchmark::DoNotOptimize(payload);
    }
}
BENCHMARK(BM_SdkCompressorInsideTheTick)->Unit(benchmark::kMicrosecond);

// zlib alone on the same text, with the same stream settings (raw deflate, memory level 4).
void BM_ZlibAloneOnTheSameText(benchmark::State& state) {
    Host host;
    auto& f = host.impl().fields();
    fillSeries(f, 1767225600.0);
    const std::string text = buildAndSerialise(host.impl());
    std::vector<Bytef> out(compressBound(static_cast<uLong>(text.size())) + 64);
    std::size_t compressedBytes = 0;
    for (auto _ : state) {
        z_stream stream{};
        deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 4, Z_DEFAULT_STRATEGY);
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
        stream.avail_in = static_cast<uInt>(text.size());
        stream.next_out = out.data();
        stream.avail_out = static_cast<uInt>(out.size());
        deflate(&stream, Z_FINISH);
        compressedBytes = stream.total_out;
        deflateEnd(&stream);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["json_bytes"] = static_cast<double>(text.size());
    state.counters["compressed_bytes"] = static_cast<double>(compressedBytes);
}
BENCHMARK(BM_ZlibAloneOnTheSameText)->Unit(benchmark::kMicrosecond);

// The SDK's compressor alone on the same text: what zlib costs inside the tick.
void BM_SdkCompressorOnTheSameText(benchmark::State& state) {
    Host host;
    auto& f = host.impl().fields();
    fillSeries(f, 1767225600.0);
    const std::string text = buildAndSerialise(host.impl());
    for (auto _ : state) {
        const auto payload = services::VSKCompressor::deflate(text);
        benchmark::DoNotOptimize(payload);
    }
}
BENCHMARK(BM_SdkCompressorOnTheSameText)->Unit(benchmark::kMicrosecond);

// Where the tick's time goes besides zlib: building the document (the beams' and the sample series'
// texts written from the fields meanwhile), writing the beams' text alone, and writing the whole
// document's text once.
void BM_DocumentBuildOnly(benchmark::State& state) {
    Host host;
    auto& m = host.impl();
    auto& f = m.fields();
    double t = 1767225600.0;
    for (auto _ : state) {
        state.PauseTiming();
        fillSeries(f, t += 1.0);
        state.ResumeTiming();
        auto& builder = m.requestBuilder();
        f.pressure = builder.getPressure();
        json document = builder.basicInformationToSendToCloudWithTopic(f.topic.get());
        builder.addTickBlock(document);
        central::RequestOneShots oneShots;
        builder.addMarkerAndAppFacts(document, std::nullopt, oneShots);
        central::WrittenMembers written;
        builder.addCriticalInformationToLocationRequest(document, oneShots, &written);
        builder.addAppMessageEntries(document, oneShots);
        benchmark::DoNotOptimize(document);
        benchmark::DoNotOptimize(written);
    }
}
BENCHMARK(BM_DocumentBuildOnly)->Unit(benchmark::kMicrosecond);
void BM_BeamTextOnly(benchmark::State& state) {
    const json list = beams();
    for (auto _ : state) {
        std::string text;
        central::appendJsonText(text, list);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_BeamTextOnly)->Unit(benchmark::kMicrosecond);
void BM_DocumentTextOnly(benchmark::State& state) {
    Host host;
    auto& m = host.impl();
    auto& f = m.fields();
    fillSeries(f, 1767225600.0);
    auto& builder = m.requestBuilder();
    json document = builder.basicInformationToSendToCloudWithTopic(f.topic.get());
    central::RequestOneShots oneShots;
    builder.addCriticalInformationToLocationRequest(document, oneShots);
    for (auto _ : state) {
        std::string s = central::RequestBuilder::serialise(document);
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_DocumentTextOnly)->Unit(benchmark::kMicrosecond);

}  // namespace
