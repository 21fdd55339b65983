// riemannMetric: a metric that describes itself as Riemann events.
#pragma once

#include <string>
#include <utility>

#include "utils/rivent/event.h"

namespace vesk::utils::metric {

// A metric that can describe itself as Riemann events.
class riemannMetric {
public:
    virtual ~riemannMetric() = default;
    // Appends this metric's events to the list and returns it.
    virtual rivent::Events appendToRiemann(rivent::Events events) const = 0;
};

// Appends the one event of a single-valued metric: service "<service>.<name>" with the value.
inline rivent::Events appendMetricEvent(rivent::Events events, const std::string& service,
                                        const std::string& name, rivent::MetricValue value) {
    rivent::Event event;
    event.Service = service + "." + name;
    event.Metric = std::move(value);
    events.push_back(std::move(event));
    return events;
}

}  // namespace vesk::utils::metric
