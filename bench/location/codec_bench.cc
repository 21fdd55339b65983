// Cost of reading and writing location requests and of packing an engine state.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "location/loclib/messages.h"
#include "location/loclib/pack64.h"

namespace vesk::loclib {
namespace {

// A request of about `bytes` of JSON: beacons with RSSI series and sensor samples at
// realistic rates, plus keys the engine does not read.
std::string makeRequest(std::size_t bytes) {
    json::EpRequestT r;
    r.V = 1;
    r.Date = "2018-03-04T05:06:07.890Z";
    r.VeskID = "0f8fad5b-d9cb-469f-a165-70867728950e";
    r.Device.OS = "iOS";
    r.Device.Model = "iPhone9,3";
    r.Beacon.emplace();
    r.LinearAcc.emplace();
    r.Gyroscope.emplace();
    r.Quaternion.emplace();
    r.Compass.emplace();
    std::string text;
    // Each pass adds one beacon, four samples 0.02 s apart to each of the three motion series and
    // one compass sample 0.1 s apart. It then serializes the whole request again. The loop stops
    // at the first text of at least `bytes`, so the result overshoots by less than one pass, plus
    // the keys inserted below.
    for (int i = 0; text.size() < bytes; ++i) {
        json::BeaconT b;
        b.UUID = "F7826DA6-4FA2-4E98-8024-BC5B71E0893E";
        b.Major = 100 + i % 7;
        b.Minor = i;
        b.RSSI = -60 - i % 30;
        b.RSSIs = std::vector<std::int64_t>{-61, -63, -70, -66, -64};
        b.Distance = 1.25 * (i % 9);
        b.Date = r.Date;
        r.Beacon->push_back(b);
        for (int k = 0; k < 4; ++k) {
            const double t = 1520139967.0 + (i * 4 + k) * 0.02;
            r.LinearAcc->push_back({0.0123 * k, -0.0456, 0.000789 * i, t});
            r.Gyroscope->push_back({0.1 * k, 0.2, -0.3, t});
            r.Quaternion->push_back({0.01, 0.02, 0.7071067811865476, 0.7071067811865476, t});
        }
        r.Compass->push_back({1, 271.5, 10, 2, 3, 259.25, 1520139967.0 + i * 0.1});
        text = SerializeEpRequest(r);
    }
    // Keys of the central manager that the engine skips.
    text.insert(1, R"("Topic":"ep-req","Counters":{"sent":12,"answered":11,"lost":[1,2,3]},)");
    // The keys were inserted at offset 1, just after the opening brace, so they lead the object
    // and their trailing comma joins the first serialized member.
    return text;
}

const std::string& request30k() {
    // A function-local static builds the text once, on first use. The decode, encode and DOM-parse
    // benchmarks all read this same text, so their byte rates compare directly.
    static const std::string text = makeRequest(30 * 1024);
    return text;
}

void BM_DecodeRequest(benchmark::State& state) {
    const std::string& text = request30k();
    for (auto _ : state) {
        json::EpRequestT r = DeserializeEpRequest(text);
        // DoNotOptimize keeps the decoded value observable, so the compiler cannot drop the
        // decoding work.
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DecodeRequest);

void BM_EncodeRequest(benchmark::State& state) {
    // Decoded once, outside the timed loop. The encoder then writes only what the decoder kept, so
    // n (the basis of bytes processed here) is the output's size and need not equal the input
    // text's size.
    const json::EpRequestT r = DeserializeEpRequest(request30k());
    std::size_t n = 0;
    for (auto _ : state) {
        std::string out = SerializeEpRequest(r);
        n = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
BENCHMARK(BM_EncodeRequest);

void BM_NlohmannDomParse(benchmark::State& state) {
    const std::string& text = request30k();
    for (auto _ : state) {
        auto doc = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(doc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannDomParse);

void BM_Pack64State100k(benchmark::State& state) {
    // The request is built and decoded once, before timing, so the loop times Pack64 alone on a
    // decoded value.
    const json::EpRequestT value = DeserializeEpRequest(makeRequest(100 * 1024));
    const std::size_t jsonSize = SerializeEpRequest(value).size() + 1;
    std::size_t packed = 0;
    for (auto _ : state) {
        std::string p = Pack64(value);
        packed = p.size();
        benchmark::DoNotOptimize(p);
    }
    state.counters["json_bytes"] = static_cast<double>(jsonSize);
    state.counters["packed_bytes"] = static_cast<double>(packed);
    // Pack64's text ends in Base64, which writes 4 characters for every 3 bytes, so packed/4*3
    // recovers the compressed size: 40,000 packed characters give 30,000 bytes.
    state.counters["zlib_bytes"] = static_cast<double>(packed / 4 * 3);
}
BENCHMARK(BM_Pack64State100k)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vesk::loclib
