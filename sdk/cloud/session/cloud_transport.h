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
// authentication reads, and the EP senders. The production one is KQCloudTransport over
// KQWebSocket; tests give the session a fake through its transport factory.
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
    virtual void sendEPPing(std::string_view text) = 0;
    virtual void sendHealthCheckPing(std::string_view text) = 0;
    virtual void sendHelloAuth(std::string_view text) = 0;
    virtual void sendAuthReply(std::string_view text) = 0;

    virtual void sendRequestWithRequestSeqNumAndWebsocketCounter(std::string_view text,
                                                                 std::int64_t requestSeqNum,
                                                                 std::int64_t websocketCounter) = 0;
    virtual void sendRequestDataWithRequestSeqNumAndWebsocketCounter(
        ByteView data, std::int64_t requestSeqNum, std::int64_t websocketCounter) = 0;
    virtual void sendAppModifiedLocation(std::string_view text) = 0;
    virtual void sendAppModifiedLocationData(ByteView data) = 0;
    virtual void sendUDPSetup(ByteView json) = 0;
    virtual void sendDiags(std::string_view text) = 0;
    virtual void sendWalk(std::string_view text) = 0;
    virtual void sendAppLogs(std::string_view text) = 0;
    virtual void sendLogs(std::string_view text) = 0;
    virtual void sendLogsData(ByteView data) = 0;
    virtual void sendMetrics(std::string_view text) = 0;
    virtual void sendMetricsData(ByteView data) = 0;
    virtual void sendAlert(std::string_view text) = 0;
    virtual void sendAlertData(ByteView data) = 0;
    virtual void sendRestQuery(std::string_view text) = 0;
    virtual void sendRESTPayloadAndHandle(std::string_view text, std::uint64_t handle) = 0;
    virtual void sendFullRESTPayloadAndHandle(const nlohmann::json& payload,
                                              std::uint64_t handle) = 0;

    virtual std::int32_t getHandleCounter() const = 0;
};

// Makes the transport of one connection to a socket URL.
using VeskCloudTransportFactory =
    std::function<std::shared_ptr<VeskCloudTransport>(const std::string& url)>;

}  // namespace vesk::cloud
