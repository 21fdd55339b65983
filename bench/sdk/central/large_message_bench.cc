// Cost of one large cloud message on the way every received message takes through the SDK: the
// cloud session's dispatch, the REST router, the event bus and its listeners (diagnostics, the
// central manager, the sensing managers) and the central manager's response processing, on a
// connected manager over a transport that plays the cloud. The engine is left out (it answers at
// once and keeps nothing), so the figures are the SDK's own.
//
// Each iteration hands over one message of the largest size the link accepts (or 4 MiB for the zone
// message) and runs the main queue until it is idle. Beside the time, each reports in MiB:
//   peak_over_mb  the resident memory's peak during the message, above what was resident before it
//                 (the message's frame is built before and not counted);
//   held_mb       the heap still in use once the message was handled, above the heap before it;
//   held_rss_mb   the resident memory then (freed memory given back), above what was resident
//                 before;
//   console_kb    what the SDK printed on the console for the message (the lines are dropped);
//   log_store_kb  the SDK log store's entries' texts once the message was handled.
// The argument is the SDK's logging level: 3 by default, 1 with verbose entries kept.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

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
#include "sdk/cloud/frames/ep_frame.h"
#include "sdk/cloud/session/cloud_transport.h"
#include "sdk/cloud/session/vesk_web_socket_manager.h"
#include "sdk/sensing/beacon_manager.h"
#include "sdk/services/event_bus.h"
#include "sdk/services/logging/console_logger.h"
#include "sdk/services/logging/sdk_logger.h"

namespace {

using namespace vesk;
using json = nlohmann::json;

constexpr std::size_t kMiB = 1024 * 1024;
// The largest message the WebSocket accepts is 16 MiB; the frame's own bytes and the members
// around the large one stay below it.
constexpr std::size_t kLargest = 15 * kMiB;
constexpr std::size_t kZoneMessage = 4 * kMiB;

// A transport whose link is open and that drops what the session sends.
class OpenTransport final : public cloud::VeskCloudTransport {
public:
    void setEvents(std::weak_ptr<cloud::VeskCloudTransportEvents>) override {}
    void setVeskCommonDelegateManagerInstance(
        std::shared_ptr<services::VeskCommonDelegateManager>) override {}
    void open() override {}
    void close() override {}
    cloud::KQReadyState readyState() const override { return cloud::KQReadyState::OPEN; }
    std::vector<std::uint8_t> serverCertificate() const override { return {}; }
    std::uint16_t cipherSuite() const override { return 0; }
    void sendPing(const cloud::Bytes&) override {}
    void send(const cloud::EpSend& m) override {
        if (m.written) m.written(true);
    }
    std::int32_t getHandleCounter() const override { return 1; }
};

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM").
std::size_t statusBytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0)
            return std::stoull(line.substr(field.size() + 1)) * 1024;
    }
    return 0;
}

// Starts a new resident peak from what is resident now.
void resetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

std::size_t heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

double mib(double bytes) { return bytes / static_cast<double>(kMiB); }

std::size_t consoleBytes = 0;

// The texts of the SDK log store's entries.
std::size_t logStoreBytes() {
    const auto logs = services::VeskSDKLogger::retrieveLogs();
    std::size_t bytes = 0;
    if (!logs) return bytes;
    for (const auto& entry : *logs) {
        if (!entry.is_object()) continue;
        for (const auto& member : entry) {
            if (member.is_string()) bytes += member.get_ref<const std::string&>().size();
        }
    }
    return bytes;
}

// The members every location response carries.
json locationMembers() {
    return {{"MapName", "map-1"},  {"VeskID", "v"},
            {"X", 12.0},           {"Y", 7.0},
            {"XFloat", 12.25},     {"YFloat", 7.5},
            {"Radius", 2.5},       {"ReplyPath", {{"Opaque", "1:1:1"}}},
            {"Probability", 0.75}, {"Timestamp", 1767225600123}};
}

// About `bytes` of JSON nested `depth` levels: objects around an array of short arrays of small
// numbers (the shape that prints longest per byte received).
json nested(std::size_t bytes, int depth) {
    json leaf = json::array();
    for (int i = 0; i < 50; ++i) leaf.push_back(10 + i);
    const std::size_t leafBytes = leaf.dump().size() + 1;
    json inner = json::array();
    for (std::size_t size = 0; size < bytes; size += leafBytes) inner.push_back(leaf);
    for (int level = 2; level < depth; ++level) inner = json{{"n", std::move(inner)}};
    return inner;
}

std::string nestedLocationResponse() {
    json response = locationMembers();
    response["Detail"] = nested(kLargest, 13);  // 14 levels with the response itself
    return response.dump();
}

std::string flatLocationResponse() {
    json response = locationMembers();
    response["Detail"] = std::string(kLargest, 'x');
    return response.dump();
}

std::string zoneMessage(std::size_t bytes) {
    json message = {{"type", "zone-event"},
                    {"recipient", "device"},
                    {"message", {{"Zone", "lobby"}, {"Extra", nested(bytes, 12)}}}};
    return message.dump();
}

// A connected manager with the session's link open.
struct Host : bench::BenchHost {
    Host()
        : BenchHost(
              "large-message", [](std::string_view line) { consoleBytes += line.size(); },
              transport) {
        impl().session().connectWebSocket();
        runtime.runUntilIdle();
    }

    // The transport reports on the session's main queue, as the real one does.
    void deliver(const cloud::KQMessage& message) {
        impl().mainQueue()->post([this, &message] {
            impl().currentWebSocketManager()->transportDidReceiveMessage(*transport, message);
        });
        runtime.runUntilIdle();
    }

    static inline std::shared_ptr<OpenTransport> transport = std::make_shared<OpenTransport>();
};

// Runs `work` once per iteration, timed, and records its resident peak and the heap it leaves held.
template <class Prepare, class Work>
void measured(benchmark::State& state, Prepare prepare, Work work) {
    double peak = 0.0, held = 0.0, heldRss = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        {
            auto input = prepare();
            ::malloc_trim(0);
            const std::size_t rssBefore = statusBytes("VmRSS");
            const std::size_t heapBefore = heapInUse();
            resetPeak();
            consoleBytes = 0;
            state.ResumeTiming();
            work(input);
            state.PauseTiming();
            const std::size_t peakNow = statusBytes("VmHWM");
            peak = std::max(peak, static_cast<double>(peakNow) - static_cast<double>(rssBefore));
            ::malloc_trim(0);
            held =
                std::max(held, static_cast<double>(heapInUse()) - static_cast<double>(heapBefore));
            heldRss = std::max(heldRss, static_cast<double>(statusBytes("VmRSS")) -
                                            static_cast<double>(rssBefore));
        }
        state.ResumeTiming();
    }
    state.counters["peak_over_mb"] = mib(peak);
    state.counters["held_mb"] = mib(held);
    state.counters["held_rss_mb"] = mib(heldRss);
}

void runMessages(benchmark::State& state, std::string_view subject, const std::string& body) {
    Host host;
    services::VeskSDKLogger::setLoggingLevel(static_cast<std::int32_t>(state.range(0)));
    const cloud::Bytes frame = cloud::encodeEpFrame(subject, 1, body);
    measured(
        state, [&] { return cloud::KQMessage(frame); },
        [&](const cloud::KQMessage& message) { host.deliver(message); });
    state.counters["message_mb"] = mib(static_cast<double>(body.size()));
    state.counters["console_kb"] = static_cast<double>(consoleBytes) / 1024.0;
    state.counters["log_store_kb"] = static_cast<double>(logStoreBytes()) / 1024.0;
    services::VeskSDKLogger::resetProcessState();
}

void BM_NestedLocationResponse(benchmark::State& state) {
    runMessages(state, cloud::ep_subject::kRequest, nestedLocationResponse());
}
BENCHMARK(BM_NestedLocationResponse)->Arg(3)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_FlatLocationResponse(benchmark::State& state) {
    runMessages(state, cloud::ep_subject::kRequest, flatLocationResponse());
}
BENCHMARK(BM_FlatLocationResponse)->Arg(3)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_NestedZoneMessage(benchmark::State& state) {
    runMessages(state, cloud::ep_subject::kClientMessage, zoneMessage(kZoneMessage));
}
BENCHMARK(BM_NestedZoneMessage)->Arg(3)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_LargestZoneMessage(benchmark::State& state) {
    runMessages(state, cloud::ep_subject::kClientMessage, zoneMessage(kLargest));
}
BENCHMARK(BM_LargestZoneMessage)->Arg(3)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);

// Reading a message once (parsing it and letting the document go), for comparison: the time and
// the memory that any handling of the message starts from.
void readingOnce(benchmark::State& state, const std::string& body) {
    measured(
        state, [] { return 0; }, [&](int) { benchmark::DoNotOptimize(json::parse(body)); });
    state.counters["message_mb"] = mib(static_cast<double>(body.size()));
}

void BM_ReadingTheNestedResponseOnce(benchmark::State& state) {
    readingOnce(state, nestedLocationResponse());
}
BENCHMARK(BM_ReadingTheNestedResponseOnce)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_ReadingTheFlatResponseOnce(benchmark::State& state) {
    readingOnce(state, flatLocationResponse());
}
BENCHMARK(BM_ReadingTheFlatResponseOnce)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_ReadingTheNestedZoneMessageOnce(benchmark::State& state) {
    readingOnce(state, zoneMessage(kZoneMessage));
}
BENCHMARK(BM_ReadingTheNestedZoneMessageOnce)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_ReadingTheLargestZoneMessageOnce(benchmark::State& state) {
    readingOnce(state, zoneMessage(kLargest));
}
BENCHMARK(BM_ReadingTheLargestZoneMessageOnce)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
