// Runtime: the main queue, serial and global queues, timers and the clock.
#pragma once

#include <memory>
#include <string>

#include "platform/runtime/clock.h"
#include "platform/runtime/queue.h"
#include "platform/runtime/timer.h"

namespace vesk::platform {

// Priorities of the process-wide concurrent queues. Only the ordering between them matters to the
// SDK; both runtimes keep one serial queue per priority.
enum class GlobalPriority { High, Default, Low, Background };

// The phone OS's dispatch machinery: the main queue, serial queues, global queues, timers and the
// clock. Production code takes a Runtime& (or the process one); tests use VirtualRuntime.
class Runtime {
public:
    virtual ~Runtime() = default;

    virtual Clock& clock() = 0;

    // The main thread: WebSocket, UDP and OS-location callbacks run here.
    virtual QueuePtr mainQueue() = 0;
    // A new serial queue of its own.
    virtual QueuePtr makeQueue(std::string label) = 0;
    // A process-wide queue of the given priority.
    virtual QueuePtr globalQueue(GlobalPriority priority) = 0;

    // A timer that runs `tick` on `queue` every `interval` seconds. `leeway` is how late a tick may
    // run (a hint); with `fireNow` the first tick runs at once rather than after one interval.
    virtual TimerPtr makeRepeatingTimer(QueuePtr queue, double interval, double leeway,
                                        bool fireNow, Task tick) = 0;
    // A timer that runs `task` once on `queue` after `delay` seconds.
    virtual TimerPtr makeOneShotTimer(QueuePtr queue, double delay, Task task) = 0;

    // Posts `task` to `queue` after `delay` seconds, without a handle to cancel it.
    virtual void postAfter(const QueuePtr& queue, double delay, Task task) = 0;
};

// The process-wide real runtime, created on first use.
Runtime& processRuntime();

}  // namespace vesk::platform
