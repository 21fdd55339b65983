/*
 * Adapts KQWebSocket to the cloud session's VeskCloudTransport seam. make builds a transport with
 * its socket and a Relay that becomes the socket's delegate and holds only weak pointers to the
 * transport and to the session's events, so callbacks reach the session only while both exist.
 * open adds a strong self-reference in the Relay, a cycle through relay_ that keeps the transport
 * alive until the socket reports failure or close, whatever its owner does. Every send goes
 * through sendThrough, one switch from EpSender to the socket's sender of that name.
 */
#include "sdk/cloud/session/kq_cloud_transport.h"

#include "platform/base/guarded.h"

namespace vesk::cloud {

// The socket's delegate: each callback it receives is passed on to the session's events with the
// owning transport as argument, through relay.
class KQCloudTransport::Relay final : public KQWebSocketDelegate {
public:
    Relay()
        : KQWebSocketDelegate({Op::DidOpen, Op::DidFailWithError,
                               Op::DidCloseWithCodeReasonWasClean, Op::DidReceivePong}) {}

    void setEvents(std::weak_ptr<VeskCloudTransportEvents> events) {
        events_.set(std::move(events));
    }
    // Called by open: it stores the owner as well as a strong reference, so the owner stays
    // lockable in relay until release drops that reference at the socket's failure or close.
    void keep(std::shared_ptr<KQCloudTransport> transport) {
        owner_.set(transport);
        kept_.set(std::move(transport));
    }
    void setOwner(std::weak_ptr<KQCloudTransport> owner) { owner_.set(std::move(owner)); }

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
        // Reported before release: while kept_ still holds the transport, owner_ can be locked
        // even when the session has dropped its own reference; releasing first could destroy the
        // transport and lose this end unreported.
        release();
    }
    void webSocketDidCloseWithCodeReasonWasClean(KQWebSocket&, std::int64_t code,
                                                 const std::optional<std::string>& reason,
                                                 bool wasClean) override {
        relay([&](VeskCloudTransportEvents& e, KQCloudTransport& t) {
            e.transportDidClose(t, code, reason, wasClean);
        });
        // As on failure, the self-reference taken by open goes only after the close has been
        // reported.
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
        // Both weak pointers are locked into local strong ones, so neither the events nor the
        // transport can be destroyed while the call runs; when either is gone the callback is
        // dropped without a trace.
        const std::shared_ptr<VeskCloudTransportEvents> events = events_.get().lock();
        const std::shared_ptr<KQCloudTransport> owner = owner_.get().lock();
        if (events && owner) call(*events, *owner);
    }
    // The last reference may go here; it is dropped outside the lock.
    void release() { kept_.exchange(nullptr); }

    platform::Guarded<std::weak_ptr<VeskCloudTransportEvents>> events_;
    platform::Guarded<std::weak_ptr<KQCloudTransport>> owner_;
    platform::Guarded<std::shared_ptr<KQCloudTransport>> kept_;  // while the connection is open
};

std::shared_ptr<KQCloudTransport> KQCloudTransport::make(const std::string& url,
                                                         platform::Runtime& runtime) {
    // Built with new because the constructor is private, out of reach of std::make_shared; the
    // result is owned by a shared_ptr before anyone can call open, which needs shared_from_this.
    std::shared_ptr<KQCloudTransport> transport(new KQCloudTransport());
    transport->socket_ =
        KQWebSocket::initWithURLRequest(KQURLRequest{url, {}}, std::nullopt, runtime);
    transport->relay_ = std::make_shared<Relay>();
    // The owner is set, as a weak pointer, before the relay becomes the socket's delegate, so no
    // callback finds an empty owner, and no ownership cycle exists until open.
    transport->relay_->setOwner(transport);
    transport->socket_->setDelegate(transport->relay_);
    return transport;
}

VeskCloudTransportFactory KQCloudTransport::factory(platform::Runtime& runtime) {
    // The runtime is captured by reference, so it must outlive every use of the returned factory.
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
    // The self-reference is taken before the socket opens, so any failure or close the socket
    // reports from then on finds the transport alive to be reported.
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
void KQCloudTransport::send(const EpSend& message) { sendThrough(*socket_, message); }
std::int32_t KQCloudTransport::getHandleCounter() const { return socket_->getHandleCounter(); }

// Text senders get the payload viewed as characters, the Data senders and UDPSetup the raw bytes;
// Request and RequestData also pass the two counters, RESTPayload the handle, and the two Metrics
// senders the write completion.
void sendThrough(KQWebSocket& socket, const EpSend& m) {
    const std::string_view text = m.payloadText();
    switch (m.sender) {
        case EpSender::HelloAuth:
            return socket.sendHelloAuth(text);
        case EpSender::AuthReply:
            return socket.sendAuthReply(text);
        case EpSender::EPPing:
            return socket.sendEPPing(text);
        case EpSender::HealthCheckPing:
            return socket.sendHealthCheckPing(text);
        case EpSender::Request:
            return socket.sendRequestWithRequestSeqNumAndWebsocketCounter(text, m.requestSeqNum,
                                                                          m.websocketCounter);
        case EpSender::RequestData:
            return socket.sendRequestDataWithRequestSeqNumAndWebsocketCounter(
                m.payload, m.requestSeqNum, m.websocketCounter);
        case EpSender::AppModifiedLocation:
            return socket.sendAppModifiedLocation(text);
        case EpSender::AppModifiedLocationData:
            return socket.sendAppModifiedLocationData(m.payload);
        case EpSender::UDPSetup:
            return socket.sendUDPSetup(m.payload);
        case EpSender::Diags:
            return socket.sendDiags(text);
        case EpSender::Walk:
            return socket.sendWalk(text);
        case EpSender::AppLogs:
            return socket.sendAppLogs(text);
        case EpSender::Logs:
            return socket.sendLogs(text);
        case EpSender::LogsData:
            return socket.sendLogsData(m.payload);
        case EpSender::Metrics:
            return socket.sendMetrics(text, m.written);
        case EpSender::MetricsData:
            return socket.sendMetricsData(m.payload, m.written);
        case EpSender::Alert:
            return socket.sendAlert(text);
        case EpSender::AlertData:
            return socket.sendAlertData(m.payload);
        case EpSender::RestQuery:
            return socket.sendRestQuery(text);
        case EpSender::RESTPayload:
            return socket.sendRESTPayloadAndHandle(text, m.restHandle);
        // A FullRESTPayload without a document sends nothing.
        case EpSender::FullRESTPayload:
            if (m.document != nullptr)
                socket.sendFullRESTPayloadAndHandle(*m.document, m.restHandle);
            return;
    }
}

}  // namespace vesk::cloud
