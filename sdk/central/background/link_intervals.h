// The periods and thresholds of the link's supervisors; shortened in tests.
#pragma once

#include <cstdint>

namespace vesk::central {

struct LinkIntervals {
    // The connection check's period.
    double connectionCheck = 30.0;
    // The health wait: this many ticks of `healthWaitTick` seconds, the first at once.
    int healthWaitTicks = 10;
    double healthWaitTick = 1.0;
    // The background-time monitor's period.
    double backgroundTimeMonitor = 1.0;
    // Throttle: a repeated reconnection is decided only once the last attempt (and the last restart
    // of the stream) is this old, and after this many counted calls.
    std::int64_t reconnectSpacing = 11;
    std::int64_t reconnectCalls = 9;
    // The health wait reconnects when at least this many requests went unanswered.
    std::int64_t unansweredForReconnect = 9;
};

}  // namespace vesk::central
