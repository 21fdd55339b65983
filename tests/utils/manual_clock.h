// ManualClock: a clock that moves only when the test says so.
#pragma once

#include <chrono>

#include "utils/metric/clock.h"

namespace vesk::utils::testing {

// A clock that moves only when the test says so.
class ManualClock : public metric::Clock {
public:
    std::chrono::nanoseconds now() const override { return now_; }
    void advance(double seconds) {
        now_ += std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::duration<double>(seconds));
    }

private:
    std::chrono::nanoseconds now_{std::chrono::hours(1)};
};

}  // namespace vesk::utils::testing
