#pragma once

#include "utils/rivent/event.h"

namespace vesk::utils::metric {

// A metric that can describe itself as Riemann events.
class riemannMetric {
 public:
  virtual ~riemannMetric() = default;
  // Appends this metric's events to the list and returns it.
  virtual rivent::Events appendToRiemann(rivent::Events events) const = 0;
};

}  // namespace vesk::utils::metric
