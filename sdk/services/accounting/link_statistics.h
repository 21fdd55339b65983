// The link-statistics record ("Type" "Network_Stats") handed over after each answered request.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace vesk::services {

// What the diagnostics manager has heard about the link since the last record.
struct VeskLinkValues {
    double pingLossPercent = 0.0;  // lost / sent pings of the last ping-loss test (a ratio)
    double aveResponseTime = 0.0;  // that test's duration, seconds
    double unansweredRequestsPercentage = 0.0;
    double consecutiveUnansweredRequestsPercentage = 0.0;
    std::int32_t deadReckoningCounter = 0;
    std::string vskProtocol;                    // "UDP" or "TCP"; "" until posted
    std::optional<double> lastLocationRequest;  // seconds since 1970
    std::optional<double> lastLocationResponse;
    std::optional<std::string> lastZoneNotification;
    std::optional<std::string> lastProximityNotification;
    double lastKnownLocationX = 0.0;  // metres
    double lastKnownLocationY = 0.0;
    std::optional<std::string> lastKnownMapID;
};

// The record for an answer with device latency `latencyMs` and cloud latency `cloudLatencyMs`
// while `unanswered` requests are outstanding. Dates print as "2026-01-01 00:00:00 +0000", unset
// texts and dates as "".
nlohmann::json linkStatisticsRecord(const VeskLinkValues& link, double latencyMs,
                                    double cloudLatencyMs, std::int64_t unanswered);

}  // namespace vesk::services
