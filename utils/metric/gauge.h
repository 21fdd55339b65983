// Gauge: a lock-free signed level.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "utils/metric/riemann_metric.h"

namespace vesk::utils::metric {

class Telemetry;

// A lock-free signed level. Create through Telemetry::NewGauge.
class Gauge : public riemannMetric {
public:
    Gauge(std::string name, Telemetry& telemetry) : name_(std::move(name)), telemetry_(telemetry) {}

    void Inc() { Add(1); }
    void Dec() { Add(-1); }
    void Add(int64_t n);
    void Sub(int64_t n) { Add(-n); }
    void Set(int64_t v);
    // Sets the gauge to the nanoseconds elapsed since start (a time of the telemetry's clock).
    void TrackTime(std::chrono::nanoseconds start);
    int64_t Value() const { return val_.load(std::memory_order_relaxed); }
    double FValue() const { return static_cast<double>(Value()); }
    std::string String() const { return std::to_string(Value()); }
    const std::string& name() const { return name_; }

    rivent::Events appendToRiemann(rivent::Events events) const override;

private:
    std::string name_;
    std::atomic<int64_t> val_{0};
    Telemetry& telemetry_;
};

}  // namespace vesk::utils::metric
