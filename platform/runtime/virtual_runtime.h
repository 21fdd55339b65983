// VirtualRuntime: every queue on the test's thread, in virtual time.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/runtime/runtime.h"

namespace vesk::platform {

// A runtime for tests: every queue runs on the thread that calls advance() or runUntilIdle(), in
// virtual time. Tasks due at the same instant run in the order they were posted; a timer fires
// exactly on its schedule (leeway is ignored). Tasks may be posted from any thread.
class VirtualRuntime final : public Runtime {
public:
    // 2026-01-01T00:00:00Z: a fixed wall time, so runs are repeatable.
    static constexpr double kDefaultStart = 1767225600.0;

    explicit VirtualRuntime(double wallStart = kDefaultStart);
    ~VirtualRuntime() override;
    VirtualRuntime(const VirtualRuntime&) = delete;
    VirtualRuntime& operator=(const VirtualRuntime&) = delete;

    Clock& clock() override;
    QueuePtr mainQueue() override { return main_; }
    QueuePtr makeQueue(std::string label) override;
    QueuePtr globalQueue(GlobalPriority priority) override;
    TimerPtr makeRepeatingTimer(QueuePtr queue, double interval, double leeway, bool fireNow,
                                Task tick) override;
    TimerPtr makeOneShotTimer(QueuePtr queue, double delay, Task task) override;
    void postAfter(const QueuePtr& queue, double delay, Task task) override;

    // Moves virtual time forward by `seconds`, running every task that falls due on the way, each
    // at its own instant.
    void advance(double seconds);
    // Runs every task due now, including those that they post for now.
    void runUntilIdle();
    // Virtual seconds since the runtime was made.
    double elapsed() const;
    // Tasks waiting, due now or later (live timers count once each).
    std::size_t pendingTasks() const;

    // Internal: used by the queues and timers of this runtime.
    struct Scheduled {
        const Queue* queue;
        Task task;
    };
    void schedule(const Queue* queue, double at, Task task);
    const Queue* current() const { return current_.load(); }

private:
    class VirtualClock;
    bool runNext(double until);

    mutable std::mutex mutex_;
    std::multimap<std::pair<double, std::uint64_t>, Scheduled> tasks_;
    std::uint64_t sequence_ = 0;
    double now_ = 0.0;  // virtual seconds since creation
    std::atomic<const Queue*> current_{nullptr};
    std::unique_ptr<VirtualClock> clock_;
    QueuePtr main_;
    QueuePtr globals_[4];
};

}  // namespace vesk::platform
