/*
 * Builds the JSON link-statistics record from the link values and the latencies of one answer.
 */
#include "sdk/services/accounting/link_statistics.h"

#include <cmath>

#include "sdk/services/alerts/printed_form.h"

namespace vesk::services {
namespace {

std::string printedOrEmpty(const std::optional<double>& date) {
    return date ? printedDate(*date) : std::string();
}

// Converts seconds to milliseconds; an unset date counts as 0.
double milliseconds(const std::optional<double>& date) { return date ? *date * 1000.0 : 0.0; }

}  // namespace

nlohmann::json linkStatisticsRecord(const VeskLinkValues& link, double latencyMs,
                                    double cloudLatencyMs, std::int64_t unanswered) {
    const double request = milliseconds(link.lastLocationRequest);
    const double response = milliseconds(link.lastLocationResponse);
    // This is the time in seconds from the last response to the last request, and it is 0 unless
    // the request is the later one. A request at 10.5 s after a response at 10.0 s gives 0.5.
    const double sinceLastResponse = request > response ? (request - response) / 1000.0 : 0.0;
    // Network_latency is the gap between backend and device latency, whichever is larger: 120 and
    // 80 give 40.
    return {
        {"Type", "Network_Stats"},
        {"Latency", latencyMs},
        {"Backend_rtt", cloudLatencyMs},
        {"Network_latency", std::fabs(cloudLatencyMs - latencyMs)},
        {"Ping_loss", link.pingLossPercent},
        {"Ave_Ping", link.aveResponseTime},
        {"Request_loss", link.unansweredRequestsPercentage},
        {"Consecutive_unanswered", link.consecutiveUnansweredRequestsPercentage},
        {"Total_unanswered", unanswered},
        {"LastRequestTime", printedOrEmpty(link.lastLocationRequest)},
        {"LastResponseTime", printedOrEmpty(link.lastLocationResponse)},
        {"TimeSinceLastResponse", sinceLastResponse},
        {"Fused", link.deadReckoningCounter},
        {"Protocol", link.vskProtocol},
        {"LastLocationX", link.lastKnownLocationX},
        {"LastLocationY", link.lastKnownLocationY},
        {"LastMapID", link.lastKnownMapID.value_or("")},
        {"LastZone", link.lastZoneNotification.value_or("")},
        {"LastProximity", link.lastProximityNotification.value_or("")},
    };
}

}  // namespace vesk::services
