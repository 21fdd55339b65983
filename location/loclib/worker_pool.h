// A fixed set of engine worker threads that share out the iterations of one loop at a time, and
// run single jobs that their caller collects later.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vesk::loclib {

class WorkerPool {
public:
    // `workers` threads besides the callers, or as many as could be started; 0 runs every loop
    // on the calling thread.
    explicit WorkerPool(std::size_t workers);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    std::size_t workers() const { return threads_.size(); }

    // Calls body(begin, end) for consecutive chunks of [0, n) of at most `grain` iterations, on
    // the workers and on the calling thread, and returns when every chunk is done. The chunks
    // may run in any order; loops started from several threads run one after the other. A body
    // must not start a loop on the same pool.
    void run(std::size_t n, std::size_t grain,
             const std::function<void(std::size_t, std::size_t)>& body);

    // A job started on the pool; wait() returns once it has run.
    class Job {
    public:
        Job() = default;
        // Runs the job on the calling thread when no worker has taken it yet, else waits for it;
        // rethrows what the job threw. Call at most once.
        void wait();

    private:
        friend class WorkerPool;
        struct Shared;
        std::shared_ptr<Shared> shared_;
    };

    // Starts `work` on a free worker; with no workers it runs when it is waited for. The work may
    // run loops on this pool.
    Job start(std::function<void()> work);

    // The engine's pool: one worker per processor core less one (at least one), started on
    // first use and stopped when the process ends.
    static WorkerPool& shared();

private:
    struct Loop;
    void work();
    static void drain(Loop& loop);

    std::mutex loopMutex_;  // one loop at a time
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    Loop* loop_ = nullptr;
    std::uint64_t generation_ = 0;
    std::size_t active_ = 0;
    bool stop_ = false;
    std::deque<std::shared_ptr<Job::Shared>> jobs_;
    std::vector<std::thread> threads_;
};

}  // namespace vesk::loclib
