// Cost of accounting one location request (sent and answered, or sent and timed out) while 1, 100
// or 10,000 other requests are outstanding, and the heap allocations it makes.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "bench/common/allocation_counter.h"
#include "platform/runtime/virtual_runtime.h"
#include "sdk/services/diagnostics/diagnostics_manager.h"
#include "sdk/services/event_bus.h"

namespace {

using vesk::services::VeskCommonDelegateManager;
using vesk::services::VeskCommonDelegateProtocol;
using vesk::services::VeskDiagnosticsManager;
using vesk::services::VeskDiagnosticsPaths;
using vesk::services::VeskDiagnosticsSendOp;
using vesk::services::VeskDiagnosticsSendProtocol;

// Takes every report, as the central manager does, and keeps only a checksum.
class Delegate : public VeskDiagnosticsSendProtocol {
public:
    using Op = VeskDiagnosticsSendOp;
    Delegate()
        : VeskDiagnosticsSendProtocol(
              {Op::DidUpdateMetrics, Op::DidUpdateLatency, Op::DidUpdateUnansweredRequests}) {}
    void didUpdateMetrics(const nlohmann::json& record) override { sum += record.size(); }
    void didUpdateLatency(double ms) override { sum += ms; }
    void didUpdateUnansweredRequests(const std::map<std::int32_t, double>& table) override {
        sum += static_cast<double>(table.size());
    }
    double sum = 0;
};

// Listens to the accounting's posts, as the central manager does.
class Listener : public VeskCommonDelegateProtocol {
public:
    Listener()
        : VeskCommonDelegateProtocol(vesk::services::implementedCommonDelegateOps<Listener>()) {}
    void managerDidUpdateNetworkLatency(VeskCommonDelegateManager&, double ms) override {
        sum += ms;
    }
    void managerDidUpdateTimedOutRequestsCount(VeskCommonDelegateManager&,
                                               std::int64_t count) override {
        sum += static_cast<double>(count);
    }
    double sum = 0;
};

struct Fixture {
    explicit Fixture(std::int64_t outstanding) {
        root = std::filesystem::temp_directory_path() /
               ("vesk-bench-accounting-" + std::to_string(::getpid()));
        manager = VeskDiagnosticsManager::create(
            runtime, VeskDiagnosticsPaths{root / "documents", root / "resources"});
        manager->setDelegate(delegate);
        manager->setVeskCommonDelegateManagerInstance(bus);
        bus->addDelegate(manager);
        bus->addDelegate(listener);
        // Requests that stay outstanding, on handles the measured requests never take; sent now,
        // so they do not time out while the benchmark runs.
        for (std::int64_t i = 0; i < outstanding; ++i) {
            send(static_cast<std::int32_t>(1000 + i), runtime.clock().now());
        }
    }
    ~Fixture() { std::filesystem::remove_all(root); }

    void send(std::int32_t handle, double at) {
        bus->setLocationRequestAndRequestedTimeAndSequenceNumberAndRequestSeqNumAndWebsocketCounter(
            payload, at, handle, ++seq, 1);
    }

    vesk::platform::VirtualRuntime runtime;
    std::filesystem::path root;
    std::shared_ptr<VeskCommonDelegateManager> bus = std::make_shared<VeskCommonDelegateManager>();
    std::shared_ptr<Delegate> delegate = std::make_shared<Delegate>();
    std::shared_ptr<Listener> listener = std::make_shared<Listener>();
    std::shared_ptr<VeskDiagnosticsManager> manager;
    vesk::services::VeskLocationRequestPayload payload = std::string("{}");
    std::int64_t seq = 0;
};

void report(benchmark::State& state, std::size_t allocations) {
    state.counters["allocs_per_request"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}

// A request sent and answered.
void BM_RequestAnswered(benchmark::State& state) {
    Fixture fixture(state.range(0));
    const nlohmann::json response = {
        {"MapName", "m"}, {"VeskID", "v"}, {"X", 1},
        {"Y", 2},         {"Radius", 1},   {"ReplyPath", "p"},
        {"XFloat", 1.5},  {"YFloat", 2.5}, {"InfoFromTerminator", {{"Latency_ms", 40.0}}}};
    // The response as the cloud session hands it over, read before the loop as the session reads
    // it before posting.
    const std::string text = response.dump();
    const vesk::platform::ReceivedJson received(text);
    (void)received.document();
    const std::size_t before = vesk::bench::allocationCount();
    for (auto _ : state) {
        fixture.send(1, fixture.runtime.clock().now() - 0.05);
        fixture.bus->locationResponseReceivedAndHandle(received, 1);
    }
    report(state, vesk::bench::allocationCount() - before);
    benchmark::DoNotOptimize(fixture.delegate->sum);
}

// A request sent 6 s ago, which the time-out check at its own entry counts as timed out; the
// timed-out count grows by one per iteration.
void BM_RequestTimedOut(benchmark::State& state) {
    Fixture fixture(state.range(0));
    std::int32_t handle = 0;
    const std::size_t before = vesk::bench::allocationCount();
    for (auto _ : state) {
        handle = handle % 127 + 1;
        fixture.send(handle, fixture.runtime.clock().now() - 6.0);
    }
    report(state, vesk::bench::allocationCount() - before);
    state.counters["timed_out"] = static_cast<double>(fixture.manager->timedOutRequestCount());
}

BENCHMARK(BM_RequestAnswered)->Arg(1)->Arg(100)->Arg(10000);
BENCHMARK(BM_RequestTimedOut)->Arg(1)->Arg(100)->Arg(10000);

}  // namespace
