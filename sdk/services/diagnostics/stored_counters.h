// The diagnostics manager's stored counters: their keys, typed reads, and the app-use and
// connection averages.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

namespace vesk::services::stored_counters {

inline constexpr const char* kTotalNumberOfAnsweredResponses = "TotalNumberOfAnsweredResponses";
inline constexpr const char* kAveLatency = "AveLatency";
inline constexpr const char* kAveLatencyCurrentSession = "AveLatencyCurrentSession";
inline constexpr const char* kUnansweredRequests = "UnansweredRequests";
inline constexpr const char* kTotalTimeAppInUse = "TotalTimeAppInUse";
inline constexpr const char* kTotalNumberAppUse = "TotalNumberAppUse";
inline constexpr const char* kAverageTimeAppUse = "AverageTimeAppUse";
inline constexpr const char* kAveBatteryUsage = "AveBatteryUsage";
inline constexpr const char* kTotalNumberConnection = "TotalNumberConnection";
inline constexpr const char* kAveTimeConnectionUp = "AveTimeConnectionUp";

// A counter as a real or as an integer (a real is truncated toward zero); an absent or non-numeric
// value reads as 0.
double real(const nlohmann::json& counters, std::string_view key);
std::int64_t integer(const nlohmann::json& counters, std::string_view key);

// The updates below read every stored count (uses, connections, answers, the time in use) clamped
// to 0..INT64_MAX-1 and every stored mean that is not finite as 0, and write 0 for a mean that
// comes out not finite: a damaged store neither overflows nor spoils the means for good.

// Closes one app use of `seconds` during which the battery went from `startLevel` to `endLevel`
// (0 to 1): adds the time, folds the battery drop into the per-use mean, counts the use and
// recomputes the mean time per use in whole seconds.
void closeAppUse(nlohmann::json& counters, std::int64_t seconds, float startLevel, float endLevel);

// Folds the battery drop of one more use into "AveBatteryUsage", weighting the stored mean by the
// uses counted so far (single precision, as the battery level is).
void foldBatteryDrop(nlohmann::json& counters, float startLevel, float endLevel);

// Folds one connection that stayed up `seconds` into the mean up-time and counts it.
void addConnectionUpTime(nlohmann::json& counters, std::int64_t seconds);

// Folds one answered request's device latency into the all-time mean and the mean of this
// manager's life; `sessionAnswers` is the number of answers this manager recorded, this one
// included.
void addAnsweredLatency(nlohmann::json& counters, double latencyMs, std::int64_t sessionAnswers);

}  // namespace vesk::services::stored_counters
