/*
 * Implements the gauge operations that change its level, each of which queues the gauge for
 * reporting, and its single event.
 */
#include "utils/metric/gauge.h"

#include "utils/metric/telemetry.h"

namespace vesk::utils::metric {

void Gauge::Add(int64_t n) {
    val_.fetch_add(n, std::memory_order_relaxed);
    telemetry_.sendToRiemann(this);
}

void Gauge::Set(int64_t v) {
    val_.store(v, std::memory_order_relaxed);
    telemetry_.sendToRiemann(this);
}

// start must be a time from the same clock; e.g. start 2e9 ns and now 2.5e9 ns set the gauge to
// 500000000.
void Gauge::TrackTime(std::chrono::nanoseconds start) {
    Set((telemetry_.clock().now() - start).count());
}

rivent::Events Gauge::appendToRiemann(rivent::Events events) const {
    return appendMetricEvent(std::move(events), telemetry_.CONFIG.Service, name_,
                             rivent::MetricValue(Value()));
}

}  // namespace vesk::utils::metric
