// The real runtime: queues and timers on Boost.Asio.
#pragma once

#include <array>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/runtime/runtime.h"

namespace vesk::platform {

// The real runtime on Boost.Asio: serial queues are strands over a shared pool of worker threads;
// the main queue has a thread of its own.
//
// Queues and timers may outlive the runtime (a socket or a manager may still hold them): they keep
// the runtime's I/O contexts alive, but its threads end with it, the tasks still pending then are
// destroyed without running, and a task posted to one of its queues afterwards is dropped.
class AsioRuntime final : public Runtime {
public:
    // `workers` threads serve every queue but the main one (0 picks from the core count).
    explicit AsioRuntime(unsigned workers = 0);
    ~AsioRuntime() override;
    AsioRuntime(const AsioRuntime&) = delete;
    AsioRuntime& operator=(const AsioRuntime&) = delete;

    Clock& clock() override { return clock_; }
    QueuePtr mainQueue() override { return main_; }
    QueuePtr makeQueue(std::string label) override;
    QueuePtr globalQueue(GlobalPriority priority) override;
    TimerPtr makeRepeatingTimer(QueuePtr queue, double interval, double leeway, bool fireNow,
                                Task tick) override;
    TimerPtr makeOneShotTimer(QueuePtr queue, double delay, Task task) override;
    void postAfter(const QueuePtr& queue, double delay, Task task) override;

    // The I/O context of the worker pool, for sockets whose handlers run on strands of it.
    boost::asio::io_context& ioContext();

    // The I/O contexts, shared with every queue and timer of the runtime.
    struct Contexts;

private:
    using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

    SystemClock clock_;
    std::shared_ptr<Contexts> contexts_;
    WorkGuard poolWork_;
    WorkGuard mainWork_;
    std::vector<std::thread> threads_;
    QueuePtr main_;
    std::array<QueuePtr, 4> globals_;
};

}  // namespace vesk::platform
