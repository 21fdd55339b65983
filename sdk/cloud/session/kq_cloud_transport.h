// KQCloudTransport: the cloud session's transport over KQWebSocket.
#pragma once

#include <memory>

#include "platform/runtime/runtime.h"
#include "sdk/cloud/session/cloud_transport.h"
#include "sdk/cloud/transport/kq_web_socket.h"

namespace vesk::cloud {

// The cloud session's transport over KQWebSocket: each EpSend goes to the socket's sender of that
// name, and the socket's callbacks (on the runtime's main queue) reach the session's events. Once
// opened it keeps itself alive until its socket has failed or closed, so that the end of a
// connection its owner has dropped is still reported.
class KQCloudTransport final : public VeskCloudTransport,
                               public std::enable_shared_from_this<KQCloudTransport> {
public:
    static std::shared_ptr<KQCloudTransport> make(
        const std::string& url, platform::Runtime& runtime = platform::processRuntime());
    // A factory for the session that makes one of these per connection.
    static VeskCloudTransportFactory factory(
        platform::Runtime& runtime = platform::processRuntime());

    const std::shared_ptr<KQWebSocket>& webSocket() const { return socket_; }

    void setEvents(std::weak_ptr<VeskCloudTransportEvents> events) override;
    void setVeskCommonDelegateManagerInstance(
        std::shared_ptr<services::VeskCommonDelegateManager> bus) override;
    void open() override;
    void close() override;
    KQReadyState readyState() const override;
    std::vector<std::uint8_t> serverCertificate() const override;
    std::uint16_t cipherSuite() const override;
    void sendPing(const Bytes& payload) override;
    void send(const EpSend& message) override;
    std::int32_t getHandleCounter() const override;

private:
    class Relay;
    KQCloudTransport() = default;

    std::shared_ptr<KQWebSocket> socket_;
    std::shared_ptr<Relay> relay_;
};

// Calls the sender of `socket` that `message` names, with the message's arguments.
void sendThrough(KQWebSocket& socket, const EpSend& message);

}  // namespace vesk::cloud
