/*
 * Formats with five significant digits: 0.123456 gives 0.12346 and 1234567 gives 1.2346e+06.
 */
#include "utils/metric/decaying_average.h"

#include <array>
#include <cstdio>

namespace vesk::utils::metric {

std::string DecayingAverage::String() const {
    std::array<char, 64> buf{};
    std::snprintf(buf.data(), buf.size(), "%.5g", value_);
    return std::string(buf.data());
}

}  // namespace vesk::utils::metric
