#include "location/loclib/worker_pool.h"

#include <algorithm>
#include <atomic>

namespace vesk::loclib {

struct WorkerPool::Loop {
    std::size_t n = 0;
    std::size_t grain = 1;
    const std::function<void(std::size_t, std::size_t)>* body = nullptr;
    std::atomic<std::size_t> next{0};
};

WorkerPool::WorkerPool(std::size_t workers) {
    threads_.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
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
        const std::size_t begin = loop.next.fetch_add(loop.grain);
        if (begin >= loop.n) return;
        (*loop.body)(begin, std::min(loop.n, begin + loop.grain));
    }
}

void WorkerPool::work() {
    std::uint64_t seen = 0;
    for (;;) {
        Loop* loop = nullptr;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
            if (stop_) return;
            seen = generation_;
            loop = loop_;
            if (!loop) continue;  // woke after the loop had finished
            ++active_;
        }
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
    loop.body = &body;
    if (threads_.empty()) {
        drain(loop);
        return;
    }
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
    loop_ = nullptr;
    idle_.wait(lock, [&] { return active_ == 0; });
}

}  // namespace vesk::loclib
