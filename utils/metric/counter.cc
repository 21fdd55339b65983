#include "utils/metric/counter.h"

#include "utils/metric/telemetry.h"

namespace vesk::utils::metric {

void Counter::Add(uint64_t n) {
  val_.fetch_add(n, std::memory_order_relaxed);
  telemetry_.sendToRiemann(this);
}

rivent::Events Counter::appendToRiemann(rivent::Events events) const {
  rivent::Event event;
  event.Service = telemetry_.CONFIG.Service + "." + name_;
  event.Metric = rivent::MetricValue(Value());
  events.push_back(std::move(event));
  return events;
}

}  // namespace vesk::utils::metric
