// The seam between the cloud session and its transport: one send for all EP senders, and events.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/cloud/frames/ep_frame.h"
#include "sdk/cloud/transport/kq_web_socket.h"
#include "sdk/cloud/transport/kq_web_socket_delegate.h"
#include "sdk/cloud/transport/kq_web_socket_error.h"

namespace vesk::services {
class VeskCommonDelegateManager;
}

namespace vesk::cloud {

class VeskCloudTransport;

// The EP senders of KQWebSocket, by name (sendHelloAuth, sendRequest..., sendRESTPayloadAndHandle).
enum class EpSender : std::uint8_t {
    HelloAuth,
    AuthReply,
    EPPing,
    HealthCheckPing,
    Request,
    RequestData,
    AppModifiedLocation,
    AppModifiedLocationData,
    UDPSetup,
    Diags,
    Walk,
    AppLogs,
    Logs,
    LogsData,
    Metrics,
    MetricsData,
    Alert,
    AlertData,
    RestQuery,
    RESTPayload,
    FullRESTPayload,
};

// One message for one EP sender with that sender's arguments. The views must outlive the send call
// only: every sender builds its frame before it returns.
struct EpSend {
    EpSender sender = EpSender::EPPing;
    ByteView payload;                          // a text's UTF-8 bytes, or the bytes as given
    std::int64_t requestSeqNum = 0;            // Request, RequestData
    std::int64_t websocketCounter = 0;         // Request, RequestData
    std::uint64_t restHandle = 0;              // RESTPayload, FullRESTPayload
    const nlohmann::json* document = nullptr;  // FullRESTPayload
    // Metrics, MetricsData: told whether the message reached the stream (KQWriteCompletion).
    KQWriteCompletion written;

    static EpSend text(EpSender sender, std::string_view text) {
        return {sender, ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())};
    }
    static EpSend bytes(EpSender sender, ByteView data) { return {sender, data}; }
    std::string_view payloadText() const {
        return {reinterpret_cast<const char*>(payload.data()), payload.size()};
    }
};

// What a transport reports to the cloud session, on the session's main queue.
class VeskCloudTransportEvents {
public:
    virtual ~VeskCloudTransportEvents() = default;
    virtual void transportDidOpen(VeskCloudTransport& transport) = 0;
    virtual void transportDidReceiveMessage(VeskCloudTransport& transport,
                                            const KQMessage& message) = 0;
    virtual void transportDidReceivePong(VeskCloudTransport& transport, const Bytes& payload) = 0;
    virtual void transportDidFail(VeskCloudTransport& transport, const KQWebSocketError& error) = 0;
    virtual void transportDidClose(VeskCloudTransport& transport, std::int64_t code,
                                   const std::optional<std::string>& reason, bool wasClean) = 0;
};

// The part of the WebSocket transport that the cloud session uses: control, the two values the
// authentication reads, WebSocket pings and one send operation for the EP senders. The production
// one is KQCloudTransport over KQWebSocket; tests give the session a fake through its transport
// factory.
class VeskCloudTransport {
public:
    virtual ~VeskCloudTransport() = default;

    virtual void setEvents(std::weak_ptr<VeskCloudTransportEvents> events) = 0;
    virtual void setVeskCommonDelegateManagerInstance(
        std::shared_ptr<services::VeskCommonDelegateManager> bus) = 0;
    virtual void open() = 0;
    virtual void close() = 0;
    virtual KQReadyState readyState() const = 0;
    // The server's leaf certificate (DER) and the negotiated TLS cipher suite (0 when unknown).
    virtual std::vector<std::uint8_t> serverCertificate() const = 0;
    virtual std::uint16_t cipherSuite() const = 0;

    virtual void sendPing(const Bytes& payload) = 0;
    // Hands the message to the EP sender it names.
    virtual void send(const EpSend& message) = 0;
    // The handle of the last location request or UDP setup request; 0 before the first.
    virtual std::int32_t getHandleCounter() const = 0;
};

// Makes the transport of one connection to a socket URL.
using VeskCloudTransportFactory =
    std::function<std::shared_ptr<VeskCloudTransport>(const std::string& url)>;

}  // namespace vesk::cloud
