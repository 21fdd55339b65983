// Wall and monotonic time as the SDK reads it.
#pragma once

#include <cstdint>

namespace vesk::platform {

// Time as the SDK sees it. Production code never reads the system clock directly, so that tests can
// run whole minutes of timers in microseconds on a virtual clock.
class Clock {
public:
    virtual ~Clock() = default;

    // Wall time in seconds since 1970 (UTC).
    virtual double now() const = 0;
    // Wall time in nanoseconds since 1970 (UTC).
    virtual std::int64_t nowNanos() const = 0;
    // Monotonic seconds from an arbitrary origin; never goes backwards.
    virtual double monotonic() const = 0;
};

// The host's real clocks.
class SystemClock final : public Clock {
public:
    double now() const override;
    std::int64_t nowNanos() const override;
    double monotonic() const override;
};

}  // namespace vesk::platform
