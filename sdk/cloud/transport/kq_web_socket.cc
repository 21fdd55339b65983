#include "sdk/cloud/transport/kq_web_socket.h"

#include <algorithm>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>

#include "platform/text/utf8.h"
#include "sdk/cloud/transport/cloud_environments.h"
#include "sdk/cloud/transport/network_thread.h"
#include "sdk/cloud/transport/tls_trust.h"
#include "sdk/services/logging/log_event.h"

namespace vesk::cloud {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using services::VeskLogEvent;

namespace {

constexpr auto kHandshakeTimeout = std::chrono::seconds(KQWebSocket::kHandshakeTimeoutSeconds);
// A control frame carries at most 125 bytes; a close frame two of them for the code.
constexpr std::size_t kMaxControlPayload = 125;
constexpr std::size_t kMaxCloseReason = kMaxControlPayload - 2;

KQWebSocketError ownError(std::int64_t code, std::string message) {
    return KQWebSocketError{std::string(kKQWebSocketErrorDomain), code, std::move(message),
                            std::nullopt};
}

// The reason of a close frame, all of it (a NUL byte is a character of the text like any other);
// nothing when it has none.
std::optional<std::string> reasonText(const websocket::close_reason& reason) {
    if (reason.reason.empty()) return std::nullopt;
    return std::string(reason.reason.data(), reason.reason.size());
}

}  // namespace

std::shared_ptr<KQWebSocket> KQWebSocket::initWithURLRequest(
    KQURLRequest request, std::optional<std::vector<std::string>> protocols,
    platform::Runtime& runtime) {
    return std::shared_ptr<KQWebSocket>(
        new KQWebSocket(std::move(request), std::move(protocols), runtime));
}

std::shared_ptr<KQWebSocket> KQWebSocket::initWithURL(
    std::string url, std::optional<std::vector<std::string>> protocols,
    platform::Runtime& runtime) {
    return initWithURLRequest(KQURLRequest{std::move(url), {}}, std::move(protocols), runtime);
}

KQWebSocket::KQWebSocket(KQURLRequest request, std::optional<std::vector<std::string>> protocols,
                         platform::Runtime& runtime)
    : request_(std::move(request)),
      protocols_(std::move(protocols)),
      runtime_(runtime),
      strand_(asio::make_strand(networkContext())),
      delegateQueue_(runtime.mainQueue()) {}

KQWebSocket::~KQWebSocket() = default;

std::optional<std::string> KQWebSocket::protocol() const { return protocol_.get(); }

std::vector<std::uint8_t> KQWebSocket::serverCertificate() const {
    return peer_.with([](const PeerTls& peer) { return peer.certificate; });
}

std::uint16_t KQWebSocket::cipherSuite() const {
    return peer_.with([](const PeerTls& peer) { return peer.cipherSuite; });
}

void KQWebSocket::setDelegate(std::weak_ptr<KQWebSocketDelegate> delegate) {
    delegate_.set(std::move(delegate));
}

std::weak_ptr<KQWebSocketDelegate> KQWebSocket::delegate() const { return delegate_.get(); }

void KQWebSocket::setDelegateDispatchQueue(platform::QueuePtr queue) {
    if (queue) delegateQueue_.set(std::move(queue));
}

void KQWebSocket::setVeskCommonDelegateManagerInstance(
    std::shared_ptr<services::VeskCommonDelegateManager> bus) {
    bus_.set(std::move(bus));
}

std::shared_ptr<services::VeskCommonDelegateManager>
KQWebSocket::veskCommonDelegateManagerInstance() const {
    return bus_.get();
}

template <class Call>
void KQWebSocket::notify(std::optional<KQWebSocketDelegate::Op> op, Call call) {
    delegateQueue_.get()->post([self = shared_from_this(), op, call = std::move(call)]() mutable {
        const std::shared_ptr<KQWebSocketDelegate> delegate = self->delegate().lock();
        if (!delegate || (op && !delegate->implements(*op))) {
            return;
        }
        call(*delegate, *self);
    });
}

void KQWebSocket::advanceState(KQReadyState to) {
    std::int32_t current = readyState_.load();
    while (current < static_cast<std::int32_t>(to) &&
           !readyState_.compare_exchange_weak(current, static_cast<std::int32_t>(to))) {
    }
}

// ---- Opening
// -------------------------------------------------------------------------------------

void KQWebSocket::open() {
    if (opened_.exchange(true)) {
        return;
    }
    asio::dispatch(strand_, [self = shared_from_this()] { self->start(); });
}

void KQWebSocket::start() {
    if (finished_) {
        return;  // closed before it could start
    }
    parsedUrl_ = parseWebSocketUrl(request_.url);
    if (!parsedUrl_ || !parsedUrl_->isSecure()) {
        VeskLogEvent::logErrorMessage("Invalid socket URL: '" + request_.url + "'", this);
        fail(ownError(KQInvalidUrl, "The socket URL must be an absolute wss URL with a host: '" +
                                        request_.url + "'"));
        return;
    }
    const std::optional<VeskCloudEnvironment> environment =
        VeskCloudEnvironments::forSocketUrl(request_.url);
    if (!environment) {
        const std::string message = "Server certificate for URL: '" + request_.url + "' not found";
        VeskLogEvent::logErrorMessage(message, this);
        fail(ownError(KQUnknownEnvironment, message));
        return;
    }
    const std::optional<std::vector<std::uint8_t>> ca =
        loadDerCertificate(VeskCloudEnvironments::caCertificatePath(*environment));
    if (!ca) {
        VeskLogEvent::logErrorMessage("Client certificate not found", this);
        fail(ownError(KQMissingCaCertificate,
                      "Client certificate not found: " +
                          VeskCloudEnvironments::caCertificatePath(*environment).string()));
        return;
    }
    std::string error;
    tls_ = makeClientTlsContext(*ca, &error);
    if (!tls_) {
        VeskLogEvent::logErrorMessage("Client certificate not found", this);
        fail(ownError(KQMissingCaCertificate, error));
        return;
    }
    stream_ = std::make_unique<Stream>(strand_, *tls_);
    if (!requireHost(stream_->next_layer().native_handle(), *parsedUrl_)) {
        fail(ownError(KQInvalidUrl, "The host of the socket URL cannot be checked: '" +
                                        parsedUrl_->address + "'"));
        return;
    }
    beast::error_code notLiteral;
    const asio::ip::address literal = asio::ip::make_address(parsedUrl_->address, notLiteral);
    if (!notLiteral) {
        // An address needs no lookup; the resolver would still hand it to a thread of its own.
        connectTo(asio::ip::tcp::endpoint(literal, parsedUrl_->effectivePort()));
        return;
    }
    resolver_ = std::make_unique<asio::ip::tcp::resolver>(strand_);
    resolver_->async_resolve(
        parsedUrl_->address, std::to_string(parsedUrl_->effectivePort()),
        [self = shared_from_this()](beast::error_code ec,
                                    asio::ip::tcp::resolver::results_type results) {
            self->onResolved(ec, std::move(results));
        });
}

void KQWebSocket::onResolved(beast::error_code ec, asio::ip::tcp::resolver::results_type results) {
    if (finished_) {
        return;
    }
    if (ec) {
        failWithStream(ec);
        return;
    }
    beast::get_lowest_layer(*stream_).expires_after(kHandshakeTimeout);
    beast::get_lowest_layer(*stream_).async_connect(
        results,
        [self = shared_from_this()](beast::error_code error, const asio::ip::tcp::endpoint&) {
            self->onConnected(error);
        });
}

void KQWebSocket::connectTo(const asio::ip::tcp::endpoint& endpoint) {
    beast::get_lowest_layer(*stream_).expires_after(kHandshakeTimeout);
    beast::get_lowest_layer(*stream_).async_connect(
        endpoint,
        [self = shared_from_this()](beast::error_code error) { self->onConnected(error); });
}

void KQWebSocket::onConnected(beast::error_code ec) {
    if (finished_) {
        return;
    }
    if (ec) {
        failWithStream(ec);
        return;
    }
    // Frames are small and answered one by one: send each at once.
    beast::error_code ignored;
    beast::get_lowest_layer(*stream_).socket().set_option(asio::ip::tcp::no_delay(true), ignored);
    beast::get_lowest_layer(*stream_).expires_after(kHandshakeTimeout);
    stream_->next_layer().async_handshake(
        asio::ssl::stream_base::client,
        [self = shared_from_this()](beast::error_code error) { self->onTlsHandshake(error); });
}

void KQWebSocket::onTlsHandshake(beast::error_code ec) {
    if (finished_) {
        return;
    }
    SSL* ssl = stream_->next_layer().native_handle();
    if (ec) {
        if (const std::optional<std::string> rejection = certificateRejection(ssl)) {
            VeskLogEvent::logErrorMessage("Trust of the certificate failed", this);
            fail(ownError(KQTrustFailed, "Trust of the certificate failed: " + *rejection));
        } else {
            failWithStream(ec);
        }
        return;
    }
    peer_.set(PeerTls{peerLeafCertificateDer(ssl), negotiatedCipherSuite(ssl)});
    VeskLogEvent::logVerboseMessage("Trust of the certificate passed", this);
    VeskLogEvent::logVerboseMessage("Connected to Vesk systems via a websocket.", this);

    const std::string origin = KQ_origin(*parsedUrl_);
    stream_->set_option(websocket::stream_base::decorator(
        [origin, fields = request_.headerFields](websocket::request_type& request) {
            request.erase(http::field::user_agent);
            request.set(http::field::origin, origin);
            request.set(http::field::sec_websocket_protocol, kSubprotocol);
            for (const auto& [name, value] : fields) {
                request.set(name, value);
            }
        }));
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = kHandshakeTimeout;
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    stream_->set_option(timeouts);
    stream_->auto_fragment(false);
    stream_->binary(true);
    stream_->read_message_max(kMaxReceivedMessage);
    stream_->control_callback([this](websocket::frame_type kind, std::string_view payload) {
        if (kind == websocket::frame_type::pong) {
            notify(KQWebSocketDelegate::Op::DidReceivePong,
                   [bytes = Bytes(payload.begin(), payload.end())](KQWebSocketDelegate& delegate,
                                                                   KQWebSocket& socket) {
                       delegate.webSocketDidReceivePong(socket, bytes);
                   });
        }
    });
    beast::get_lowest_layer(*stream_).expires_never();
    VeskLogEvent::logVerboseMessage("Connecting to the websocket", this);
    stream_->async_handshake(
        upgradeResponse_, parsedUrl_->hostField(), kUpgradeTarget,
        [self = shared_from_this()](beast::error_code error) { self->onUpgraded(error); });
}

void KQWebSocket::onUpgraded(beast::error_code ec) {
    if (finished_) {
        return;
    }
    if (ec == websocket::error::upgrade_declined) {
        const unsigned status = upgradeResponse_.result_int();
        KQWebSocketError error = ownError(
            KQBadResponseCode, "received bad response code from server " + std::to_string(status));
        error.httpResponseStatusCode = status;
        fail(std::move(error));
        return;
    }
    if (ec == websocket::error::no_sec_accept || ec == websocket::error::bad_sec_accept) {
        fail(ownError(KQInvalidHandshake, "Invalid Sec-WebSocket-Accept response"));
        return;
    }
    if (ec) {
        failWithStream(ec);
        return;
    }
    const std::string answered(upgradeResponse_[http::field::sec_websocket_protocol]);
    if (!answered.empty()) {
        if (protocols_ &&
            std::find(protocols_->begin(), protocols_->end(), answered) == protocols_->end()) {
            fail(ownError(KQInvalidHandshake,
                          "Server specified Sec-WebSocket-Protocol that wasn't requested"));
            return;
        }
        protocol_.set(answered);
    }
    advanceState(KQReadyState::OPEN);
    notify(KQWebSocketDelegate::Op::DidOpen,
           [](KQWebSocketDelegate& delegate, KQWebSocket& socket) {
               delegate.webSocketDidOpen(socket);
           });
    readNext();
    writeNext();
}

// ---- Reading
// -------------------------------------------------------------------------------------

void KQWebSocket::readNext() {
    stream_->async_read(readBuffer_, [self = shared_from_this()](
                                         beast::error_code ec, std::size_t) { self->onRead(ec); });
}

void KQWebSocket::onRead(beast::error_code ec) {
    if (finished_) {
        return;
    }
    if (!ec) {
        KQMessage message;
        if (stream_->got_text()) {
            message = beast::buffers_to_string(readBuffer_.data());
        } else {
            const auto data = readBuffer_.cdata();
            const auto* begin = static_cast<const std::uint8_t*>(data.data());
            message = Bytes(begin, begin + data.size());
        }
        readBuffer_.consume(readBuffer_.size());
        notify(std::nullopt,
               [message = std::move(message)](KQWebSocketDelegate& delegate, KQWebSocket& socket) {
                   delegate.webSocketDidReceiveMessage(socket, message);
               });
        readNext();
        return;
    }
    if (ec == websocket::error::closed) {
        if (closeSent_) {
            return;  // our own close: reported when its handshake completes
        }
        // The server closed; the stream answered and ended the connection.
        const websocket::close_reason& reason = stream_->reason();
        const std::int64_t code = reason.code == websocket::close_code::none ? 1005 : reason.code;
        finishClosed(code, reasonText(reason), true);
        return;
    }
    if (ec == asio::error::operation_aborted) {
        return;
    }
    if (ec == websocket::error::message_too_big) {
        finishClosed(1009, "Message too big", false);
    } else if (ec == websocket::error::bad_frame_payload) {
        finishClosed(1007, "Text frames must be valid UTF-8", false);
    } else if (ec == websocket::condition::protocol_violation) {
        finishClosed(1002, ec.message(), false);
    } else if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) {
        finishClosed(1001, "Stream end encountered", false);
    } else {
        failWithStream(ec);
    }
}

// ---- Writing
// -------------------------------------------------------------------------------------

void KQWebSocket::WriteOutcome::report(bool written) noexcept {
    if (!done_) return;
    const KQWriteCompletion done = std::exchange(done_, nullptr);
    try {
        done(written);
    } catch (...) {
        // A completion's own failure is its own: the transport goes on.
    }
}

void KQWebSocket::queueBuiltFrame(Bytes frame, KQWriteCompletion written) {
    asio::dispatch(strand_, [self = shared_from_this(), frame = std::move(frame),
                             written = WriteOutcome(std::move(written))]() mutable {
        self->enqueue(Outgoing{Outgoing::Kind::Message, std::move(frame), 0, std::move(written)});
    });
}

void KQWebSocket::sendPing(const std::vector<std::uint8_t>& payload) {
    VeskLogEvent::logVerboseMessage("Ping Vesk systems", this);
    sendPingTest(payload);
}

void KQWebSocket::sendPingTest(const std::vector<std::uint8_t>& payload) {
    if (payload.size() > kMaxControlPayload) {
        VeskLogEvent::logErrorMessage("Ping payload larger than 125 bytes not sent", this);
        return;
    }
    asio::dispatch(strand_, [self = shared_from_this(), payload]() mutable {
        self->enqueue(Outgoing{Outgoing::Kind::Ping, std::move(payload)});
    });
}

void KQWebSocket::enqueue(Outgoing item) {
    if (finished_ || closeSent_ || readyState() >= KQReadyState::CLOSING) {
        return;  // the transport has begun to disconnect: dropped (and reported so)
    }
    outgoing_.push_back(std::move(item));
    writeNext();
}

void KQWebSocket::writeNext() {
    if (writing_ || finished_ || outgoing_.empty() || readyState() == KQReadyState::CONNECTING) {
        return;  // held until the socket is open
    }
    writing_ = true;
    Outgoing& item = outgoing_.front();
    auto done = [self = shared_from_this()](beast::error_code ec, std::size_t = 0) {
        self->onWritten(ec);
    };
    switch (item.kind) {
        case Outgoing::Kind::Message:
            stream_->async_write(asio::buffer(item.bytes), done);
            break;
        case Outgoing::Kind::Ping: {
            websocket::ping_data payload;
            payload.assign(reinterpret_cast<const char*>(item.bytes.data()), item.bytes.size());
            stream_->async_ping(payload, [done](beast::error_code ec) { done(ec); });
            break;
        }
        case Outgoing::Kind::Close: {
            closeSent_ = true;
            const std::string reason(item.bytes.begin(), item.bytes.end());
            stream_->async_close(
                websocket::close_reason(static_cast<websocket::close_code>(item.closeCode), reason),
                [self = shared_from_this()](beast::error_code ec) { self->onClosed(ec); });
            break;
        }
    }
}

void KQWebSocket::onWritten(beast::error_code ec) {
    writing_ = false;
    WriteOutcome written;
    if (!outgoing_.empty()) {
        written = std::move(outgoing_.front().written);
        outgoing_.pop_front();
    }
    // Told once the queue is consistent: the completion may queue another message.
    written.report(!ec);
    if (finished_) {
        return;
    }
    if (ec) {
        if (ec == asio::error::operation_aborted || ec == websocket::error::closed) {
            return;  // the read side reports how the connection ended
        }
        VeskLogEvent::logErrorMessage("Error writing to stream: " + ec.message(), this);
        fail(ownError(KQWriteFailed, "Error writing to stream"));
        return;
    }
    writeNext();
}

// ---- Closing
// -------------------------------------------------------------------------------------

void KQWebSocket::close() { closeWithCodeReason(1000, std::nullopt); }

void KQWebSocket::closeWithCodeReason(std::int64_t code, std::optional<std::string> reason) {
    asio::dispatch(strand_,
                   [self = shared_from_this(), code, reason = std::move(reason)]() mutable {
                       self->startClose(code, std::move(reason));
                   });
}

void KQWebSocket::startClose(std::int64_t code, std::optional<std::string> reason) {
    const KQReadyState state = readyState();
    if (finished_ || state >= KQReadyState::CLOSING) {
        return;
    }
    if (state == KQReadyState::CONNECTING) {
        advanceState(KQReadyState::CLOSING);
        if (!opened_.load()) {
            // Never opened: nothing to end and nothing to report.
            finished_ = true;
            advanceState(KQReadyState::CLOSED);
            return;
        }
        finishClosed(code, std::move(reason), false);
        return;
    }
    // OPEN: the close frame follows the frames already queued; later frames are dropped.
    const std::uint16_t wireCode =
        (code >= 1000 && code <= 4999) ? static_cast<std::uint16_t>(code) : 1000;
    const std::string text(platform::cutUtf8(reason.value_or(std::string()), kMaxCloseReason));
    outgoing_.push_back(Outgoing{Outgoing::Kind::Close, Bytes(text.begin(), text.end()), wireCode});
    advanceState(KQReadyState::CLOSING);
    writeNext();
}

void KQWebSocket::onClosed(beast::error_code ec) {
    if (finished_) {
        return;
    }
    if (ec) {
        finishClosed(1001, "Stream end encountered", false);
        return;
    }
    // The server answered our close frame; the handshake is complete.
    const websocket::close_reason& reason = stream_->reason();
    const std::int64_t code = reason.code == websocket::close_code::none ? 1005 : reason.code;
    finishClosed(code, reasonText(reason), true);
}

void KQWebSocket::finishClosed(std::int64_t code, std::optional<std::string> reason,
                               bool wasClean) {
    if (finished_) {
        return;
    }
    finished_ = true;
    advanceState(KQReadyState::CLOSED);
    dropOutgoing();
    notify(KQWebSocketDelegate::Op::DidCloseWithCodeReasonWasClean,
           [code, reason = std::move(reason), wasClean](KQWebSocketDelegate& delegate,
                                                        KQWebSocket& socket) {
               delegate.webSocketDidCloseWithCodeReasonWasClean(socket, code, reason, wasClean);
           });
    abortSocket();
}

void KQWebSocket::fail(KQWebSocketError error) {
    if (finished_) {
        return;
    }
    finished_ = true;
    advanceState(KQReadyState::CLOSED);
    dropOutgoing();
    VeskLogEvent::logErrorMessage("WebSocket failed: " + error.description(), this);
    notify(KQWebSocketDelegate::Op::DidFailWithError,
           [error = std::move(error)](KQWebSocketDelegate& delegate, KQWebSocket& socket) {
               delegate.webSocketDidFailWithError(socket, error);
           });
    abortSocket();
}

void KQWebSocket::failWithStream(beast::error_code ec) {
    fail(KQWebSocketError{ec.category().name(), ec.value(), ec.message(), std::nullopt});
}

void KQWebSocket::dropOutgoing() {
    // A write in progress still reads the front item's bytes until it completes.
    outgoing_.erase(writing_ && !outgoing_.empty() ? outgoing_.begin() + 1 : outgoing_.begin(),
                    outgoing_.end());
}

void KQWebSocket::abortSocket() {
    if (resolver_) {
        resolver_->cancel();
    }
    if (stream_) {
        beast::get_lowest_layer(*stream_).close();
    }
}

}  // namespace vesk::cloud
