// The monotonic clock of the telemetry.
#pragma once

#include <chrono>

namespace vesk::utils::metric {

// Monotonic time for rates and elapsed-time gauges; tests supply their own.
class Clock {
public:
    virtual ~Clock() = default;
    // Time since an arbitrary fixed point.
    virtual std::chrono::nanoseconds now() const = 0;
};

// The process's monotonic clock.
const Clock& steadyClock();

}  // namespace vesk::utils::metric
