// Uploads: app logs, SDK logs and diagnostics to the cloud, the verbose-log relay to the app and
// the per-request analytics.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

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

private:
    CentralManager& m_;
};

}  // namespace vesk::central
