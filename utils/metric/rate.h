// Rate: events per second over a decaying average.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "utils/metric/decaying_average.h"
#include "utils/metric/riemann_metric.h"

namespace vesk::utils::metric {

class Telemetry;

// Events per second: ticks are counted over intervals of at least a second, each interval's
// rate blended into a decaying average. Every operation takes the rate's own lock.
class Rate : public riemannMetric {
public:
    Rate(std::string name, Telemetry& telemetry) : name_(std::move(name)), telemetry_(telemetry) {}

    void Tick();
    // The number of ticks so far.
    uint64_t Count() const;
    // The current rate, including the interval in progress; 0 after 2 s without a tick.
    double Value() const;
    // "%.5g/s" of Value().
    std::string String() const;
    const std::string& name() const { return name_; }

    rivent::Events appendToRiemann(rivent::Events events) const override;

private:
    std::string name_;
    Telemetry& telemetry_;
    mutable std::mutex lk_;
    DecayingAverage rate_;
    std::optional<std::chrono::nanoseconds> tick_;
    uint64_t new_count_ = 0;
    std::chrono::nanoseconds last_{0};
    uint64_t total_count_ = 0;
};

}  // namespace vesk::utils::metric
