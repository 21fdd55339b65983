#include "sdk/cloud/session/kq_cloud_transport.h"

#include <mutex>

namespace vesk::cloud {

class KQCloudTransport::Relay final : public KQWebSocketDelegate {
public:
    Relay()
        : KQWebSocketDelegate({Op::DidOpen, Op::DidFailWithError,
                               Op::DidCloseWithCodeReasonWasClean, Op::DidReceivePong}) {}

    void setEvents(std::weak_ptr<VeskCloudTransportEvents> events) {
        std::lock_guard lock(mutex_);
        events_ = std::move(events);
    }
    void keep(std::shared_ptr<KQCloudTransport> transport) {
        std::lock_guard lock(mutex_);
        owner_ = transport;
        kept_ = std::move(transport);
    }
    void setOwner(std::weak_ptr<KQCloudTransport> owner) {
        std::lock_guard lock(mutex_);
        owner_ = std::move(owner);
    }

    void webSocketDidReceiveMessage(KQWebSocket&, const KQMessage& message) override {
        relay([&](VeskCloudTransportEvents& e, KQCloudTransport& t) {
            e.transportDidReceiveMessage(t, message);
        });
    }
    void webSocketDidOpen(KQWebSocket&) override {
        relay([&](VeskCloudTransportEvents& e, KQCloudTransport& t) { e.transportDidOpen(t); });
    }
    void webSocketDidFailWithError(KQWebSocket&, const KQWebSocketError& error) override {
        relay([&](VeskCloudTransportEvents& e, KQCloudTransport& t) {
            e.transportDidFail(t, error);
        });
        release();
    }
    void webSocketDidCloseWithCodeReasonWasClean(KQWebSocket&, std::int64_t code,
                                                 const std::optional<std::string>& reason,
                                                 bool wasClean) override {
        relay([&](VeskCloudTransportEvents& e, KQCloudTransport& t) {
            e.transportDidClose(t, code, reason, wasClean);
        });
        release();
    }
    void webSocketDidReceivePong(KQWebSocket&, const std::vector<std::uint8_t>& payload) override {
        relay([&](VeskCloudTransportEvents& e, KQCloudTransport& t) {
            e.transportDidReceivePong(t, payload);
        });
    }

private:
    template <class Call>
    void relay(Call call) {
        std::shared_ptr<VeskCloudTransportEvents> events;
        std::shared_ptr<KQCloudTransport> owner;
        {
            std::lock_guard lock(mutex_);
            events = events_.lock();
            owner = owner_.lock();
        }
        if (events && owner) call(*events, *owner);
    }
    void release() {
        std::shared_ptr<KQCloudTransport> dropped;
        std::lock_guard lock(mutex_);
        dropped = std::move(kept_);
    }

    std::mutex mutex_;
    std::weak_ptr<VeskCloudTransportEvents> events_;
    std::weak_ptr<KQCloudTransport> owner_;
    std::shared_ptr<KQCloudTransport> kept_;  // while the connection is in progress
};

std::shared_ptr<KQCloudTransport> KQCloudTransport::make(const std::string& url,
                                                         platform::Runtime& runtime) {
    std::shared_ptr<KQCloudTransport> transport(new KQCloudTransport());
    transport->socket_ =
        KQWebSocket::initWithURLRequest(KQURLRequest{url, {}}, std::nullopt, runtime);
    transport->relay_ = std::make_shared<Relay>();
    transport->relay_->setOwner(transport);
    transport->socket_->setDelegate(transport->relay_);
    return transport;
}

VeskCloudTransportFactory KQCloudTransport::factory(platform::Runtime& runtime) {
    return [&runtime](const std::string& url) -> std::shared_ptr<VeskCloudTransport> {
        return make(url, runtime);
    };
}

void KQCloudTransport::setEvents(std::weak_ptr<VeskCloudTransportEvents> events) {
    relay_->setEvents(std::move(events));
}
void KQCloudTransport::setVeskCommonDelegateManagerInstance(
    std::shared_ptr<services::VeskCommonDelegateManager> bus) {
    socket_->setVeskCommonDelegateManagerInstance(std::move(bus));
}
void KQCloudTransport::open() {
    relay_->keep(shared_from_this());
    socket_->open();
}
void KQCloudTransport::close() { socket_->close(); }
KQReadyState KQCloudTransport::readyState() const { return socket_->readyState(); }
std::vector<std::uint8_t> KQCloudTransport::serverCertificate() const {
    return socket_->serverCertificate();
}
std::uint16_t KQCloudTransport::cipherSuite() const { return socket_->cipherSuite(); }
void KQCloudTransport::sendPing(const Bytes& payload) { socket_->sendPing(payload); }
void KQCloudTransport::sendEPPing(std::string_view text) { socket_->sendEPPing(text); }
void KQCloudTransport::sendHealthCheckPing(std::string_view text) {
    socket_->sendHealthCheckPing(text);
}
void KQCloudTransport::sendHelloAuth(std::string_view text) { socket_->sendHelloAuth(text); }
void KQCloudTransport::sendAuthReply(std::string_view text) { socket_->sendAuthReply(text); }
void KQCloudTransport::sendRequestWithRequestSeqNumAndWebsocketCounter(std::string_view text,
                                                                       std::int64_t seq,
                                                                       std::int64_t counter) {
    socket_->sendRequestWithRequestSeqNumAndWebsocketCounter(text, seq, counter);
}
void KQCloudTransport::sendRequestDataWithRequestSeqNumAndWebsocketCounter(ByteView data,
                                                                           std::int64_t seq,
                                                                           std::int64_t counter) {
    socket_->sendRequestDataWithRequestSeqNumAndWebsocketCounter(data, seq, counter);
}
void KQCloudTransport::sendAppModifiedLocation(std::string_view text) {
    socket_->sendAppModifiedLocation(text);
}
void KQCloudTransport::sendAppModifiedLocationData(ByteView data) {
    socket_->sendAppModifiedLocationData(data);
}
void KQCloudTransport::sendUDPSetup(ByteView json) { socket_->sendUDPSetup(json); }
void KQCloudTransport::sendDiags(std::string_view text) { socket_->sendDiags(text); }
void KQCloudTransport::sendWalk(std::string_view text) { socket_->sendWalk(text); }
void KQCloudTransport::sendAppLogs(std::string_view text) { socket_->sendAppLogs(text); }
void KQCloudTransport::sendLogs(std::string_view text) { socket_->sendLogs(text); }
void KQCloudTransport::sendLogsData(ByteView data) { socket_->sendLogsData(data); }
void KQCloudTransport::sendMetrics(std::string_view text) { socket_->sendMetrics(text); }
void KQCloudTransport::sendMetricsData(ByteView data) { socket_->sendMetricsData(data); }
void KQCloudTransport::sendAlert(std::string_view text) { socket_->sendAlert(text); }
void KQCloudTransport::sendAlertData(ByteView data) { socket_->sendAlertData(data); }
void KQCloudTransport::sendRestQuery(std::string_view text) { socket_->sendRestQuery(text); }
void KQCloudTransport::sendRESTPayloadAndHandle(std::string_view text, std::uint64_t handle) {
    socket_->sendRESTPayloadAndHandle(text, handle);
}
void KQCloudTransport::sendFullRESTPayloadAndHandle(const nlohmann::json& payload,
                                                    std::uint64_t handle) {
    socket_->sendFullRESTPayloadAndHandle(payload, handle);
}
std::int32_t KQCloudTransport::getHandleCounter() const { return socket_->getHandleCounter(); }

}  // namespace vesk::cloud
