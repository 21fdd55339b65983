/*
 * Probes one host for reachability with repeated TCP connects on a private Asio thread, and serves
 * the latest verdict to readers on other threads. The public object owns a Worker; the constructor
 * starts its thread, which runs the first probe at once. Each probe resolves the host and
 * connects, racing both against a deadline timer; whichever outcome comes first calls finish,
 * which records the verdict and arms the `next` timer for the following probe. Readers and the
 * notifier share `known`, `status`, `done` and `notifier` under the worker's mutex, and the
 * destructor joins the thread before the worker is freed.
 */
#include "platform/network/probe_host_reachability.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace vesk::platform {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Clamps negative seconds to zero, so a bad setting gives an immediate expiry instead of a
// negative duration; 2.5 becomes 2.5 s in steady-clock ticks.
std::chrono::steady_clock::duration probeDuration(double s) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(s > 0.0 ? s : 0.0));
}

}  // namespace

// The probing thread and the last verdict. Everything of a probe runs on the thread's
// io_context; the verdict and the notifier are shared with readers under `mutex`.
struct ProbeHostReachability::Worker {
    // The work guard keeps io.run() from returning when no operation is pending, until stop()
    // resets it.
    explicit Worker(ProbeHostSettings s)
        : settings(std::move(s)), work(asio::make_work_guard(io)), next(io) {}

    // One connection attempt; the first of its outcomes (connected, failed, timed out) counts.
    struct Probe {
        explicit Probe(asio::io_context& io) : resolver(io), socket(io), deadline(io) {}
        tcp::resolver resolver;
        tcp::socket socket;
        asio::steady_timer deadline;
        // Set by the first call of finish; later completions (a cancelled timer, a late connect)
        // see it and return, so each probe records one verdict.
        bool finished = false;
    };
    struct Notifier {
        QueuePtr queue;
        std::function<void()> onChange;
    };

    void start() {
        thread = std::thread([this] { io.run(); });
        // The first probe is posted rather than called so that it runs on the io thread, like
        // every later step of a probe.
        asio::post(io, [this] { probeNow(); });
    }

    // Ends the thread; no probe or report follows.
    void stop() {
        // Dropping the guard and stopping io makes run() return even with a timer or connect
        // pending; those handlers are not run, so no record follows the join.
        work.reset();
        io.stop();
        if (thread.joinable()) thread.join();
    }

    void probeNow() {
        // Each handler captures this shared_ptr, so the resolver, socket and timer live until the
        // last of the probe's handlers has run or been destroyed.
        auto probe = std::make_shared<Probe>(io);
        probe->deadline.expires_after(probeDuration(settings.timeout));
        // Only a real expiry fails the probe; a wait cancelled by finish gets operation_aborted
        // and does nothing.
        probe->deadline.async_wait([this, probe](const boost::system::error_code& ec) {
            if (!ec) finish(*probe, false);
        });
        probe->resolver.async_resolve(
            settings.host, std::to_string(settings.port),
            [this, probe](const boost::system::error_code& ec, tcp::resolver::results_type found) {
                // The deadline may have finished this probe already; the cancelled lookup then
                // lands here and is ignored.
                if (probe->finished) return;
                if (ec || found.empty()) {
                    finish(*probe, false);
                    return;
                }
                // async_connect tries the resolved endpoints in turn; a success with any of them
                // counts as reachable.
                asio::async_connect(
                    probe->socket, found,
                    [this, probe](const boost::system::error_code& error, const tcp::endpoint&) {
                        finish(*probe, !error);
                    });
            });
    }

    // Runs only on the io thread, so `finished` needs no lock. Closing the socket right after a
    // success ends the connection with nothing sent. The next probe is scheduled only from here,
    // so probes never overlap and the period counts from the end of one probe to the start of the
    // next.
    void finish(Probe& probe, bool reachable) {
        if (probe.finished) return;
        probe.finished = true;
        probe.deadline.cancel();
        probe.resolver.cancel();
        boost::system::error_code ignored;
        probe.socket.close(ignored);
        record(reachable ? NetworkStatus::ReachableViaWiFi : NetworkStatus::NotReachable);
        next.expires_after(probeDuration(settings.period));
        next.async_wait([this](const boost::system::error_code& ec) {
            if (!ec) probeNow();
        });
    }

    // The first verdict only sets `known` and wakes waiters; a notifier is told only when a later
    // verdict differs from the one before it. `done` counts every verdict, whether it changed or
    // not. The notifier is copied under the lock but posted after it.
    void record(NetworkStatus now) {
        std::shared_ptr<Notifier> tell;
        {
            std::lock_guard lock(mutex);
            if (known && now != status) tell = notifier;
            status = now;
            known = true;
            ++done;
        }
        // Wakes readers blocked in currentReachabilityStatus waiting for the first verdict.
        verdict.notify_all();
        if (!tell) return;
        std::weak_ptr<Notifier> weak = tell;
        tell->queue->post([weak] {
            // A notifier stopped after the change was posted is not told.
            if (auto n = weak.lock(); n && n->onChange) n->onChange();
        });
    }

    const ProbeHostSettings settings;
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work;
    asio::steady_timer next;
    std::thread thread;

    mutable std::mutex mutex;
    mutable std::condition_variable verdict;
    bool known = false;                                  // guarded by mutex
    NetworkStatus status = NetworkStatus::NotReachable;  // guarded by mutex
    std::uint64_t done = 0;                              // guarded by mutex
    std::shared_ptr<Notifier> notifier;                  // guarded by mutex
};

std::shared_ptr<ProbeHostReachability> ProbeHostReachability::create(ProbeHostSettings settings) {
    return std::shared_ptr<ProbeHostReachability>(new ProbeHostReachability(std::move(settings)));
}

// worker_ is built from settings_, which is declared first and so already initialized; the thread
// starts only once the worker is complete.
ProbeHostReachability::ProbeHostReachability(ProbeHostSettings settings)
    : settings_(std::move(settings)), worker_(std::make_unique<Worker>(settings_)) {
    worker_->start();
}

// Joins the thread before worker_ is destroyed, so no handler runs against a freed worker.
ProbeHostReachability::~ProbeHostReachability() { worker_->stop(); }

NetworkStatus ProbeHostReachability::currentReachabilityStatus() const {
    std::unique_lock lock(worker_->mutex);
    // The first probe ends by its time-out at the latest; the extra second covers a loaded
    // machine's scheduling.
    worker_->verdict.wait_for(lock, probeDuration(settings_.timeout + 1.0),
                              [&] { return worker_->known; });
    // After a wait that timed out, `status` still holds its initial NotReachable.
    return worker_->status;
}

bool ProbeHostReachability::startNotifier(QueuePtr queue, std::function<void()> onChange) {
    std::lock_guard lock(worker_->mutex);
    // Refuses a second notifier and a null queue; the notifier is only stored here, and record
    // reads it at the next changed verdict.
    if (worker_->notifier || !queue) return false;
    worker_->notifier =
        std::make_shared<Worker::Notifier>(Worker::Notifier{std::move(queue), std::move(onChange)});
    return true;
}

void ProbeHostReachability::stopNotifier() {
    std::lock_guard lock(worker_->mutex);
    // Posted tasks hold only a weak reference, so once no other owner remains they do nothing.
    worker_->notifier.reset();
}

std::uint64_t ProbeHostReachability::probesDone() const {
    std::lock_guard lock(worker_->mutex);
    return worker_->done;
}

ReachabilityFactory hostProbingReachabilityFactory(ProbeHostSettings probe) {
    return [probe](const ReachabilityTarget& target, Runtime& runtime) -> ReachabilityPtr {
        if (target.host.empty()) return InterfaceReachability::create(runtime);
        // Copies `probe` on each call, so each monitor gets its own settings carrying the target's
        // host.
        ProbeHostSettings settings = probe;
        settings.host = target.host;
        return ProbeHostReachability::create(std::move(settings));
    };
}

}  // namespace vesk::platform
