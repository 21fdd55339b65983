// The senders of the transport: the EP senders, each of which builds its frame on the calling
// thread and queues the write, and the generic send of a message as it is.
#include <string>

#include "platform/text/bounded_text.h"
#include "sdk/cloud/frames/message_common.h"
#include "sdk/cloud/transport/console_line.h"
#include "sdk/cloud/transport/kq_web_socket.h"
#include "sdk/services/event_bus.h"
#include "sdk/services/logging/log_event.h"

namespace vesk::cloud {

namespace {

// sendEPPing compares its text with this exact string to choose the ping subject; any other text,
// even one differing only in case or spacing, goes out under the data subject.
constexpr std::string_view kOpeningPingText = "Connecting to Vesk Cloud";

// Reinterprets the signed handle as its byte, so -1 becomes 255 and -128 becomes 128.
std::uint8_t byteOf(std::int8_t handle) { return static_cast<std::uint8_t>(handle); }

}  // namespace

// Stores the family before encoding, so veskMessageType_ holds the family of the frame queued last
// by these senders.
void KQWebSocket::queueFrame(std::int32_t family, std::string_view subject, std::uint8_t handle,
                             ByteView payload, KQWriteCompletion written) {
    veskMessageType_.store(family);
    queueBuiltFrame(encodeEpFrame(subject, handle, payload), std::move(written));
}

void KQWebSocket::queueFrameText(std::int32_t family, std::string_view subject, std::uint8_t handle,
                                 std::string_view text, KQWriteCompletion written) {
    queueFrame(family, subject, handle, textBytes(text), std::move(written));
}

// Hands a location request to the delegate manager, stamped with the runtime clock's current time;
// when no manager instance exists the request is dropped silently.
void KQWebSocket::postLocationRequest(const services::VeskLocationRequestPayload& payload,
                                      std::int8_t handle, std::int64_t requestSeqNum,
                                      std::int64_t websocketCounter) {
    if (const auto bus = veskCommonDelegateManagerInstance()) {
        bus->setLocationRequestAndRequestedTimeAndSequenceNumberAndRequestSeqNumAndWebsocketCounter(
            payload, runtime_.clock().now(), handle, requestSeqNum, websocketCounter);
    }
}

void KQWebSocket::send(std::string_view text) { send(textBytes(text)); }

// Queues the bytes exactly as given, with no EP frame around them and no write completion, while
// recording the request family.
void KQWebSocket::send(ByteView data) {
    veskMessageType_.store(kFamilyRequest);
    queueBuiltFrame(Bytes(data.begin(), data.end()));
}

// Both auth frames use handle 0 and advance no counter.
void KQWebSocket::sendHelloAuth(std::string_view text) {
    queueFrameText(kFamilyHelloAuth, ep_subject::kAuth, 0, text);
}

void KQWebSocket::sendAuthReply(std::string_view text) {
    queueFrameText(kFamilyAuthReply, ep_subject::kAuth, 0, text);
}

void KQWebSocket::sendRequestWithRequestSeqNumAndWebsocketCounter(std::string_view text,
                                                                  std::int64_t requestSeqNum,
                                                                  std::int64_t websocketCounter) {
    veskMessageType_.store(kFamilyRequest);
    // The handle is advanced once and that same value goes into both the frame and the posted
    // location request.
    const std::int8_t handle = handleCounter_.advance();
    Bytes frame = encodeEpFrame(ep_subject::kRequest, byteOf(handle), textBytes(text));
    // Only text that MessageCommon takes for a location request is posted, and it is posted before
    // the frame is queued.
    if (MessageCommon::isLocationRequest(text)) {
        postLocationRequest(std::string(text), handle, requestSeqNum, websocketCounter);
    }
    queueBuiltFrame(std::move(frame));
}

void KQWebSocket::sendRequestDataWithRequestSeqNumAndWebsocketCounter(
    ByteView data, std::int64_t requestSeqNum, std::int64_t websocketCounter) {
    veskMessageType_.store(kFamilyRequest);
    const std::int8_t handle = handleCounter_.advance();
    Bytes frame = encodeEpFrame(ep_subject::kRequest, byteOf(handle), data);
    // Unlike the text variant, every byte payload is posted as a location request, without
    // checking its content.
    postLocationRequest(Bytes(data.begin(), data.end()), handle, requestSeqNum, websocketCounter);
    queueBuiltFrame(std::move(frame));
}

void KQWebSocket::sendAppModifiedLocation(std::string_view text) {
    veskMessageType_.store(kFamilyAppModifiedLocation);
    // App-modified locations number their frames from their own counter, apart from requests.
    queueFrameText(kFamilyAppModifiedLocation, ep_subject::kTelemetry,
                   byteOf(appHandleCounter_.advance()), text);
}

void KQWebSocket::sendAppModifiedLocationData(ByteView data) {
    veskMessageType_.store(kFamilyAppModifiedLocation);
    queueFrame(kFamilyAppModifiedLocation, ep_subject::kTelemetry,
               byteOf(appHandleCounter_.advance()), data);
}

void KQWebSocket::sendUDPSetup(ByteView json) {
    veskMessageType_.store(kFamilyUdpSetup);
    // UDP setup takes its handle from the same counter as requests, so a setup between two
    // requests moves their handles apart.
    queueFrame(kFamilyUdpSetup, ep_subject::kUdpSetup, byteOf(handleCounter_.advance()), json);
}

void KQWebSocket::sendDiags(std::string_view text) {
    veskMessageType_.store(kFamilyDiags);
    queueFrameText(kFamilyDiags, ep_subject::kTelemetry, byteOf(diagsHandleCounter_.advance()),
                   text);
}

// Walk frames travel under the request subject but number their frames from their own counter.
void KQWebSocket::sendWalk(std::string_view text) {
    veskMessageType_.store(kFamilyWalk);
    queueFrameText(kFamilyWalk, ep_subject::kRequest, byteOf(walkHandleCounter_.advance()), text);
}

void KQWebSocket::sendAppLogs(std::string_view text) {
    veskMessageType_.store(kFamilyAppLogs);
    // App logs and logs share logHandleCounter_, so their handles form one sequence.
    queueFrameText(kFamilyAppLogs, ep_subject::kTelemetry, byteOf(logHandleCounter_.advance()),
                   text);
}

void KQWebSocket::sendLogs(std::string_view text) {
    veskMessageType_.store(kFamilyLogs);
    queueFrameText(kFamilyLogs, ep_subject::kTelemetry, byteOf(logHandleCounter_.advance()), text);
}

void KQWebSocket::sendLogsData(ByteView data) {
    veskMessageType_.store(kFamilyLogs);
    queueFrame(kFamilyLogs, ep_subject::kTelemetry, byteOf(logHandleCounter_.advance()), data);
}

void KQWebSocket::sendMetrics(std::string_view text, KQWriteCompletion written) {
    veskMessageType_.store(kFamilyMetrics);
    // Only the metrics senders pass a write completion on to the queue.
    queueFrameText(kFamilyMetrics, ep_subject::kTelemetry, byteOf(metricsHandleCounter_.advance()),
                   text, std::move(written));
}

void KQWebSocket::sendMetricsData(ByteView data, KQWriteCompletion written) {
    veskMessageType_.store(kFamilyMetrics);
    queueFrame(kFamilyMetrics, ep_subject::kTelemetry, byteOf(metricsHandleCounter_.advance()),
               data, std::move(written));
}

void KQWebSocket::sendAlert(std::string_view text) {
    veskMessageType_.store(kFamilyAlert);
    queueFrameText(kFamilyAlert, ep_subject::kTelemetry, byteOf(alertHandleCounter_.advance()),
                   text);
}

void KQWebSocket::sendAlertData(ByteView data) {
    veskMessageType_.store(kFamilyAlert);
    queueFrame(kFamilyAlert, ep_subject::kTelemetry, byteOf(alertHandleCounter_.advance()), data);
}

void KQWebSocket::sendRestQuery(std::string_view text) {
    veskMessageType_.store(kFamilyRestQuery);
    queueFrameText(kFamilyRestQuery, ep_subject::kRest, byteOf(restHandleCounter_.advance()), text);
}

// The handle is cut to its low byte, for example 0x1234 becomes 0x34. veskMessageType_ keeps
// whatever family the previous sender stored.
void KQWebSocket::sendRESTPayloadAndHandle(std::string_view text, std::uint64_t handle) {
    // The family stays as it is.
    queueBuiltFrame(encodeEpFrame(ep_subject::kRest, static_cast<std::uint8_t>(handle & 0xFFu),
                                  textBytes(text)));
}

void KQWebSocket::sendFullRESTPayloadAndHandle(const nlohmann::json& payload,
                                               std::uint64_t handle) {
    std::string text;
    try {
        // dump throws when a string holds invalid UTF-8; the log line then uses replacement
        // characters, which cannot throw, and is bounded in length.
        text = payload.dump();
    } catch (const nlohmann::json::exception&) {
        consoleLine("There is a problem marshalling REST payload = " +
                    platform::boundedText(
                        payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
        // On failure an empty payload is still sent under the same handle.
        text.clear();
    }
    sendRESTPayloadAndHandle(text, handle);
}

void KQWebSocket::sendHealthCheckPing(std::string_view text) {
    // Only the CONNECTING state is refused here; every other state reaches the queue.
    if (readyState() == KQReadyState::CONNECTING) {
        consoleLine(
            "sendHealthCheckPing : Invalid State: Cannot call send: until connection is open");
        return;
    }
    veskMessageType_.store(kFamilyHealthCheckPing);
    // Health-check pings use the ping subject with handle 0 and log a debug message before
    // queueing.
    Bytes frame = encodeEpFrame(ep_subject::kPing, 0, textBytes(text));
    services::VeskLogEvent::logDebugMessage("Sending health check ping", this);
    queueBuiltFrame(std::move(frame));
}

void KQWebSocket::sendEPPing(std::string_view text) {
    // Every EP ping uses handle 0, whichever subject it takes.
    queueFrameText(kFamilyEPPing, text == kOpeningPingText ? ep_subject::kPing : ep_subject::kData,
                   0, text);
}

}  // namespace vesk::cloud
