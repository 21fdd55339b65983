// Queue: a serial executor, the stand-in for a dispatch queue.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace vesk::platform {

using Task = std::function<void()>;

// A serial executor: tasks posted to one queue run one at a time, in the order they were posted.
class Queue {
public:
    virtual ~Queue() = default;

    // Queues a task to run later on this queue. Safe from any thread.
    virtual void post(Task task) = 0;
    // True while the calling thread is running a task of this queue.
    virtual bool isCurrent() const = 0;
    virtual const std::string& label() const = 0;

    // Runs the task at once when already on this queue, otherwise posts it.
    void runOrPost(Task task) {
        if (isCurrent()) {
            task();
        } else {
            post(std::move(task));
        }
    }
};

using QueuePtr = std::shared_ptr<Queue>;

}  // namespace vesk::platform
