/*
 * The pool runs loops by publishing one Loop at a time under mutex_ and bumping generation_. Each
 * worker that wakes then joins that loop, takes grain-sized chunks from a shared atomic counter
 * and reports its finish through active_ and idle_. A job is a queued Shared record run by
 * whichever of a worker or its waiter claims `taken` first; the waiter otherwise blocks on
 * doneSignal. loopMutex_ serialises callers of run. On stop, workers quit without running queued
 * jobs, which then run in wait().
 */
#include "location/loclib/worker_pool.h"

#include <algorithm>
#include <atomic>
#include <system_error>

namespace vesk::loclib {

struct WorkerPool::Loop {
    std::size_t n = 0;
    std::size_t grain = 1;
    const std::function<void(std::size_t, std::size_t)>* body = nullptr;
    // Chunk starts are handed out by fetch_add and may overshoot n, so drain treats any begin ≥ n
    // as the end.
    std::atomic<std::size_t> next{0};
};

struct WorkerPool::Job::Shared {
    std::function<void()> work;
    std::atomic<bool> taken{false};
    std::mutex mutex;
    std::condition_variable doneSignal;
    bool done = false;
    std::exception_ptr failure;

    // Runs the work here unless another thread has taken it; true when it ran here.
    bool runHere() {
        // The exchange lets exactly one thread run the work; a later caller gets false.
        if (taken.exchange(true)) return false;
        std::exception_ptr caught;
        try {
            work();
        } catch (...) {
            caught = std::current_exception();
        }
        // Releases what the work captured as soon as it has run, although the Shared record may
        // live on in the queue or in the Job.
        work = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex);
            failure = caught;
            done = true;
        }
        doneSignal.notify_all();
        return true;
    }
};

void WorkerPool::Job::wait() {
    if (!shared_) return;
    // Moving shared_ out leaves the Job empty, so a second wait returns at once and rethrows
    // nothing.
    const std::shared_ptr<Shared> s = std::move(shared_);
    if (!s->runHere()) {
        std::unique_lock<std::mutex> lock(s->mutex);
        s->doneSignal.wait(lock, [&] { return s->done; });
    }
    if (s->failure) std::rethrow_exception(s->failure);
}

WorkerPool::Job WorkerPool::start(std::function<void()> work) {
    Job job;
    job.shared_ = std::make_shared<Job::Shared>();
    job.shared_->work = std::move(work);
    // Without workers the job is never queued, so it runs only in wait().
    if (threads_.empty()) return job;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(job.shared_);
    }
    wake_.notify_one();
    return job;
}

WorkerPool::WorkerPool(std::size_t workers) {
    threads_.reserve(workers);
    // A thread that cannot be started (no memory for its stack, too many threads) leaves the pool
    // with the workers it has: with none, every loop and job runs on its caller.
    try {
        for (std::size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
    }
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
}

WorkerPool& WorkerPool::shared() {
    static WorkerPool pool([] {
        const unsigned cores = std::thread::hardware_concurrency();
        return cores > 1 ? cores - 1 : 1u;
    }());
    return pool;
}

void WorkerPool::drain(Loop& loop) {
    for (;;) {
        // With n = 10 and grain = 4, the starts 0, 4 and 8 give [0,4), [4,8) and [8,10); the next
        // start, 12, ends the drain.
        const std::size_t begin = loop.next.fetch_add(loop.grain);
        if (begin >= loop.n) return;
        (*loop.body)(begin, std::min(loop.n, begin + loop.grain));
    }
}

void WorkerPool::work() {
    std::uint64_t seen = 0;
    for (;;) {
        Loop* loop = nullptr;
        std::shared_ptr<Job::Shared> job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // A changed generation_ means a loop was published since this worker last looked, and
            // it is served before queued jobs.
            wake_.wait(lock, [&] { return stop_ || generation_ != seen || !jobs_.empty(); });
            if (stop_) return;
            if (generation_ != seen) {
                seen = generation_;
                loop = loop_;
                // loop_ is null when run has already finished and cleared it; active_ counts
                // workers inside drain so that run can wait for them.
                if (loop) ++active_;
            } else {
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
        }
        if (job) {
            job->runHere();  // a job its caller has already run itself is skipped
            continue;
        }
        if (!loop) continue;  // woke after the loop had finished
        drain(*loop);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (--active_ == 0) idle_.notify_all();
        }
    }
}

void WorkerPool::run(std::size_t n, std::size_t grain,
                     const std::function<void(std::size_t, std::size_t)>& body) {
    if (n == 0) return;
    Loop loop;
    loop.n = n;
    loop.grain = std::max<std::size_t>(1, grain);
    // The body is held by pointer; this is sound because run does not return until active_ is
    // zero.
    loop.body = &body;
    if (threads_.empty()) {
        drain(loop);
        return;
    }
    // Held until run returns, so a second caller cannot publish its loop while this one is in
    // progress.
    std::lock_guard<std::mutex> one(loopMutex_);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        loop_ = &loop;
        ++generation_;
    }
    wake_.notify_all();
    drain(loop);
    // Every chunk has been taken; wait for the workers still running theirs.
    std::unique_lock<std::mutex> lock(mutex_);
    // loop_ is cleared under the same lock that workers take before raising active_, so a late
    // waker sees null and never touches this stack Loop after run returns.
    loop_ = nullptr;
    idle_.wait(lock, [&] { return active_ == 0; });
}

}  // namespace vesk::loclib
