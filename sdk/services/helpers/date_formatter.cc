#include "sdk/services/helpers/date_formatter.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace vesk::services {

std::string formatIsoUtc(double secondsSince1970, std::string_view zoneSuffix) {
    if (!std::isfinite(secondsSince1970)) return {};
    const double whole = std::floor(secondsSince1970);
    int millis = static_cast<int>(std::floor((secondsSince1970 - whole) * 1000.0));
    if (millis < 0) millis = 0;  // rounding of the fraction never leaves 0..999
    if (millis > 999) millis = 999;
    const auto seconds = static_cast<std::time_t>(whole);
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
