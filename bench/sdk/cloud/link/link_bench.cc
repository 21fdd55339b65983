// Round trips through the stand-in cloud on loopback: a REST query to its routed reply, and a
// location request over the WebSocket and the same payload over UDP, each to its routed answer.
// Each iteration's time is that round trip; the counters give its median and 99th percentile in
// microseconds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include "tests/sdk/cloud/link/linked_session.h"

namespace {

using namespace vesk;
using cloud::testing_support::LinkedSession;
using Clock = std::chrono::steady_clock;

// Takes the samples by value and sorts its own copy; when no iteration completed, for example
// because the first round trip timed out, it sets no counters.
void reportPercentiles(benchmark::State& state, std::vector<double> micros) {
    if (micros.empty()) return;
    std::sort(micros.begin(), micros.end());
    // Nearest-rank index, the floor of q times n, clamped to the last element: with 2000 samples
    // p50 reads sorted element 1000 and p99 reads element 1980, and with 1 sample both read
    // element 0.
    const auto at = [&](double q) {
        return micros[std::min(micros.size() - 1, static_cast<std::size_t>(q * micros.size()))];
    };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
}

// Sends with `send` and waits until `count` grows; the round trip in microseconds, or a
// negative number when no answer came.
template <class Count, class Send>
double roundTrip(LinkedSession& link, Count count, Send send) {
    // Reads the baseline count under the collector's mutex before the clock starts and before
    // sending, so a reply that lands quickly is still seen as growth past this baseline.
    auto& collector = *link.collector;
    std::size_t before;
    {
        std::lock_guard lock(collector.mutex);
        before = count();
    }
    const auto start = Clock::now();
    send();
    // Waits up to 5.0 for the count to pass the baseline; the -1 tells callers no answer came, and
    // they check for it with us < 0.
    if (!collector.waitUntil([&] { return count() > before; }, 5.0)) return -1;
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// `path` is answered with a reply of the size the label gives.
void restRoundTrip(benchmark::State& state, const std::string& path, const std::string& type) {
    // A fresh session for each benchmark run; when it fails to connect the benchmark is skipped
    // before any iteration runs.
    LinkedSession link;
    if (!link.connect()) {
        state.SkipWithError("the session did not connect");
        return;
    }
    auto& collector = *link.collector;
    std::vector<double> micros;
    for (auto _ : state) {
        const double us = roundTrip(
            link, [&] { return collector.rest.size(); },
            [&] { link.session->sendRESTQueryAndType(path, type); });
        if (us < 0) {
            state.SkipWithError("no reply within 5 s");
            break;
        }
        // With UseManualTime, each iteration reports exactly the measured round trip, converted
        // from microseconds to the seconds SetIterationTime takes.
        state.SetIterationTime(us / 1e6);
        micros.push_back(us);
        // Trims the reply list to its newest entry under the lock, so it stays small over 2000
        // iterations and the newest reply is still there for the size label after the loop.
        std::lock_guard lock(collector.mutex);
        if (collector.rest.size() > 1) collector.rest.erase(collector.rest.begin());  // keep one
    }
    // The size of the last kept reply as serialized JSON text, or 0 when no reply was ever kept.
    const std::size_t size = collector.rest.empty() ? 0 : collector.rest.back().reply.dump().size();
    state.SetLabel(path + ", " + std::to_string(size) + " B reply");
    reportPercentiles(state, std::move(micros));
}

void BM_RestRoundTripSites(benchmark::State& state) { restRoundTrip(state, "/sites", "sites"); }
void BM_RestRoundTripDevices(benchmark::State& state) {
    restRoundTrip(state, std::string("/sites/") + cloud::testing_support::kSite + "/devices",
                  "beacons");
}
// A fixed 2000 iterations gives the p99 counter about 20 samples above it.
BENCHMARK(BM_RestRoundTripSites)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);
BENCHMARK(BM_RestRoundTripDevices)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(2000);

void BM_LocationRoundTrip(benchmark::State& state) {
    // Arg(0) runs the WebSocket path and Arg(1) runs the UDP path.
    const bool overUdp = state.range(0) != 0;
    LinkedSession link;
    if (!link.connect()) {
        state.SkipWithError("the session did not connect");
        return;
    }
    // The request is built and serialized once, so every iteration sends the same text and no JSON
    // work is timed.
    const std::string request =
        link.locationRequest(cloud::testing_support::kFloor0, 25.0, 18.0).dump();
    std::shared_ptr<cloud::VSKUDPManager> channel;
    if (overUdp) {
        // UDP mode asks for UDP setup, waits for a UDP test result and requires isUsingUDP;
        // otherwise the run is skipped, and for WebSocket runs channel stays null.
        link.session->sendUDPSetup();
        auto& collector = *link.collector;
        if (!collector.waitUntil([&] { return !collector.udpTests.empty(); }) ||
            !collector.udp.isUsingUDP()) {
            state.SkipWithError("UDP was not set up");
            return;
        }
        channel = collector.udp.channel();
    }
    std::vector<double> micros;
    for (auto _ : state) {
        const double us = roundTrip(
            link, [&] { return link.collector->locations.size(); },
            [&] {
                // A non-null channel is what selects UDP here.
                if (channel) {
                    channel->send(request);
                } else {
                    link.session->sendWithRequestSeqNumAndWebsocketCounter(request, 1, 1);
                }
            });
        if (us < 0) {
            state.SkipWithError("no answer within 5 s");
            break;
        }
        state.SetIterationTime(us / 1e6);
        micros.push_back(us);
        std::lock_guard lock(link.collector->mutex);
        // Clearing all locations sets the next iteration's baseline back to 0.
        link.collector->locations.clear();
    }
    state.SetLabel(std::to_string(request.size()) + " B request" +
                   (overUdp ? ", UDP" : ", WebSocket"));
    reportPercentiles(state, std::move(micros));
}
BENCHMARK(BM_LocationRoundTrip)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("udp")
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(2000);

}  // namespace
