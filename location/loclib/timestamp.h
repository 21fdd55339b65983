// Request dates as nanoseconds since 1970.
#pragma once

#include <cstdint>
#include <string_view>

namespace vesk::loclib {

// Reads "2006-01-02T15:04:05.000Z" (UTC, exactly three fraction digits; the hour may
// have one or two digits). Text that does not match, or a field out of range, gives 0.
std::int64_t TimestampFromDate(std::string_view date);

}  // namespace vesk::loclib
