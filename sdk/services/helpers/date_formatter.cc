/*
 * Formats seconds since 1970 as UTC ISO-8601 text with truncated milliseconds and the caller's
 * suffix; any time it cannot format gives empty text.
 */
#include "sdk/services/helpers/date_formatter.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>

namespace vesk::services {

std::string formatIsoUtc(double secondsSince1970, std::string_view zoneSuffix) {
    if (!std::isfinite(secondsSince1970)) return {};
    // Whole milliseconds, truncated; the small allowance keeps a time written as .123 from
    // printing as .122 because the double holds 0.12299999.
    const double totalMillis = std::floor(secondsSince1970 * 1000.0 + 1e-4);
    // Keeping the count under 2^53 means the double holds every whole millisecond exactly and the
    // conversion to a 64-bit integer cannot overflow.
    if (std::fabs(totalMillis) > 9.0e15) return {};
    const auto total = static_cast<std::int64_t>(totalMillis);
    std::int64_t wholeSeconds = total / 1000;
    int millis = static_cast<int>(total % 1000);
    // Division truncates toward zero, so -0.5 s gives total -500, whole second 0 and millis -500,
    // corrected here to second -1 and ".500".
    if (millis < 0) {
        millis += 1000;
        wholeSeconds -= 1;
    }
    const auto seconds = static_cast<std::time_t>(wholeSeconds);
    std::tm parts{};
    if (::gmtime_r(&seconds, &parts) == nullptr) return {};
    char date[40];
    const std::size_t length = std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &parts);
    if (length == 0) return {};
    char fraction[16];
    std::snprintf(fraction, sizeof fraction, ".%03d", millis);
    std::string text(date, length);
    text += fraction;
    text += zoneSuffix;
    return text;
}

}  // namespace vesk::services
