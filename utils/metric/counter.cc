/*
 * Implements the counter operations that need the telemetry: Add bumps the value and queues the
 * counter for reporting, and appendToRiemann describes it as one event.
 */
#include "utils/metric/counter.h"

#include "utils/metric/telemetry.h"

namespace vesk::utils::metric {

void Counter::Add(uint64_t n) {
    val_.fetch_add(n, std::memory_order_relaxed);
    telemetry_.sendToRiemann(this);
}

rivent::Events Counter::appendToRiemann(rivent::Events events) const {
    return appendMetricEvent(std::move(events), telemetry_.CONFIG.Service, name_,
                             rivent::MetricValue(Value()));
}

}  // namespace vesk::utils::metric
