#include "sdk/central/uploads/uploads.h"

#include <mutex>

#include "sdk/central/core/central_manager.h"
#include "sdk/central/request/request_builder.h"
#include "sdk/central/uploads/message_topics.h"
#include "sdk/cloud/session/vesk_web_socket_manager.h"
#include "sdk/services/compression/compressor.h"
#include "sdk/services/helpers/data_analytics.h"
#include "sdk/services/logging/log_event.h"
#include "sdk/services/logging/sdk_logger.h"

namespace vesk::central {

using json = nlohmann::json;
using services::VeskLogEvent;
using services::VeskSDKLogger;

// ---- Shared parts of the messages ----

std::shared_ptr<cloud::VeskWebSocketManager> Uploads::connectedSession() {
    auto session = m_.currentWebSocketManager();
    if (!session || !session->isConnected()) return nullptr;
    return session;
}

// The app's name and version, as the request header reads (and keeps) them.
std::string Uploads::appName() { return m_.requestBuilder().appName(); }

std::string Uploads::appVersion() { return m_.requestBuilder().appVersion(); }

std::string Uploads::appID() { return appName() + " " + appVersion(); }

bool Uploads::isAppNameKnown() {
    const std::string name = appName();
    return !name.empty() && name != "Unknown";
}

json Uploads::deviceMessage(const std::string& topic) {
    // The header already carries the device object.
    json message = m_.requestBuilder().basicInformationToSendToCloudWithTopic(topic);
    if (isAppNameKnown()) message["AppID"] = appID();
    return message;
}

// ---- Uploads ----

void Uploads::sendAppLogs(const json& log) {
    auto& f = m_.fields();
    if (f.shouldDoJustMicroLocation) return;
    const auto session = connectedSession();
    if (!session) return;
    json message = m_.requestBuilder().basicInformationToSendToCloudWithTopic(f.appLogTopic.get());
    message["AppID"] = appID();
    message["Log"] = log;
    message["AppTimestamp"] = m_.defaultDateText();
    session->sendAppLogs(RequestBuilder::serialise(message));
}

bool Uploads::startSendSDKLogs(const std::optional<json>& logs, const std::string& type,
                               std::function<void(bool written)> written) {
    if (!logs) return false;
    auto& f = m_.fields();
    const auto session = connectedSession();
    if (!session) return false;
    json message = m_.requestBuilder().basicInformationToSendToCloudWithTopic(
        replacedInTopic(f.appLogTopic.get(), "app", "sdk"));
    message["Type"] = type;

    std::lock_guard lock(f.lock);
    if (logs->is_object()) {
        for (const auto& [key, entry] : logs->items()) message[key] = entry;
    }
    const std::string text = RequestBuilder::serialise(message);
    if (f.shouldCompressData) {
        if (const auto compressed = services::VSKCompressor::deflate(text)) {
            services::VSKDataAnalytics::sharedInstance().logTXSize(compressed->size());
            session->sendMetricsData(*compressed, std::move(written));
            return true;
        }
        VeskLogEvent::logWarnMessage("Compression failed; the SDK logs go as text", m_.logCaller());
    }
    session->sendMetrics(text, std::move(written));
    return true;
}

void Uploads::sendSDKLogsAndType(const std::optional<json>& logs, const std::string& type) {
    if (!logs) return;
    sendPreparedSDKLogs(type);
}

void Uploads::sendPreparedSDKLogs(const std::string& type) {
    // A message handed to a session whose transport is going away would be lost with its batch:
    // the batch is only taken while the link is ready.
    const auto session = m_.currentWebSocketManager();
    if (!session || !session->isConnected() || !session->isConnectionReady()) return;
    // One upload at a time, from taking its batch to handing it over; the store's preparing state
    // then holds off the next batch until this one is settled (a second batch taken while the
    // first is out would carry the first one's entries again).
    static std::mutex uploading;
    std::lock_guard lock(uploading);
    // Nothing stored, or another upload is preparing its batch.
    const auto batch = VeskSDKLogger::sendLogs();
    if (!batch) return;
    // The batch leaves the store once its message is on the wire; what was logged since it was
    // taken stays for the next upload. A transport that began closing before the write (or fails
    // it) drops the message, and the batch stays for the next try.
    const bool handedOver = startSendSDKLogs(batch, type, [](bool written) {
        if (written) {
            VeskSDKLogger::resetLogs();
        } else {
            VeskSDKLogger::resetPreparingLogs();
        }
    });
    if (!handedOver) VeskSDKLogger::resetPreparingLogs();
}

void Uploads::sendLogReport(const std::string& comment) {
    VeskLogEvent::logVerboseMessage("Attempting to send the logs as requested by the user",
                                    m_.logCaller());
    VeskLogEvent::logCommentMessage(comment, m_.logCaller());
    sendSDKLogsAndType(VeskSDKLogger::retrieveLogs(), "Comments");
}

// ---- Log levels ----

void Uploads::setLogLevel(std::uint64_t level) {
    auto& f = m_.fields();
    f.veskRemoteLoggingLogLevel = level;
    f.userSetRemoteLoggingLevel = level;
    VeskSDKLogger::setLoggingLevel(determineLogLevel(level));
    VeskSDKLogger::setUserSetLogLevel(determineLogLevel(f.userSetRemoteLoggingLevel));
}

std::int32_t Uploads::determineLogLevel(std::uint64_t remoteLevel) {
    return remoteLevel <= 4 ? static_cast<std::int32_t>(remoteLevel) + 1 : 3;
}

std::uint64_t Uploads::determineLoggingLevel(std::int32_t loggerLevel) {
    switch (loggerLevel) {
        case 0:
            return 4;
        case 1:
            return 0;
        case 2:
            return 1;
        case 3:
            return 2;
        case 4:
            return 3;
        case 5:
            return 4;
        default:
            return 2;
    }
}

void Uploads::logVerboseMessage(const std::string& text) {
    if (!m_.fields().shouldShowVerboseLogs) return;
    m_.tellApp(VSKCentralManagerDelegateOp::ReceivedVerboseLogMessage,
               &VSKCentralManagerDelegate::managerReceivedVerboseLogMessage, text);
}

void Uploads::logVerboseMessageAndEntry(const std::string& text) {
    VeskLogEvent::logVerboseMessage(text, m_.logCaller());
    logVerboseMessage(text);
}

// ---- The diagnostics manager's reports ----

void Uploads::didUpdateDiagnostics(const json& uuidToMinors) {
    auto& f = m_.fields();
    if (f.shouldDoJustMicroLocation) return;
    const auto session = connectedSession();
    if (!session) return;
    json message =
        deviceMessage(replacedInTopic(f.topic.get().value_or(""), "client", "client-diags"));
    std::lock_guard lock(f.lock);
    message["BleList"] = uuidToMinors;
    session->sendMetrics(RequestBuilder::serialise(message));
}

void Uploads::didUpdateLogs(const json& logs) {
    auto& f = m_.fields();
    if (f.shouldDoJustMicroLocation) return;
    const auto session = connectedSession();
    if (!session) return;
    json message = deviceMessage(f.logTopic.get());
    message["Message"] = logs;
    session->sendLogs(RequestBuilder::serialise(message));
}

// The link statistics stay on the device: nothing reads them in the cloud.
void Uploads::didUpdateMetrics(const json& /*linkStatistics*/) {}

void Uploads::didUpdateSDKLogs(const std::optional<json>& logs) {
    sendSDKLogsAndType(logs, "Logs");
}

void Uploads::didUpdateLatency(double milliseconds) {
    auto& f = m_.fields();
    f.latency = milliseconds;
    f.latencyDirectFromCallback = milliseconds;
    f.pointsObject.with([&](services::VSKPoint& point) { point.setLatency(milliseconds); });
}

std::uint64_t Uploads::getAccumulativeTXSize() {
    return services::VSKDataAnalytics::sharedInstance().getTXSize();
}

std::uint64_t Uploads::getAccumulativeRXSize() {
    return services::VSKDataAnalytics::sharedInstance().getRXSize();
}

}  // namespace vesk::central
