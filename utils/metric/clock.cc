/*
 * Supplies the process's monotonic clock: one function-local SteadyClock, built on the first call
 * and shared by every caller, reporting steady_clock time as nanoseconds.
 */
#include "utils/metric/clock.h"

namespace vesk::utils::metric {
namespace {

class SteadyClock : public Clock {
public:
    std::chrono::nanoseconds now() const override {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
    }
};

}  // namespace

const Clock& steadyClock() {
    static const SteadyClock clock;
    return clock;
}

}  // namespace vesk::utils::metric
