/*
 * Tracks ticks per second. Tick counts ticks into the interval in progress; once that interval
 * reaches a second, it blends the interval's rate into a decaying average and starts a new one.
 * Value estimates the current rate from the average and the open interval, and appendToRiemann
 * reports the count and the stored average. All state is read and written under lk_.
 */
#include "utils/metric/rate.h"

#include <array>
#include <cstdio>

#include "utils/metric/telemetry.h"

namespace vesk::utils::metric {
namespace {

double seconds(std::chrono::nanoseconds d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

void Rate::Tick() {
    {
        const std::lock_guard<std::mutex> lock(lk_);
        const auto now = telemetry_.clock().now();
        last_ = now;
        // The first tick only opens the first interval and is not added to new_count_, which is
        // why Count adds one once tick_ is set.
        if (!tick_) {
            tick_ = now;
        } else {
            ++new_count_;
            const double elapsed = seconds(now - *tick_);
            if (elapsed >= 1.0) {
                const double inst = static_cast<double>(new_count_) / elapsed;
                // A stored value of exactly zero counts as no history, so that interval's rate is
                // taken as it is.
                if (rate_.Value() == 0) {
                    rate_.Init(inst);
                } else {
                    // Longer intervals weigh more: 3 ticks over 1.5 s give 2/s, and with a stored
                    // 4/s the blend is (4 + 1.5 * 2) / 2.5 = 2.8/s.
                    rate_.WeightedAdd(inst, elapsed);
                }
                total_count_ += new_count_;
                tick_ = now;
                new_count_ = 0;
            }
        }
    }
    // Queued after lk_ is released, so the telemetry's lock is never taken while the rate's is
    // held.
    telemetry_.sendToRiemann(this);
}

uint64_t Rate::Count() const {
    const std::lock_guard<std::mutex> lock(lk_);
    return total_count_ + new_count_ + (tick_ ? 1 : 0);
}

double Rate::Value() const {
    const std::lock_guard<std::mutex> lock(lk_);
    const auto now = telemetry_.clock().now();
    const double elapsed = tick_ ? seconds(now - *tick_) : 0.0;
    // Before any tick, or under 0.1 ms into an interval, the open interval is too short to divide
    // by, so the stored average is returned.
    if (elapsed < 0.0001) return rate_.Value();
    if (seconds(now - last_) > 2.0) return 0;
    const double inst = static_cast<double>(new_count_) / elapsed;
    if (rate_.Value() == 0) return inst;
    return (rate_.Value() + elapsed * inst) / (1 + elapsed);
}

std::string Rate::String() const {
    std::array<char, 64> buf{};
    std::snprintf(buf.data(), buf.size(), "%.5g/s", Value());
    return std::string(buf.data());
}

rivent::Events Rate::appendToRiemann(rivent::Events events) const {
    double stored = 0;
    {
        const std::lock_guard<std::mutex> lock(lk_);
        stored = rate_.Value();
    }
    rivent::Event count;
    count.Service = telemetry_.CONFIG.Service + "." + name_ + ".count";
    // Count takes lk_ itself, so it must be called after the block above has released the
    // non-recursive mutex.
    count.Metric = rivent::MetricValue(Count());
    events.push_back(std::move(count));
    rivent::Event rate;
    rate.Service = telemetry_.CONFIG.Service + "." + name_ + ".rate";
    // The stored average, not Value(), so the interval in progress is left out of the report.
    rate.Metric = rivent::MetricValue(stored);
    events.push_back(std::move(rate));
    return events;
}

}  // namespace vesk::utils::metric
