// Counter: a lock-free, growing count.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "utils/metric/riemann_metric.h"

namespace vesk::utils::metric {

// Only declared here; a counter keeps just a reference to its telemetry.
class Telemetry;

// A lock-free, monotonically growing count. Create through Telemetry::NewCounter.
class Counter : public riemannMetric {
public:
    // The telemetry must outlive the counter, which stores only a reference to it.
    Counter(std::string name, Telemetry& telemetry)
        : name_(std::move(name)), telemetry_(telemetry) {}

    void Inc() { Add(1); }
    void Add(uint64_t n);
    uint64_t Value() const { return val_.load(std::memory_order_relaxed); }
    // Exact only up to 2^53; larger counts round to the nearest double.
    double FValue() const { return static_cast<double>(Value()); }
    std::string String() const { return std::to_string(Value()); }
    const std::string& name() const { return name_; }

    rivent::Events appendToRiemann(rivent::Events events) const override;

private:
    std::string name_;
    // Relaxed ordering keeps each count exact but orders no other memory; an Add past the uint64_t
    // maximum wraps.
    std::atomic<uint64_t> val_{0};
    Telemetry& telemetry_;
};

}  // namespace vesk::utils::metric
