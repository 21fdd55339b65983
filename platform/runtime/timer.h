// Timer: the handle of a repeating or one-shot timer.
#pragma once

#include <memory>

namespace vesk::platform {

// Handle of a repeating or one-shot timer. Dropping the last handle cancels the timer.
class Timer {
public:
    virtual ~Timer() = default;

    // Stops the timer. A tick already running finishes; no tick starts after cancel() returns
    // when it is called on the timer's own queue.
    virtual void cancel() = 0;
    // False once cancelled, and for a one-shot timer once it has fired.
    virtual bool isActive() const = 0;
};

using TimerPtr = std::shared_ptr<Timer>;

}  // namespace vesk::platform
