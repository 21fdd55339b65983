// CPU of the whole SDK per tracked second on the standard scenario (the demo's walk through the
// office site, seed 1): the central manager and everything under it (scanning, sensor sampling,
// the request tick, the on-device engine, the link's TLS WebSocket) on a VirtualRuntime with the
// simulated phone, against the stand-in cloud. Beside it, zlib's own time for the bytes the SDK
// compressed in the same seconds: each request (raw deflate, memory level 4) and the engine's two
// packed states (zlib streams at level 6), the floor no implementation of this wire format goes
// below.
//
// The stand-in cloud runs in a child process forked before anything else starts, so the process
// CPU time measured here (every thread: the runtime's, the network thread, the engine's packing
// threads) is the SDK's and the simulated phone's only. One iteration is one simulated second.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "platform/runtime/virtual_runtime.h"
#include "platform/storage/paths.h"
#include "sdk/central/engine/mobile_engine.h"
#include "sdk/central/vsk_central_manager.h"
#include "sdk/cloud/transport/cloud_environments.h"
#include "sdk/services/compression/compression.h"
#include "sdk/services/event_bus.h"
#include "sdk/services/logging/console_logger.h"
#include "sdk/services/logging/log_event.h"
#include "tools/demo/demo_delegate.h"
#include "tools/demo/simulated_phone.h"
#include "tools/terminator/cloud/request_payload.h"
#include "tools/terminator/cloud/stand_in_cloud.h"

namespace {

using namespace vesk;
using json = nlohmann::json;

constexpr const char* kOrg = "7d3c2a61-5b4e-4f1a-9c8d-2e6f0b1a3c5d";
constexpr const char* kSecret = "cpu-bench-secret";

// ---- The stand-in cloud in a child process ----

bool writeAll(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool readAll(int fd, void* data, std::size_t size) {
    auto* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::read(fd, p, size);
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool sendText(int fd, const std::string& text) {
    const std::uint32_t size = static_cast<std::uint32_t>(text.size());
    return writeAll(fd, &size, sizeof size) && writeAll(fd, text.data(), text.size());
}

bool receiveText(int fd, std::string& text) {
    std::uint32_t size = 0;
    if (!readAll(fd, &size, sizeof size)) return false;
    text.resize(size);
    return readAll(fd, text.data(), size);
}

struct CloudProcess {
    pid_t pid = -1;
    int keepAlive = -1;  // the child runs until this pipe closes
    std::string url;
    std::string caDer;
    std::string caPem;
};

// Forks the child that runs the stand-in cloud; it answers with its URL and CA certificate.
bool startCloud(CloudProcess& cloud) {
    int info[2], alive[2];
    if (::pipe(info) != 0 || ::pipe(alive) != 0) return false;
    cloud.pid = ::fork();
    if (cloud.pid < 0) return false;
    if (cloud.pid == 0) {
        ::close(info[0]);
        ::close(alive[1]);
        terminator::StandInCloud::Options options;
        options.siteFile = VESK_CPU_BENCH_SITE;
        options.organisations[kOrg] = kSecret;
        terminator::StandInCloud server(options);
        if (!server.start()) ::_exit(1);
        const auto& der = server.terminator().certificates().caDer;
        sendText(info[1], server.url());
        sendText(info[1], std::string(der.begin(), der.end()));
        sendText(info[1], server.terminator().certificates().caPem);
        ::close(info[1]);
        char byte;
        while (::read(alive[0], &byte, 1) > 0) {
        }
        const auto counts = server.counts();
        std::fprintf(stderr,
                     "stand-in cloud: %zu REST queries, %zu location requests, %zu answers, %zu "
                     "uploads\n",
                     counts.restQueries, counts.locationRequests + counts.udpLocationRequests,
                     counts.locationAnswers, counts.uploads);
        server.stop();
        ::_exit(0);
    }
    ::close(info[1]);
    ::close(alive[0]);
    cloud.keepAlive = alive[1];
    const bool ok = receiveText(info[0], cloud.url) && receiveText(info[0], cloud.caDer) &&
                    receiveText(info[0], cloud.caPem);
    ::close(info[0]);
    return ok;
}

void stopCloud(CloudProcess& cloud) {
    if (cloud.keepAlive >= 0) ::close(cloud.keepAlive);
    if (cloud.pid > 0) ::waitpid(cloud.pid, nullptr, 0);
}

CloudProcess gCloud;

// ---- What the SDK compressed ----

std::string fromBase64(const std::string& text) {
    std::string out(3 * (text.size() / 4) + 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (n < 0) return {};
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string fromBytes(const std::optional<services::Bytes>& bytes) {
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// The engine library, passing every call through and keeping the texts of the states it packed.
class StateKeepingEngine final : public central::CentralEngine {
public:
    bool InitializeDR() override { return engine_->InitializeDR(); }
    bool StoreSiteDevices(std::string_view j) override { return engine_->StoreSiteDevices(j); }
    bool StoreMapInfo(std::string_view j) override { return engine_->StoreMapInfo(j); }
    std::string GetLocationEstimate(std::string_view request) override {
        std::string answer = engine_->GetLocationEstimate(request);
        if (keep) answers.push_back(answer);
        return answer;
    }
    void StoreEpResponse(std::string_view r, std::int64_t ms) override {
        engine_->StoreEpResponse(r, ms);
    }
    bool DetectMotion() override { return engine_->DetectMotion(); }
    void StoreWayfindingPath(std::string_view p) override { engine_->StoreWayfindingPath(p); }
    void ClearWayfindingPath() override { engine_->ClearWayfindingPath(); }
    bool GetUseLE() override { return engine_->GetUseLE(); }
    void SetUseLE(bool use) override { engine_->SetUseLE(use); }

    // The packed states' texts (unpacked) of the answers kept.
    std::vector<std::string> takeStates() {
        std::vector<std::string> out;
        for (const auto& answer : answers) {
            const json parsed = json::parse(answer, nullptr, false);
            const auto internals = parsed.is_object() ? parsed.find("DRInternals") : parsed.end();
            if (internals == parsed.end() || !internals->is_object()) continue;
            for (const char* key : {"State", "StateLite"}) {
                const auto packed = internals->find(key);
                if (packed == internals->end() || !packed->is_string()) continue;
                const std::string z = fromBase64(packed->get<std::string>());
                auto text = fromBytes(services::Compression::zlibInflate(
                    services::ByteView(reinterpret_cast<const std::uint8_t*>(z.data()), z.size())));
                if (!text.empty()) out.push_back(std::move(text));
            }
        }
        answers.clear();
        return out;
    }

    bool keep = false;
    std::vector<std::string> answers;

private:
    std::shared_ptr<central::MobileEngine> engine_ = central::MobileEngine::shared();
};

// The request texts the SDK handed over (payloads inflated), by the bus.
class RequestTexts final : public services::VeskCommonDelegateProtocol {
public:
    RequestTexts()
        : VeskCommonDelegateProtocol(services::implementedCommonDelegateOps<RequestTexts>()) {}
    void managerDidSendLocationRequestAtTimeAndSequenceNumberAndRequestSeqNumAndWebsocketCounter(
        services::VeskCommonDelegateManager&, const services::VeskLocationRequestPayload& request,
        services::VeskDate, std::int32_t, std::int64_t, std::int64_t) override {
        if (!keep) return;
        std::visit([&](const auto& p) { payloads.emplace_back(p.begin(), p.end()); }, request);
    }
    // The texts of the payloads kept (compressed ones inflated).
    std::vector<std::string> takeTexts() {
        std::vector<std::string> out;
        for (const auto& bytes : payloads) {
            const auto text = terminator::requestText(
                cloud::ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
            out.push_back(text.value_or(std::string()));
        }
        payloads.clear();
        return out;
    }
    bool keep = false;
    std::vector<std::string> payloads;
};

// zlib alone: a request as the SDK sends it, a state as the engine packs it.
std::size_t deflateRequest(const std::string& text, std::vector<Bytef>& out) {
    z_stream z{};
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 4, Z_DEFAULT_STRATEGY);
    out.resize(deflateBound(&z, static_cast<uLong>(text.size())) + 64);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    const std::size_t written = z.total_out;
    deflateEnd(&z);
    return written;
}

std::size_t packState(const std::string& text, std::vector<Bytef>& out) {
    z_stream z{};
    deflateInit(&z, Z_DEFAULT_COMPRESSION);
    out.resize(deflateBound(&z, static_cast<uLong>(text.size())) + 64);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_SYNC_FLUSH);
    deflate(&z, Z_FINISH);
    const std::size_t written = z.total_out;
    deflateEnd(&z);
    return written;
}

// CPU seconds of each live thread of this process, by thread id, with its name.
struct ThreadTimes {
    std::map<long, std::pair<std::string, double>> byThread;

    static ThreadTimes now() {
        ThreadTimes out;
        const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", ec)) {
            std::ifstream stat(entry.path() / "stat");
            std::string line;
            std::getline(stat, line);
            const auto open = line.find('('), close = line.rfind(')');
            if (open == std::string::npos || close == std::string::npos) continue;
            std::istringstream rest(line.substr(close + 2));
            std::string field;
            unsigned long long utime = 0, stime = 0;
            for (int i = 3; i <= 13; ++i) rest >> field;  // state .. cmajflt
            rest >> utime >> stime;
            out.byThread[std::stol(entry.path().filename().string())] = {
                line.substr(open + 1, close - open - 1), static_cast<double>(utime + stime) / tick};
        }
        return out;
    }
};

double processCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double threadCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The whole SDK on the walk, made once and driven on from one repetition to the next.
struct Run {
    Run() {
        services::VSKLogger::setSink([](std::string_view) {});
        {
            std::ofstream ca(platform::Paths::resourcesDirectory() / "cpu-bench-CA.der",
                             std::ios::binary);
            ca.write(gCloud.caDer.data(), static_cast<std::streamsize>(gCloud.caDer.size()));
        }
        cloud::VeskCloudEnvironments::set({"cpu-bench", gCloud.url, "cpu-bench-CA"});
        site = std::make_unique<sim::SiteFile>(*sim::SiteFile::load(VESK_CPU_BENCH_SITE));
        walk = *demo::planWalk(*site, 1, 3600.0);
        services::VeskLogEvent::setClock(&runtime.clock());
        phone = std::make_unique<demo::SimulatedPhone>(runtime, *site, 1);
        start = runtime.elapsed();
        context = demo::DemoContext{[this] { return runtime.elapsed() - start; },
                                    [this](double t) { return walk->at(t); },
                                    [](const std::string&) {}, &record};
        delegate = std::make_shared<demo::DemoDelegate>(context);
        auto bus = std::make_shared<services::VeskCommonDelegateManager>();
        listener = std::make_shared<demo::DemoBusListener>(context);
        bus->addDelegate(listener);  // held weakly: kept here
        bus->addDelegate(requests);
        // The phone's HTTPS client trusts the cloud's CA, as the demo's does: the floor plans
        // download once and are cached.
        auto platform = phone->platform(bus, gCloud.caPem);
        platform.engine = engine;
        // The simulated phone is on no access point's network: the page is not there (and no
        // name is looked up on the machine's network).
        platform.accessPointPage = [](const std::string&, platform::HttpClient::Completion done) {
            platform::HttpResponse response;
            response.error = "no access point";
            done(std::move(response));
        };
        manager = central::VSKCentralManager::initWithOrgIDAndOrgSecret(kOrg, kSecret, platform);
        manager->setHostURL(gCloud.url);
        manager->setDelegate(delegate);
        phone->walk(walk);
        manager->startLocationUpdates();
    }
    ~Run() {
        manager->stopLocationUpdates();
        for (int i = 0; i < 20; ++i) {
            runtime.runUntilIdle();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        phone->stop();
        manager.reset();
        runtime.runUntilIdle();
        services::VeskLogEvent::setClock(nullptr);
    }

    // One simulated second in steps of 50 ms; after each step, a few milliseconds of wall time
    // at most for the answers in flight (or the handshake), so that neither side times out on
    // the other's clock.
    void second() {
        for (int step = 0; step < 20; ++step) {
            runtime.advance(0.05);
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
            do {
                runtime.runUntilIdle();
                const double now = runtime.elapsed() - start;
                const bool waiting = delegate->connected() ? record.inFlight(now, 2.0) > 0
                                                           : now < 30.0;  // the first handshake
                if (!waiting) break;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            } while (std::chrono::steady_clock::now() < until);
        }
    }

    platform::VirtualRuntime runtime{platform::SystemClock().now()};
    demo::Sandbox sandbox{"vesk-cpu-bench"};
    std::unique_ptr<sim::SiteFile> site;
    std::shared_ptr<sim::Walk> walk;
    std::unique_ptr<demo::SimulatedPhone> phone;
    double start = 0.0;
    demo::RunRecord record;
    demo::DemoContext context;
    std::shared_ptr<demo::DemoDelegate> delegate;
    std::shared_ptr<demo::DemoBusListener> listener;
    std::shared_ptr<RequestTexts> requests = std::make_shared<RequestTexts>();
    std::shared_ptr<StateKeepingEngine> engine = std::make_shared<StateKeepingEngine>();
    std::shared_ptr<central::VSKCentralManager> manager;
};

std::unique_ptr<Run> gRun;

void BM_WholeSdkPerTrackedSecond(benchmark::State& state) {
    if (!gRun) {
        gRun = std::make_unique<Run>();
        // Warm-up: the link, the site data and the engine's first estimates.
        for (int i = 0; i < 40; ++i) gRun->second();
    }
    Run& run = *gRun;
    const std::int64_t sentBefore = run.record.requestsSent;
    const std::int64_t answeredBefore = run.record.requestsAnswered;
    run.requests->keep = true;
    run.engine->keep = true;
    const ThreadTimes threadsBefore = ThreadTimes::now();
    const double runtimeBefore = threadCpuSeconds(), processBefore = processCpuSeconds();
    for (auto _ : state) run.second();
    const double runtimeCpu = threadCpuSeconds() - runtimeBefore;
    const double processCpu = processCpuSeconds() - processBefore;
    const ThreadTimes threadsAfter = ThreadTimes::now();
    // Where the process's CPU went: this thread (every queue of the runtime: the SDK's work and
    // the simulated phone's), the network thread, the other threads alive at the end (HTTP
    // clients, ...), and the rest: threads that came and went (the engine's packing).
    double networkCpu = 0.0, otherThreadsCpu = 0.0;
    const long self = static_cast<long>(::getpid());
    for (const auto& [tid, after] : threadsAfter.byThread) {
        if (tid == self) continue;
        const auto before = threadsBefore.byThread.find(tid);
        const double used =
            after.second - (before == threadsBefore.byThread.end() ? 0.0 : before->second.second);
        (after.first == "vesk.network" ? networkCpu : otherThreadsCpu) += used;
    }
    run.requests->keep = false;
    run.engine->keep = false;

    // zlib alone on the same bytes, after the timed loop: the least of three passes.
    const auto requestTexts = run.requests->takeTexts();
    const auto states = run.engine->takeStates();
    std::vector<Bytef> out;
    std::size_t requestBytes = 0, stateBytes = 0;
    double zlibSeconds = 1e9;
    for (int pass = 0; pass < 3; ++pass) {
        const double from = threadCpuSeconds();
        for (const auto& text : requestTexts) benchmark::DoNotOptimize(deflateRequest(text, out));
        for (const auto& text : states) benchmark::DoNotOptimize(packState(text, out));
        zlibSeconds = std::min(zlibSeconds, threadCpuSeconds() - from);
    }
    for (const auto& text : requestTexts) requestBytes += text.size();
    for (const auto& text : states) stateBytes += text.size();

    const double seconds = static_cast<double>(state.iterations());
    state.counters["requests_per_s"] =
        static_cast<double>(run.record.requestsSent - sentBefore) / seconds;
    state.counters["answered_per_s"] =
        static_cast<double>(run.record.requestsAnswered - answeredBefore) / seconds;
    state.counters["request_kB_per_s"] = static_cast<double>(requestBytes) / 1e3 / seconds;
    state.counters["state_kB_per_s"] = static_cast<double>(stateBytes) / 1e3 / seconds;
    state.counters["zlib_floor_us_per_s"] = zlibSeconds * 1e6 / seconds;
    state.counters["ratio_to_zlib"] = processCpu / zlibSeconds;
    state.counters["runtime_thread_ms_per_s"] = runtimeCpu * 1e3 / seconds;
    state.counters["network_thread_ms_per_s"] = networkCpu * 1e3 / seconds;
    state.counters["other_threads_ms_per_s"] = otherThreadsCpu * 1e3 / seconds;
    state.counters["short_lived_threads_ms_per_s"] =
        (processCpu - runtimeCpu - networkCpu - otherThreadsCpu) * 1e3 / seconds;
}
BENCHMARK(BM_WholeSdkPerTrackedSecond)
    ->MeasureProcessCPUTime()
    ->Iterations(30)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The cloud's process first, before this one starts any thread.
    if (!startCloud(gCloud)) {
        std::fprintf(stderr, "vesk_sdk_cpu_bench: the stand-in cloud did not start\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    gRun.reset();
    stopCloud(gCloud);
    return 0;
}
