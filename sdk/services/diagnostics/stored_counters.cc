#include "sdk/services/diagnostics/stored_counters.h"

#include <cmath>

namespace vesk::services::stored_counters {
namespace {

const nlohmann::json* find(const nlohmann::json& counters, std::string_view key) {
    if (!counters.is_object()) return nullptr;
    const auto it = counters.find(key);
    return it == counters.end() ? nullptr : &*it;
}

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
    const auto average = static_cast<float>(real(counters, kAveBatteryUsage));
    const std::int64_t uses = integer(counters, kTotalNumberAppUse);
    const float weighted = average * static_cast<float>(uses);
    counters[kAveBatteryUsage] =
        (static_cast<double>(drop) + static_cast<double>(weighted)) / static_cast<double>(uses + 1);
}

void closeAppUse(nlohmann::json& counters, std::int64_t seconds, float startLevel, float endLevel) {
    const std::int64_t total = integer(counters, kTotalTimeAppInUse) + seconds;
    counters[kTotalTimeAppInUse] = total;
    // The battery mean weights by the uses before this one, so it goes before the count.
    foldBatteryDrop(counters, startLevel, endLevel);
    const std::int64_t uses = integer(counters, kTotalNumberAppUse) + 1;
    counters[kTotalNumberAppUse] = uses;
    // Whole seconds per use; a stored count that makes no sense gives 0 rather than a division by
    // 0.
    counters[kAverageTimeAppUse] = uses > 0 ? static_cast<double>(total / uses) : 0.0;
}

void addConnectionUpTime(nlohmann::json& counters, std::int64_t seconds) {
    const std::int64_t count = integer(counters, kTotalNumberConnection);
    const double average = real(counters, kAveTimeConnectionUp);
    counters[kAveTimeConnectionUp] =
        (average * static_cast<double>(count) + static_cast<double>(seconds)) /
        static_cast<double>(count + 1);
    counters[kTotalNumberConnection] = count + 1;
}

void addAnsweredLatency(nlohmann::json& counters, double latencyMs, std::int64_t sessionAnswers) {
    const std::int64_t answered = integer(counters, kTotalNumberOfAnsweredResponses);
    const double average = real(counters, kAveLatency);
    counters[kTotalNumberOfAnsweredResponses] = answered + 1;
    counters[kAveLatency] =
        (average * static_cast<double>(answered) + latencyMs) / static_cast<double>(answered + 1);

    const double sessionAverage = real(counters, kAveLatencyCurrentSession);
    counters[kAveLatencyCurrentSession] =
        (sessionAverage * static_cast<double>(sessionAnswers - 1) + latencyMs) /
        static_cast<double>(sessionAnswers);
}

}  // namespace vesk::services::stored_counters
