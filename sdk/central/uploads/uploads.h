// Uploads: app logs, SDK logs and diagnostics to the cloud, the verbose-log relay to the app and
// the per-request analytics.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "sdk/services/bus_types.h"

namespace vesk::central {

class CentralManager;

class Uploads {
public:
    explicit Uploads(CentralManager& manager) : m_(manager) {}

    // An app-log message (a small dictionary) to the cloud. Built with the uploads work; until then
    // it sends nothing.
    void sendAppLogs(const nlohmann::json& log);
    // The manager's verbose relay: the text to managerReceivedVerboseLogMessage while verbose logs
    // are on.
    void logVerboseMessage(const std::string& text);
    // The request analytics after every request sent: seconds since the previous tick and the
    // tick's time (home until the uploads are built).
    void reportBackToApp(double interval, services::VeskDate date);
    // The response-time analytics of one location response and its handle, on a background
    // queue (home until the uploads are built).
    void dataAnalyticsWithHandle(const nlohmann::json& response, std::int32_t handle);
    // The remote logging level of an SDK logger level: 0 -> 4, 1 -> 0, 2 -> 1, 3 -> 2, 4 -> 3,
    // 5 -> 4, anything else 2.
    static std::uint64_t determineLoggingLevel(std::int32_t loggerLevel);

private:
    CentralManager& m_;
};

}  // namespace vesk::central
