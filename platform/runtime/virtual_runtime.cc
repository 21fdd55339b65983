/*
 * Simulated runtime for tests, in which time moves only when the test says so. Every queue's
 * tasks, timer ticks and delayed posts go into one shared map ordered by virtual due time, then by
 * a sequence number. advance() and runUntilIdle() take due tasks off that map in order and run
 * them on the calling thread. While a task runs, its queue is marked current, and the virtual
 * clock reads the elapsed time.
 */
#include "platform/runtime/virtual_runtime.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "platform/runtime/task_barrier.h"

namespace vesk::platform {

class VirtualRuntime::VirtualClock final : public Clock {
public:
    VirtualClock(const VirtualRuntime& runtime, double wallStart)
        : runtime_(runtime), wallStart_(wallStart) {}
    // Wall time is the start value plus the virtual seconds elapsed: a start of 100.0 after 2.5
    // elapsed seconds gives 102.5.
    double now() const override { return wallStart_ + runtime_.elapsed(); }
    std::int64_t nowNanos() const override {
        return static_cast<std::int64_t>(std::llround(now() * 1e9));
    }
    // Starts well away from zero so that "time since" arithmetic never sees a zero origin.
    double monotonic() const override { return 1000.0 + runtime_.elapsed(); }

private:
    const VirtualRuntime& runtime_;
    double wallStart_;
};

namespace {

class VirtualQueue final : public Queue {
public:
    VirtualQueue(VirtualRuntime& runtime, std::string label)
        : runtime_(runtime), label_(std::make_shared<const std::string>(std::move(label))) {}
    // A posted task may outlive its queue: it holds the label itself.
    void post(Task task) override {
        // The task is due at the present virtual time, so it runs on the next advance() or
        // runUntilIdle(). It comes after any task already due at that time.
        runtime_.schedule(this, runtime_.elapsed(),
                          [label = label_, task = std::move(task)] { runTask(task, *label); });
    }
    // current() is set only by runNext() while a task runs, so this is true only inside one of
    // this queue's tasks.
    bool isCurrent() const override { return runtime_.current() == this; }
    const std::string& label() const override { return *label_; }

private:
    VirtualRuntime& runtime_;
    std::shared_ptr<const std::string> label_;
};

class VirtualTimer final : public Timer, public std::enable_shared_from_this<VirtualTimer> {
public:
    VirtualTimer(VirtualRuntime& runtime, QueuePtr queue, double interval, bool repeating,
                 Task task)
        : runtime_(runtime),
          queue_(std::move(queue)),
          interval_(std::max(interval, 0.0)),
          repeating_(repeating),
          task_(std::make_shared<Task>(std::move(task))) {}

    void scheduleAt(double at) {
        // The scheduled tick holds the state weakly: dropping the last handle cancels the timer.
        std::weak_ptr<VirtualTimer> weak = weak_from_this();
        // The tick is given its scheduled time rather than the clock reading. A repeating timer
        // therefore stays on its grid: with interval 1, advance(3.5) runs ticks at 1, 2 and 3 and
        // leaves the one at 4 pending.
        runtime_.schedule(queue_.get(), at, [weak, at] {
            if (auto self = weak.lock()) self->fire(at);
        });
    }

    void cancel() override { active_ = false; }
    bool isActive() const override { return active_; }

private:
    void fire(double at) {
        if (!active_) return;
        // A one-shot timer is marked inactive before its task runs, so isActive() is already false
        // inside the task.
        if (!repeating_) active_ = false;
        // The task may drop the last handle of this timer; this reference keeps the members valid
        // until fire() returns.
        auto keepAlive = shared_from_this();
        std::shared_ptr<Task> task = task_;
        runTask(*task, queue_->label());
        // A zero interval would never let time move; treat it as the smallest step instead.
        if (repeating_ && active_) scheduleAt(at + std::max(interval_, 1e-6));
    }

    VirtualRuntime& runtime_;
    QueuePtr queue_;
    double interval_;
    bool repeating_;
    std::shared_ptr<Task> task_;
    std::atomic<bool> active_{true};
};

}  // namespace

VirtualRuntime::VirtualRuntime(double wallStart)
    : clock_(std::make_unique<VirtualClock>(*this, wallStart)) {
    main_ = std::make_shared<VirtualQueue>(*this, "main");
    const char* names[] = {"global.high", "global.default", "global.low", "global.background"};
    for (int i = 0; i < 4; ++i) globals_[i] = std::make_shared<VirtualQueue>(*this, names[i]);
}

VirtualRuntime::~VirtualRuntime() {
    // Drop pending tasks before the queues they point at.
    std::multimap<std::pair<double, std::uint64_t>, Scheduled> pending;
    {
        std::lock_guard lock(mutex_);
        pending.swap(tasks_);
    }
}

Clock& VirtualRuntime::clock() { return *clock_; }

QueuePtr VirtualRuntime::makeQueue(std::string label) {
    return std::make_shared<VirtualQueue>(*this, std::move(label));
}

QueuePtr VirtualRuntime::globalQueue(GlobalPriority priority) {
    return globals_[static_cast<int>(priority)];
}

TimerPtr VirtualRuntime::makeRepeatingTimer(QueuePtr queue, double interval, double /*leeway*/,
                                            bool fireNow, Task tick) {
    auto timer =
        std::make_shared<VirtualTimer>(*this, std::move(queue), interval, true, std::move(tick));
    // With fireNow, the first tick is due at the present time and runs on the next runUntilIdle().
    timer->scheduleAt(elapsed() + (fireNow ? 0.0 : interval));
    return timer;
}

TimerPtr VirtualRuntime::makeOneShotTimer(QueuePtr queue, double delay, Task task) {
    auto timer =
        std::make_shared<VirtualTimer>(*this, std::move(queue), 0.0, false, std::move(task));
    timer->scheduleAt(elapsed() + std::max(delay, 0.0));
    return timer;
}

void VirtualRuntime::postAfter(const QueuePtr& queue, double delay, Task task) {
    // The task keeps its queue alive until it has run.
    schedule(queue.get(), elapsed() + std::max(delay, 0.0),
             [queue, task = std::move(task)] { runTask(task, queue->label()); });
}

void VirtualRuntime::schedule(const Queue* queue, double at, Task task) {
    std::lock_guard lock(mutex_);
    // A due time in the past is raised to the present. The sequence number breaks ties, so tasks
    // due at the same time run in the order they were scheduled.
    tasks_.emplace(std::make_pair(std::max(at, now_), sequence_++),
                   Scheduled{queue, std::move(task)});
}

bool VirtualRuntime::runNext(double until) {
    Scheduled next;
    {
        std::lock_guard lock(mutex_);
        // Tasks that a running task schedules at or before `until` still run within the same
        // advance().
        if (tasks_.empty() || tasks_.begin()->first.first > until) return false;
        auto it = tasks_.begin();
        // The clock moves to the task's due time before the task runs, so the task reads its own
        // scheduled time.
        now_ = std::max(now_, it->first.first);
        next = std::move(it->second);
        tasks_.erase(it);
    }
    // The previous queue is restored afterwards, so a task that itself calls advance() finds
    // current() unchanged when that call returns.
    const Queue* previous = current_.exchange(next.queue);
    next.task();
    current_ = previous;
    return true;
}

void VirtualRuntime::advance(double seconds) {
    double until;
    {
        std::lock_guard lock(mutex_);
        until = now_ + std::max(seconds, 0.0);
    }
    while (runNext(until)) {
    }
    std::lock_guard lock(mutex_);
    // The clock ends at `until` even if nothing was due: advance(5) on an empty map moves elapsed
    // from 0 to 5.
    now_ = std::max(now_, until);
}

// This runs everything due now, including tasks those tasks post at the present time, but nothing
// due later.
void VirtualRuntime::runUntilIdle() { advance(0.0); }

double VirtualRuntime::elapsed() const {
    std::lock_guard lock(mutex_);
    return now_;
}

std::size_t VirtualRuntime::pendingTasks() const {
    std::lock_guard lock(mutex_);
    return tasks_.size();
}

}  // namespace vesk::platform
