// Round trips through the stand-in cloud on loopback: a location request over the WebSocket and
// the same payload over UDP, each to its routed answer. Each iteration's time is that round trip;
// the counters give its median and 99th percentile in microseconds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include "tests/sdk/cloud/link/linked_session.h"

namespace {

using namespace vesk;
using cloud::testing_support::LinkedSession;
using Clock = std::chrono::steady_clock;

void reportPercentiles(benchmark::State& state, std::vector<double> micros) {
    if (micros.empty()) return;
    std::sort(micros.begin(), micros.end());
    const auto at = [&](double q) {
        return micros[std::min(micros.size() - 1, static_cast<std::size_t>(q * micros.size()))];
    };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
}

// Sends with `send` and waits for the next location answer; the round trip in microseconds, or a
// negative number when no answer came.
template <class Send>
double roundTrip(LinkedSession& link, Send send) {
    auto& collector = *link.collector;
    std::size_t before;
    {
        std::lock_guard lock(collector.mutex);
        before = collector.locations.size();
    }
    const auto start = Clock::now();
    send();
    if (!collector.waitUntil([&] { return collector.locations.size() > before; }, 5.0)) return -1;
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

void BM_LocationRoundTrip(benchmark::State& state) {
    const bool overUdp = state.range(0) != 0;
    LinkedSession link;
    if (!link.connect()) {
        state.SkipWithError("the session did not connect");
        return;
    }
    const std::string request =
        link.locationRequest(cloud::testing_support::kFloor0, 25.0, 18.0).dump();
    std::shared_ptr<cloud::VSKUDPManager> channel;
    if (overUdp) {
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
        const double us = roundTrip(link, [&] {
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
