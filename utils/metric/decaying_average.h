// DecayingAverage: an exponentially decaying average.
#pragma once

#include <string>

namespace vesk::utils::metric {

// An exponentially decaying average in which each new sample weighs 1/128.
class DecayingAverage {
public:
    void Init(double x) { value_ = x; }
    void Add(double x) { value_ = (127 * value_ + x) * (1.0 / 128); }
    // The sample weighs `weight` against the current value's 1.
    void WeightedAdd(double x, double weight) { value_ = (value_ + weight * x) / (1 + weight); }
    double Value() const { return value_; }
    // "%.5g" of the value.
    std::string String() const;

private:
    double value_ = 0;
};

}  // namespace vesk::utils::metric
