// Uploads: app logs, SDK logs and diagnostics to the cloud, the log levels, the verbose-log relay
// to the app and the per-request analytics.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "sdk/services/bus_types.h"

namespace vesk::cloud {
class VeskWebSocketManager;
}

namespace vesk::central {

class CentralManager;
class VSKCentralManagerDelegate;

// Every upload is one JSON object: the cloud message header with the upload's topic and its own
// keys, sent as an "ep-telemetry" frame over the WebSocket session. An upload goes out only while
// the session is connected (and, except for the SDK logs, while the manager is not in
// micro-location-only mode); otherwise it is dropped, except the SDK logs, which stay in the log
// store until an upload of them is handed to the session.
class Uploads {
public:
    explicit Uploads(CentralManager& manager) : m_(manager) {}

    // ---- Uploads ----

    // An app-log message: header ("app-logs" topic), "AppID", "Log" (as given), "AppTimestamp".
    void sendAppLogs(const nlohmann::json& log);
    // An SDK-log message: header (the app-log topic with "app" made "sdk"), "Type", and every
    // entry of `logs` at the top level; compressed while compression is on. Nothing for no
    // dictionary. True when the message was handed to the session; `written` then learns whether
    // it reached the stream.
    bool startSendSDKLogs(const std::optional<nlohmann::json>& logs, const std::string& type,
                          std::function<void(bool written)> written = {});
    // Where the SDK logs reach the upload (diagnostics "Logs", the user's report "Comments").
    // `logs` is what the log store held when the caller looked; the upload takes the store's own
    // batch (sendPreparedSDKLogs), so that each entry travels once. Nothing for no dictionary.
    void sendSDKLogsAndType(const std::optional<nlohmann::json>& logs, const std::string& type);
    // Uploads the log store's prepared batch: only while the session is connected, the store is
    // marked as preparing and its entries go out as one SDK-log message; once the message has
    // been written to the link the batch leaves the store (entries logged meanwhile stay). When
    // the message cannot be handed over, or the link drops it, the batch stays in the store for
    // the next try.
    void sendPreparedSDKLogs(const std::string& type);
    // The user's log report: a verbose and a comment entry, then the stored logs ("Comments").
    void sendLogReport(const std::string& comment);

    // ---- Log levels ----

    // The app's remote level (0 most verbose .. 4 quietest) and the SDK logger's levels.
    void setLogLevel(std::uint64_t level);
    // Remote -> logger: 0..4 -> 1..5, anything above 4 -> 3.
    static std::int32_t determineLogLevel(std::uint64_t remoteLevel);
    // The remote logging level of an SDK logger level: 0 -> 4, 1 -> 0, 2 -> 1, 3 -> 2, 4 -> 3,
    // 5 -> 4, anything else 2.
    static std::uint64_t determineLoggingLevel(std::int32_t loggerLevel);
    // The manager's verbose relay: the text to managerReceivedVerboseLogMessage while verbose logs
    // are on.
    void logVerboseMessage(const std::string& text);
    // The same, and the text kept as a verbose entry of the SDK log too.
    void logVerboseMessageAndEntry(const std::string& text);

    // ---- The diagnostics manager's reports ----

    // Beacon UUID -> minors heard: the diagnostics message (header with the "client-diags" topic,
    // "AppID" when the app name is known, the device object, "BleList").
    void didUpdateDiagnostics(const nlohmann::json& uuidToMinors);
    // A text: the logs message (header with the log topic, "AppID", device object, "Message").
    void didUpdateLogs(const nlohmann::json& logs);
    // The link-statistics record: nothing is uploaded.
    void didUpdateMetrics(const nlohmann::json& linkStatistics);
    // The SDK log store's entries: sendSDKLogsAndType with "Logs".
    void didUpdateSDKLogs(const std::optional<nlohmann::json>& logs);
    // The latency (ms) of the last answer: the next request's "Latency" and the shared point's.
    void didUpdateLatency(double milliseconds);

    // ---- Request analytics ----

    // The response time of one location response and its handle: the rolling list of the 20
    // latest times and the histogram, each told to the app. Runs on a background queue; calls are
    // handled one at a time.
    void dataAnalyticsWithHandle(const nlohmann::json& response, std::int32_t handle);
    // Whether a location response answers a request of the analytics (its "ReplyPath" holds
    // "Opaque"), and the analytics of such an answer by its handle alone: what is decided on the
    // response is decided where it arrives, and only the handle travels to the background queue.
    static bool answersAnalyticsRequest(const nlohmann::json& response);
    void responseTimeWithHandle(std::int32_t handle);
    // After every request sent: seconds since the previous tick and the tick's time.
    void reportBackToApp(double interval, services::VeskDate date);
    // The beams the request carried and the interval, to the app.
    void analyticsForReport(const std::shared_ptr<VSKCentralManagerDelegate>& delegate,
                            double interval);
    // The beam records that carry "RSSIs", each with "RSSICount" = the number of its RSSIs.
    static nlohmann::json appendRSSIs(const nlohmann::json& beams);
    // Bytes sent and received by the SDK so far.
    static std::uint64_t getAccumulativeTXSize();
    static std::uint64_t getAccumulativeRXSize();

    // The "AppID" text: the app's name, a space, the app's version.
    std::string appID();
    // Whether the app's name is known (not "Unknown").
    bool isAppNameKnown();

private:
    // The session when it is connected, else null.
    std::shared_ptr<cloud::VeskWebSocketManager> connectedSession();
    // Header with `topic`, "AppID" when the app name is known, and the device entries.
    nlohmann::json deviceMessage(const std::string& topic);
    std::string appName();
    std::string appVersion();

    CentralManager& m_;
};

}  // namespace vesk::central
