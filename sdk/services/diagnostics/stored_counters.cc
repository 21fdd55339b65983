#include "sdk/services/diagnostics/stored_counters.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vesk::services::stored_counters {
namespace {

const nlohmann::json* find(const nlohmann::json& counters, std::string_view key) {
    if (!counters.is_object()) return nullptr;
    const auto it = counters.find(key);
    return it == counters.end() ? nullptr : &*it;
}

// The largest count kept; a count stays there rather than overflow.
constexpr std::int64_t kMaxCount = std::numeric_limits<std::int64_t>::max() - 1;

// A stored count, clamped to 0..kMaxCount: a damaged or edited store neither overflows the next
// increment nor turns a mean's divisor into 0 or a negative number.
std::int64_t count(const nlohmann::json& counters, std::string_view key) {
    return std::clamp<std::int64_t>(integer(counters, key), 0, kMaxCount);
}

// `count` + `more`, at most kMaxCount.
std::int64_t countPlus(std::int64_t count, std::int64_t more) {
    return more > 0 && count > kMaxCount - more ? kMaxCount
                                                : std::max<std::int64_t>(count + more, 0);
}

// A mean as stored; one that is not finite reads as 0, so that it cannot spoil every later mean.
double mean(const nlohmann::json& counters, std::string_view key) {
    const double value = real(counters, key);
    return std::isfinite(value) ? value : 0.0;
}

// A mean as written: 0 when the arithmetic gave no finite value.
double finiteOrZero(double value) { return std::isfinite(value) ? value : 0.0; }

}  // namespace

double real(const nlohmann::json& counters, std::string_view key) {
    const auto* value = find(counters, key);
    return value && value->is_number() ? value->get<double>() : 0.0;
}

std::int64_t integer(const nlohmann::json& counters, std::string_view key) {
    const auto* value = find(counters, key);
    if (!value || !value->is_number()) return 0;
    if (value->is_number_float()) {
        const double number = std::trunc(value->get<double>());
        // Out of range (or not a number) reads as 0 rather than overflowing the conversion.
        constexpr double kLimit = 9.2e18;
        return std::isfinite(number) && std::fabs(number) < kLimit
                   ? static_cast<std::int64_t>(number)
                   : 0;
    }
    return value->get<std::int64_t>();
}

void foldBatteryDrop(nlohmann::json& counters, float startLevel, float endLevel) {
    const float drop = startLevel - endLevel;
    const auto average = static_cast<float>(mean(counters, kAveBatteryUsage));
    const std::int64_t uses = count(counters, kTotalNumberAppUse);
    const float weighted = average * static_cast<float>(uses);
    counters[kAveBatteryUsage] =
        finiteOrZero((static_cast<double>(drop) + static_cast<double>(weighted)) /
                     static_cast<double>(uses + 1));
}

void closeAppUse(nlohmann::json& counters, std::int64_t seconds, float startLevel, float endLevel) {
    const std::int64_t total = countPlus(count(counters, kTotalTimeAppInUse), seconds);
    counters[kTotalTimeAppInUse] = total;
    // The battery mean weights by the uses before this one, so it goes before the count.
    foldBatteryDrop(counters, startLevel, endLevel);
    const std::int64_t uses = countPlus(count(counters, kTotalNumberAppUse), 1);
    counters[kTotalNumberAppUse] = uses;
    // Whole seconds per use.
    counters[kAverageTimeAppUse] = static_cast<double>(total / uses);
}

void addConnectionUpTime(nlohmann::json& counters, std::int64_t seconds) {
    const std::int64_t connections = count(counters, kTotalNumberConnection);
    const double average = mean(counters, kAveTimeConnectionUp);
    counters[kAveTimeConnectionUp] =
        finiteOrZero((average * static_cast<double>(connections) + static_cast<double>(seconds)) /
                     static_cast<double>(connections + 1));
    counters[kTotalNumberConnection] = countPlus(connections, 1);
}

void addAnsweredLatency(nlohmann::json& counters, double latencyMs, std::int64_t sessionAnswers) {
    const std::int64_t answered = count(counters, kTotalNumberOfAnsweredResponses);
    const double average = mean(counters, kAveLatency);
    counters[kTotalNumberOfAnsweredResponses] = countPlus(answered, 1);
    counters[kAveLatency] = finiteOrZero((average * static_cast<double>(answered) + latencyMs) /
                                         static_cast<double>(answered + 1));

    const std::int64_t inSession = std::clamp<std::int64_t>(sessionAnswers, 1, kMaxCount);
    const double sessionAverage = mean(counters, kAveLatencyCurrentSession);
    counters[kAveLatencyCurrentSession] =
        finiteOrZero((sessionAverage * static_cast<double>(inSession - 1) + latencyMs) /
                     static_cast<double>(inSession));
}

}  // namespace vesk::services::stored_counters
