// The transport over loopback TLS against the in-process terminator: round trip of a 4 KB frame,
// frames per second on one connection, and the time to connect (TCP + TLS + upgrade).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/storage/paths.h"
#include "sdk/cloud/transport/cloud_environments.h"
#include "sdk/cloud/transport/kq_web_socket.h"
#include "tools/terminator/terminator.h"

namespace {

using namespace vesk::cloud;
using Clock = std::chrono::steady_clock;

// Each frame body is 4096 bytes of 'x'.
constexpr std::size_t kFrameBody = 4096;

// Counts opens, messages and ends, and lets the benchmark wait for them.
class CountingDelegate : public KQWebSocketDelegate {
public:
    CountingDelegate()
        : KQWebSocketDelegate(
              {Op::DidOpen, Op::DidFailWithError, Op::DidCloseWithCodeReasonWasClean}) {}

    void webSocketDidReceiveMessage(KQWebSocket&, const KQMessage&) override { bump(messages_); }
    void webSocketDidOpen(KQWebSocket&) override { bump(opens_); }
    // A failure and a close both count as an end, so waitEnds returns on either outcome.
    void webSocketDidFailWithError(KQWebSocket&, const KQWebSocketError&) override { bump(ends_); }
    void webSocketDidCloseWithCodeReasonWasClean(KQWebSocket&, std::int64_t,
                                                 const std::optional<std::string>&, bool) override {
        bump(ends_);
    }

    void waitMessages(std::size_t n) { wait(messages_, n); }
    void waitOpens(std::size_t n) { wait(opens_, n); }
    void waitEnds(std::size_t n) { wait(ends_, n); }

private:
    // The counters only grow, each change happens under the mutex, and every waiter is woken so
    // each can recheck its own counter.
    void bump(std::size_t& counter) {
        std::lock_guard lock(mutex_);
        ++counter;
        changed_.notify_all();
    }
    // Waits with no time limit until the counter reaches at least n; the counts are cumulative, so
    // callers pass a running total.
    void wait(const std::size_t& counter, std::size_t n) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return counter >= n; });
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t messages_ = 0;
    std::size_t opens_ = 0;
    std::size_t ends_ = 0;
};

// One terminator for the whole program, its CA installed for a "loopback" environment.
struct Loopback {
    // All files go under one fixed temp root. If the terminator cannot start, the program aborts,
    // because none of these benchmarks can run without it.
    Loopback() {
        vesk::platform::Paths::setRoot(std::filesystem::temp_directory_path() / "vesk-cloud-bench");
        const auto resources = vesk::platform::Paths::resourcesDirectory();
        std::filesystem::create_directories(resources);
        std::string error;
        if (!server.start(&error)) {
            std::abort();
        }
        // Location requests are echoed back under the same subject and handle.
        server.setHandler("ep-req", [](vesk::terminator::Connection& c, const EpFrameView& frame) {
            c.sendFrame("ep-req", frame.handle, frame.payloadText());
        });
        const auto& der = server.certificates().caDer;
        // The CA is written under the name the loopback environment uses to find it.
        std::ofstream(resources / "bench-loopback-CA.der", std::ios::binary)
            .write(reinterpret_cast<const char*>(der.data()),
                   static_cast<std::streamsize>(der.size()));
        VeskCloudEnvironments::set({"loopback", server.url(), "bench-loopback-CA"});
    }
    vesk::terminator::Terminator server;
};

// A function-local static, so the terminator is built on first use and only once per program.
Loopback& loopback() {
    static Loopback instance;
    return instance;
}

// Index is the floor of p times (n minus 1): with 100 samples, p 0.99 reads sorted element 98 and
// p 0.5 reads element 49. Empty input gives 0.
double percentile(std::vector<double> samples, double p) {
    if (samples.empty()) {
        return 0.0;
    }
    std::sort(samples.begin(), samples.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(samples.size() - 1));
    return samples[index];
}

// delegate is declared before socket, so it exists when setDelegate runs. The constructor blocks
// until the socket opens, and the destructor blocks until it has ended.
struct OpenSocket {
    std::shared_ptr<CountingDelegate> delegate = std::make_shared<CountingDelegate>();
    std::shared_ptr<KQWebSocket> socket;

    OpenSocket() {
        socket = KQWebSocket::initWithURL(loopback().server.url());
        socket->setDelegate(delegate);
        socket->open();
        delegate->waitOpens(1);
    }
    ~OpenSocket() {
        socket->close();
        delegate->waitEnds(1);
    }
};

// sent is a running total because waitMessages compares against the cumulative message count, so
// each iteration waits for its own echo. UseRealTime is set because the wait blocks on another
// thread.
void BM_LoopbackRoundTrip4KB(benchmark::State& state) {
    OpenSocket open;
    const std::string body(kFrameBody, 'x');
    std::vector<double> micros;
    std::size_t sent = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        open.socket->sendRequestWithRequestSeqNumAndWebsocketCounter(body, 0, 0);
        open.delegate->waitMessages(++sent);
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    state.counters["p50_us"] = percentile(micros, 0.50);
    state.counters["p99_us"] = percentile(micros, 0.99);
}
BENCHMARK(BM_LoopbackRoundTrip4KB)->UseRealTime();

// Sends 256 frames back to back, then waits until all their echoes have arrived. kIsRate divides
// the frame total by the elapsed time, so 10 iterations count 2560 frames.
void BM_LoopbackThroughput4KB(benchmark::State& state) {
    OpenSocket open;
    const std::string body(kFrameBody, 'x');
    constexpr std::size_t kBatch = 256;
    std::size_t sent = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < kBatch; ++i) {
            open.socket->sendRequestWithRequestSeqNumAndWebsocketCounter(body, 0, 0);
        }
        sent += kBatch;
        open.delegate->waitMessages(sent);
    }
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(sent), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LoopbackThroughput4KB)->UseRealTime();

void BM_LoopbackConnect(benchmark::State& state) {
    // Starts the terminator before the loop, so its startup does not land in the first timed open.
    loopback();
    std::vector<double> millis;
    for (auto _ : state) {
        auto delegate = std::make_shared<CountingDelegate>();
        auto socket = KQWebSocket::initWithURL(loopback().server.url());
        socket->setDelegate(delegate);
        const auto start = Clock::now();
        socket->open();
        delegate->waitOpens(1);
        millis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        // Closing is paused out of the timing, so only open through to DidOpen is measured.
        state.PauseTiming();
        socket->close();
        delegate->waitEnds(1);
        state.ResumeTiming();
    }
    state.counters["median_ms"] = percentile(millis, 0.50);
}
BENCHMARK(BM_LoopbackConnect)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
