// Compression of a location request of about 8 KB: the SDK's payload compressor beside zlib called
// directly with the same parameters (default level, raw deflate, window bits -15, memory level 4).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sdk/services/compression/compressor.h"

namespace {

using vesk::services::Bytes;
using vesk::services::ByteView;

// A location request as the central manager builds it: beacons with RSSI series, sensor series and
// device facts, with the mild variation of real readings. Grown to just over 8 KB.
std::string locationRequest() {
    using nlohmann::json;
    std::uint32_t seed = 12345;
    // A linear congruential step that wraps modulo 2^32; the value is shifted right by 16 and
    // reduced into [0, range). For example, next(30) in the RSSI loop gives readings from -60 down
    // to -89.
    auto next = [&seed](int range) {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>((seed >> 16) % static_cast<std::uint32_t>(range));
    };
    json request = {
        {"DeviceID", "0f8fad5b-d9cb-469f-a165-70867728950e"},
        {"DeviceInfo",
         {{"Model", "iPhone 8"}, {"OS", "11.2.6"}, {"Battery", 73.0}, {"AppVersion", "2.4.1"}}},
        {"Time", "2026-01-01T12:05:00.000Z"},
        {"SeqNum", 4711},
        {"Latency", 87.5},
    };
    json beacons = json::array();
    json accelerometer = json::array();
    json quaternion = json::array();
    // Every pass re-serialises all four parts and stops once their summed sizes reach 8192. The
    // final dump adds keys and separators, so the payload ends slightly over 8 KB.
    for (int i = 0; request.dump().size() + beacons.dump().size() + accelerometer.dump().size() +
                        quaternion.dump().size() <
                    8192;
         ++i) {
        json rssi = json::array();
        for (int k = 0; k < 6; ++k) rssi.push_back(-60 - next(30));
        beacons.push_back({{"UUID", "f7826da6-4fa2-4e98-8024-bc5b71e0893e"},
                           {"Major", 1 + next(3)},
                           {"Minor", 100 + next(400)},
                           {"RSSI", rssi},
                           {"Type", "AltBeacon"}});
        // Sensor samples are spaced 20 ms apart.
        accelerometer.push_back({{"Time", 1767269100000 + i * 20},
                                 {"X", next(2000) / 1000.0 - 1},
                                 {"Y", next(2000) / 1000.0 - 1},
                                 {"Z", next(2000) / 1000.0 - 1}});
        quaternion.push_back({{"Time", 1767269100000 + i * 20},
                              {"W", next(1000) / 1000.0},
                              {"X", next(1000) / 1000.0},
                              {"Y", next(1000) / 1000.0},
                              {"Z", next(1000) / 1000.0}});
    }
    request["Beacon"] = beacons;
    request["Accelerometer"] = accelerometer;
    request["Quaternion"] = quaternion;
    return request.dump();
}

const std::string& payload() {
    // A function-local static is built once, on first use. Both benchmarks share it, and
    // generating it stays outside their timed loops.
    static const std::string text = locationRequest();
    return text;
}

ByteView bytes(const std::string& text) {
    // The view borrows the string's storage, so it stays valid only while that string lives; here
    // that is the static payload.
    return ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

void BM_VSKCompressorDeflate(benchmark::State& state) {
    const ByteView input = bytes(payload());
    std::size_t outSize = 0;
    for (auto _ : state) {
        auto out = vesk::services::VSKCompressor::deflate(input);
        // Only the last iteration's output size is kept, for the counters below.
        outSize = out->size();
        // Keeps the compiler from discarding a compression whose result is otherwise unused.
        benchmark::DoNotOptimize(out);
    }
    state.counters["in_bytes"] = static_cast<double>(input.size());
    state.counters["out_bytes"] = static_cast<double>(outSize);
    // Input over output size; for example, 8200 bytes in and 2050 out gives 4.0.
    state.counters["ratio"] = static_cast<double>(input.size()) / static_cast<double>(outSize);
    // Lets the library report throughput as input bytes per second.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_VSKCompressorDeflate)->Unit(benchmark::kMicrosecond);

void BM_ZlibRawDeflate(benchmark::State& state) {
    const ByteView input = bytes(payload());
    std::size_t outSize = 0;
    for (auto _ : state) {
        // A fresh stream per iteration means setup and teardown are timed too, as in a one-shot
        // compressor call.
        z_stream stream{};
        // Window bits of -15 select raw deflate with a 32 KB window and no zlib header or
        // checksum; 4 is the memory level.
        deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 4, Z_DEFAULT_STRATEGY);
        // deflateBound is the worst-case output size, so the single Z_FINISH call below fits in
        // one pass.
        Bytes out(deflateBound(&stream, static_cast<uLong>(input.size())));
        // zlib's next_in is not const, so the cast is needed; deflate only reads the input.
        stream.next_in = const_cast<Bytef*>(input.data());
        stream.avail_in = static_cast<uInt>(input.size());
        stream.next_out = out.data();
        stream.avail_out = static_cast<uInt>(out.size());
        deflate(&stream, Z_FINISH);
        outSize = stream.total_out;
        // Frees the stream's internal state; without it every iteration would leak.
        deflateEnd(&stream);
        benchmark::DoNotOptimize(out);
    }
    state.counters["in_bytes"] = static_cast<double>(input.size());
    state.counters["out_bytes"] = static_cast<double>(outSize);
    state.counters["ratio"] = static_cast<double>(input.size()) / static_cast<double>(outSize);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}
BENCHMARK(BM_ZlibRawDeflate)->Unit(benchmark::kMicrosecond);

}  // namespace
