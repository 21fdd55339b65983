#include "platform/runtime/asio_runtime.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <exception>

#include "platform/runtime/task_barrier.h"

namespace vesk::platform {

namespace asio = boost::asio;

// Held by the runtime and by each of its queues and timers: a strand or a timer must not outlive
// the I/O context it belongs to, and a task pending on one context may hold a queue or timer of
// the other.
struct AsioRuntime::Contexts {
    // An I/O context whose services can be shut down before it is destroyed. Shutting down
    // destroys the handlers still pending and makes the strands drop what is posted to them from
    // then on, so that no pending handler keeps the contexts alive through a queue it holds.
    class Context : public asio::io_context {
    public:
        void shutDownServices() { shutdown(); }
    };

    Context pool;
    Context main;
};

namespace {

using Strand = asio::strand<asio::io_context::executor_type>;
using Contexts = AsioRuntime::Contexts;

class StrandQueue final : public Queue {
public:
    StrandQueue(std::shared_ptr<Contexts> contexts, asio::io_context& context, std::string label)
        : contexts_(std::move(contexts)),
          strand_(asio::make_strand(context)),
          label_(std::make_shared<const std::string>(std::move(label))) {}

    // A posted task may outlive its queue: it holds the label itself.
    void post(Task task) override {
        asio::post(strand_, [label = label_, task = std::move(task)] { runTask(task, *label); });
    }
    bool isCurrent() const override { return strand_.running_in_this_thread(); }
    const std::string& label() const override { return *label_; }

    const Strand& strand() const { return strand_; }
    const std::shared_ptr<const std::string>& sharedLabel() const { return label_; }

private:
    std::shared_ptr<Contexts> contexts_;  // outlives the strand
    Strand strand_;
    std::shared_ptr<const std::string> label_;
};

std::chrono::steady_clock::duration toDuration(double seconds) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(std::max(0.0, seconds)));
}

// Shared by the handle and the pending wait; the wait keeps it alive until it completes.
class TimerState : public std::enable_shared_from_this<TimerState> {
public:
    TimerState(std::shared_ptr<StrandQueue> queue, double interval, bool repeating, Task task)
        : queue_(std::move(queue)),
          timer_(queue_->strand()),
          interval_(toDuration(interval)),
          repeating_(repeating),
          task_(std::make_shared<Task>(std::move(task))) {}

    void start(double firstDelay) {
        auto self = shared_from_this();
        asio::post(queue_->strand(), [self, firstDelay] {
            self->next_ = std::chrono::steady_clock::now() + toDuration(firstDelay);
            self->arm();
        });
    }

    void cancel() {
        active_ = false;
        auto self = shared_from_this();
        asio::post(queue_->strand(), [self] { self->timer_.cancel(); });
    }

    bool isActive() const { return active_; }

private:
    void arm() {
        if (!active_) return;
        timer_.expires_at(next_);
        auto self = shared_from_this();
        timer_.async_wait([self](const boost::system::error_code& error) { self->fire(error); });
    }

    void fire(const boost::system::error_code& error) {
        if (error || !active_) return;
        if (!repeating_) active_ = false;
        // Keep the task alive even if the tick drops the last handle of its own timer.
        std::shared_ptr<Task> task = task_;
        runTask(*task, queue_->label());
        if (repeating_ && active_) {
            next_ += interval_;
            const auto now = std::chrono::steady_clock::now();
            if (next_ < now) next_ = now;  // a late tick does not cause a burst of catch-up ticks
            arm();
        }
    }

    std::shared_ptr<StrandQueue> queue_;
    asio::steady_timer timer_;
    std::chrono::steady_clock::duration interval_;
    bool repeating_;
    std::shared_ptr<Task> task_;
    std::chrono::steady_clock::time_point next_{};
    std::atomic<bool> active_{true};
};

class AsioTimer final : public Timer {
public:
    explicit AsioTimer(std::shared_ptr<TimerState> state) : state_(std::move(state)) {}
    ~AsioTimer() override { state_->cancel(); }
    void cancel() override { state_->cancel(); }
    bool isActive() const override { return state_->isActive(); }

private:
    std::shared_ptr<TimerState> state_;
};

std::shared_ptr<StrandQueue> asStrandQueue(const QueuePtr& queue) {
    auto strandQueue = std::dynamic_pointer_cast<StrandQueue>(queue);
    // A queue from another runtime cannot carry this runtime's timers.
    if (!strandQueue) std::terminate();
    return strandQueue;
}

}  // namespace

AsioRuntime::AsioRuntime(unsigned workers)
    : contexts_(std::make_shared<Contexts>()),
      poolWork_(asio::make_work_guard(contexts_->pool)),
      mainWork_(asio::make_work_guard(contexts_->main)) {
    if (workers == 0) workers = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
    main_ = std::make_shared<StrandQueue>(contexts_, contexts_->main, "main");
    const char* names[] = {"global.high", "global.default", "global.low", "global.background"};
    for (std::size_t i = 0; i < globals_.size(); ++i) {
        globals_[i] = std::make_shared<StrandQueue>(contexts_, contexts_->pool, names[i]);
    }
    // Each thread holds the contexts too: one left running by a runtime destroyed on it still
    // returns through them.
    threads_.emplace_back([contexts = contexts_] { contexts->main.run(); });
    for (unsigned i = 0; i < workers; ++i) {
        threads_.emplace_back([contexts = contexts_] { contexts->pool.run(); });
    }
}

AsioRuntime::~AsioRuntime() {
    poolWork_.reset();
    mainWork_.reset();
    contexts_->pool.stop();
    contexts_->main.stop();
    bool ownThread = false;
    for (auto& thread : threads_) {
        if (thread.get_id() == std::this_thread::get_id()) {
            ownThread = true;
            thread.detach();
        } else {
            thread.join();
        }
    }
    // With the threads gone, the tasks and timer waits still pending are destroyed here, while the
    // queues and timers they hold can still reach both contexts. Not when destroyed on a thread of
    // the runtime: that thread is still inside a handler.
    if (!ownThread) {
        contexts_->main.shutDownServices();
        contexts_->pool.shutDownServices();
    }
}

boost::asio::io_context& AsioRuntime::ioContext() { return contexts_->pool; }

QueuePtr AsioRuntime::makeQueue(std::string label) {
    return std::make_shared<StrandQueue>(contexts_, contexts_->pool, std::move(label));
}

QueuePtr AsioRuntime::globalQueue(GlobalPriority priority) {
    return globals_[static_cast<std::size_t>(priority)];
}

TimerPtr AsioRuntime::makeRepeatingTimer(QueuePtr queue, double interval, double /*leeway*/,
                                         bool fireNow, Task tick) {
    auto state =
        std::make_shared<TimerState>(asStrandQueue(queue), interval, true, std::move(tick));
    state->start(fireNow ? 0.0 : interval);
    return std::make_shared<AsioTimer>(std::move(state));
}

TimerPtr AsioRuntime::makeOneShotTimer(QueuePtr queue, double delay, Task task) {
    auto state = std::make_shared<TimerState>(asStrandQueue(queue), 0.0, false, std::move(task));
    state->start(delay);
    return std::make_shared<AsioTimer>(std::move(state));
}

void AsioRuntime::postAfter(const QueuePtr& queue, double delay, Task task) {
    auto strandQueue = asStrandQueue(queue);
    auto timer = std::make_shared<asio::steady_timer>(strandQueue->strand(), toDuration(delay));
    timer->async_wait([timer, label = strandQueue->sharedLabel(),
                       task = std::move(task)](const boost::system::error_code& error) {
        if (!error) runTask(task, *label);
    });
}

}  // namespace vesk::platform
