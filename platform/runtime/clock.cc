/*
 * Reads wall time from the host's system clock and monotonic time from its steady clock, each as a
 * count since that clock's epoch.
 */
#include "platform/runtime/clock.h"

#include <chrono>

namespace vesk::platform {

double SystemClock::now() const { return static_cast<double>(nowNanos()) / 1e9; }

std::int64_t SystemClock::nowNanos() const {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
}

double SystemClock::monotonic() const {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace vesk::platform
