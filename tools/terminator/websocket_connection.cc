/*
 * Serves one client connection: the TLS handshake, then one HTTP upgrade request answered as the
 * hooks decide, then a loop that reads WebSocket messages while queued items are written one at a
 * time. Every step runs on the stream's executor, and the public send, close and cut calls only
 * dispatch onto it, so the queue, byte counts and flags are touched from one place. Each queued
 * item is charged against a per-connection limit and, when given, a budget account shared with
 * other connections; a client that falls behind is cut. A write-stall watch, an authentication
 * deadline and the admission slot can each end the connection. end() is the single exit: it runs
 * its cleanup and onEnd once.
 */
#include "tools/terminator/websocket_connection.h"

#include <algorithm>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "sdk/cloud/transport/tcp_acknowledged_bytes.h"
#include "sdk/cloud/transport/tls_trust.h"

namespace vesk::terminator {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

namespace {
// Covers both the TLS handshake and the read of the upgrade request; it is lifted just before the
// WebSocket accept, where the stream's own timeouts take over.
constexpr auto kHandshakeTimeout = std::chrono::seconds(30);
// The read buffer grows to the largest message; past this it is given back once the message is
// handled, so that an idle connection does not keep it.
constexpr std::size_t kKeptReadBuffer = 64 * 1024;
}  // namespace

// ws_ is declared before authenticationDeadline_, so the timer can take ws_'s executor here and
// shares the connection's strand.
WebSocketConnection::WebSocketConnection(asio::ip::tcp::socket socket, asio::ssl::context& tls,
                                         ConnectionHooks hooks, ConnectionLimits limits,
                                         Admission admission)
    : ws_(beast::tcp_stream(std::move(socket)), tls),
      hooks_(std::move(hooks)),
      limits_(limits),
      admission_(std::move(admission)),
      authenticationDeadline_(ws_.get_executor()) {
    // Turns off send coalescing so small frames leave at once; a failure to set it is ignored and
    // the connection still proceeds.
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().set_option(asio::ip::tcp::no_delay(true), ignored);
}

std::uint16_t WebSocketConnection::negotiatedCipherSuite() {
    return cloud::negotiatedCipherSuite(tls().native_handle());
}

void WebSocketConnection::reportProgress(Step step) {
    // Without a slot the connection is not counted by a listener and the step is dropped.
    if (admission_.slot) admission_.slot->reportProgress(step);
}

void WebSocketConnection::markHelloAnswered() { reportProgress(kHelloAnswered); }

// May run on any thread: the atomic flag is set first, so the next enqueue and the next read
// already use the larger limits. The timer itself is only cancelled on the strand; if it has
// already fired, its handler sees the flag and does not cut.
void WebSocketConnection::markAuthenticated() {
    authenticated_ = true;
    if (admission_.slot) admission_.slot->confirm();
    asio::dispatch(ws_.get_executor(), [self = self()] { self->authenticationDeadline_.cancel(); });
}

// The callbacks handed to the slot and the budget hold only a weak pointer, so they neither keep
// the connection alive nor act on one that has gone; they go through cut() because they may run
// off the strand.
void WebSocketConnection::start() {
    // Set before anything can run on the strand: the listener may displace this connection, or the
    // budget let it go, as soon as the next connection arrives.
    const std::weak_ptr<WebSocketConnection> weak = self();
    const auto letGo = [weak] {
        if (auto connection = weak.lock()) connection->cut();
    };
    // With authentication required the slot may displace this connection until markAuthenticated
    // confirms it; otherwise it is confirmed at once and is never displaced.
    if (admission_.slot) {
        if (admission_.requiresAuthentication) {
            admission_.slot->onDisplaced(letGo);
        } else {
            admission_.slot->confirm();
        }
    }
    if (admission_.budget) account_ = admission_.budget->open(letGo);
    // The watch and the deadline are set up on the strand, because their callbacks call cutNow,
    // which must run there.
    asio::dispatch(ws_.get_executor(), [self = self(), weak] {
        // Every write under the WebSocket layer, the raw ones too, is watched for progress: what
        // the client's TCP stack acknowledges.
        self->writeWatch_ = cloud::WriteStallWatch::make(
            self->ws_.get_executor(), self->limits_.writeStallTimeout,
            [weak] {
                if (auto connection = weak.lock()) connection->cutNow();
            },
            cloud::acknowledgedBytesOf(weak, [](WebSocketConnection& connection) {
                return beast::get_lowest_layer(connection.ws_).socket().native_handle();
            }));
        self->erased().watchWrites(self->writeWatch_);
        // Checked on the strand: if markAuthenticated already ran, no deadline is armed.
        if (self->heldAsUnauthenticated()) {
            self->authenticationDeadline_.expires_after(self->limits_.authenticationDeadline);
            self->authenticationDeadline_.async_wait([weak](beast::error_code ec) {
                auto connection = weak.lock();
                // A cancel from markAuthenticated or end() arrives as an error and leaves the
                // connection alone.
                if (!ec && connection && !connection->isAuthenticated()) connection->cutNow();
            });
        }
        beast::get_lowest_layer(self->ws_).expires_after(kHandshakeTimeout);
        // Any handshake failure, including the timeout set just above, ends the connection without
        // a reply.
        self->tls().async_handshake(asio::ssl::stream_base::server, [self](beast::error_code ec) {
            if (ec) {
                self->end();
                return;
            }
            self->reportProgress(kTlsDone);
            self->readUpgrade();
        });
    });
}

// A fresh parser is needed for each read, since a request parser is single-use.
void WebSocketConnection::readUpgrade() {
    // An upgrade has no body: one no larger than a message before the authentication is read (and
    // ignored); a larger one ends the connection before it is held.
    upgradeParser_.emplace();
    // For example, with a pre-authentication limit of 4096, a body of 5000 bytes makes the read
    // fail and the connection end without an answer.
    upgradeParser_->body_limit(limits_.maxMessageBytesBeforeAuthentication);
    http::async_read(tls(), buffer_, *upgradeParser_,
                     [self = self()](beast::error_code ec, std::size_t) {
                         if (ec) {
                             self->end();
                             return;
                         }
                         // The request is moved out of the parser, and the parser is dropped so
                         // that it does not keep its storage.
                         self->request_ = self->upgradeParser_->release();
                         self->upgradeParser_.reset();
                         self->answerUpgrade();
                     });
}

// The hook sees every request, including ones refused below. The target must be exactly "/ws":
// "/ws?x=1" or "/" gets a 404.
void WebSocketConnection::answerUpgrade() {
    if (hooks_.onUpgradeRequest) {
        hooks_.onUpgradeRequest(request_);
    }
    if (request_.target() != "/ws" || !websocket::is_upgrade(request_)) {
        refuse(404);
        return;
    }
    UpgradeAnswer answer;
    if (hooks_.answerUpgrade) {
        hooks_.answerUpgrade(answer);
    }
    // A refuseStatus of 0 means the upgrade goes ahead; any other value is sent as the HTTP
    // status.
    if (answer.refuseStatus != 0) {
        refuse(answer.refuseStatus);
        return;
    }
    // A subprotocol from the hook wins. Otherwise kSubprotocol is echoed when the client's header
    // contains it anywhere, for example "other, vesk-ep-v0".
    std::string protocol = answer.subprotocol;
    if (protocol.empty()) {
        const auto requested = request_[http::field::sec_websocket_protocol];
        if (requested.find(kSubprotocol) != std::string_view::npos) {
            protocol = kSubprotocol;
        }
    }
    // Copied into locals so that the decorator, which runs later during the accept, captures
    // values and not the answer object.
    const bool wrongAccept = answer.wrongAccept;
    ws_.set_option(
        websocket::stream_base::decorator([protocol, wrongAccept](websocket::response_type& res) {
            if (!protocol.empty()) {
                res.set(http::field::sec_websocket_protocol, protocol);
            }
            if (wrongAccept) {
                // A fixed value that does not follow from the client's key, so the client's check
                // of the accept header fails.
                res.set(http::field::sec_websocket_accept, "AAAAAAAAAAAAAAAAAAAAAAAAAAA=");
            }
            res.set(http::field::server, "vesk-terminator");
        }));
    ws_.read_message_max(limits_.maxMessageBytes);
    // Runs for control frames the stream reads while a message read is pending, so pong and ping
    // reports arrive in the order frames are received.
    ws_.control_callback([this](websocket::frame_type kind, std::string_view payload) {
        if (kind == websocket::frame_type::pong && hooks_.onPong) {
            hooks_.onPong(*this, std::string(payload));
        }
        if (kind == websocket::frame_type::ping && hooks_.losePingAnswer && hooks_.watchesPing &&
            hooks_.watchesPing(std::string(payload))) {
            // The stream answers the ping itself, after this call: mark its pong to be left unsent.
            const std::string text(payload);
            // The count is per payload and 1-based: a client's third "x" ping asks with ordinal 3
            // even if other payloads came between. When the answer is lost, the payload is queued
            // for the filter, which drops the stream's matching automatic pong.
            if (hooks_.losePingAnswer(text, ++pingsByPayload_[text])) {
                pongsToDrop_.push_back(text);
            }
        }
    });
    // The handshake timeout is cleared here, and the stream's suggested server timeouts cover the
    // rest of the connection.
    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.async_accept(request_, [self = self()](beast::error_code ec) {
        if (ec) {
            self->end();
            return;
        }
        // writeNext returns early until open_ is set, so anything sent before this point waited in
        // the queue and is flushed just below.
        self->open_ = true;
        self->reportProgress(kUpgraded);
        // From here on only frames are written: the filter may follow them.
        self->ws_.next_layer().setDropPredicate([raw = self.get()](std::string_view payload) {
            auto& drop = raw->pongsToDrop_;
            const auto it = std::find(drop.begin(), drop.end(), payload);
            if (it == drop.end()) return false;
            drop.erase(it);
            return true;
        });
        if (self->hooks_.onOpen) {
            self->hooks_.onOpen(*self);
        }
        self->readFrame();
        self->writeNext();
    });
}

// The response is kept in a shared pointer captured by the handler so it outlives the async write.
// A write error is ignored: the TLS close is tried anyway and end() follows either way.
void WebSocketConnection::refuse(unsigned status) {
    auto response = std::make_shared<http::response<http::string_body>>(
        static_cast<http::status>(status), request_.version());
    response->set(http::field::server, "vesk-terminator");
    response->set(http::field::content_type, "text/plain");
    response->keep_alive(false);
    response->body() = "refused\n";
    response->prepare_payload();
    http::async_write(tls(), *response, [self = self(), response](beast::error_code, std::size_t) {
        self->tls().async_shutdown([self](beast::error_code) { self->end(); });
    });
}

// For example, after a 1 MiB message the buffer's capacity exceeds 64 KiB and is released, while a
// 10 KiB buffer is kept for the next read.
void WebSocketConnection::readFrame() {
    buffer_.clear();
    if (buffer_.capacity() > kKeptReadBuffer) buffer_.shrink_to_fit();
    // Set before each message: the authentication, handled since the last one, raises it.
    ws_.read_message_max(heldAsUnauthenticated() ? limits_.maxMessageBytesBeforeAuthentication
                                                 : limits_.maxMessageBytes);
    ws_.async_read(buffer_, [self = self()](beast::error_code ec, std::size_t) {
        // A close frame from the client is reported before end(), so onCloseReceived precedes
        // onEnd.
        if (ec == websocket::error::closed) self->reportCloseReceived();
        if (ec) {
            self->end();
            return;
        }
        // The message is copied out because the buffer is cleared at the start of the next read.
        // The next read starts only after onMessage returns, so an authentication handled there
        // already raises the limit for the next message.
        const auto data = self->buffer_.cdata();
        const cloud::Bytes message(static_cast<const std::uint8_t*>(data.data()),
                                   static_cast<const std::uint8_t*>(data.data()) + data.size());
        if (self->hooks_.onMessage) {
            self->hooks_.onMessage(*self, message);
        }
        self->readFrame();
    });
}

void WebSocketConnection::sendFrame(std::string_view subject, std::uint8_t handle,
                                    std::string_view payload) {
    sendBinary(cloud::encodeEpFrame(subject, handle, payload));
}

void WebSocketConnection::sendBinary(cloud::Bytes message) {
    enqueue(Message{std::move(message), false});
}

// The characters become the bytes of the message unchanged; only the flag makes it a text frame.
void WebSocketConnection::sendText(std::string message) {
    enqueue(Message{cloud::Bytes(message.begin(), message.end()), true});
}

// The bytes skip both the WebSocket framing and the pong filter, going straight to the erased
// stream under them.
void WebSocketConnection::sendRaw(cloud::Bytes bytes) { enqueue(Raw{std::move(bytes)}); }

void WebSocketConnection::sendPing(std::string payload) { enqueue(Ping{std::move(payload)}); }

void WebSocketConnection::close(std::uint16_t code, std::string reason) {
    enqueue(Close{code, std::move(reason)});
}

// Safe to call from any thread; the actual cut is done by cutNow on the strand.
void WebSocketConnection::cut() {
    asio::dispatch(ws_.get_executor(), [self = self()] { self->cutNow(); });
}

// The shutdown makes the client see the TCP connection end without a close frame or TLS close;
// end() then closes the socket.
void WebSocketConnection::cutNow() {
    beast::error_code ignored;
    auto& socket = beast::get_lowest_layer(ws_).socket();
    socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    end();
}

void WebSocketConnection::enqueue(Outgoing item) {
    asio::dispatch(ws_.get_executor(), [self = self(), item = std::move(item)]() mutable {
        // Items that arrive after end() are dropped silently.
        if (self->ended_) return;
        const std::size_t size = sizeOf(item);
        const std::size_t limit = self->heldAsUnauthenticated()
                                      ? self->limits_.maxQueuedBytesBeforeAuthentication
                                      : self->limits_.maxQueuedBytes;
        // An item always fits into an empty queue, even one larger than the limit. With a limit of
        // 1000 and 900 bytes queued, a 200-byte item cuts the connection. The item being written
        // is no longer counted in queuedBytes_.
        if (!self->outgoing_.empty() && self->queuedBytes_ + size > limit) {
            self->cutNow();  // a client that does not read is let go
            return;
        }
        // A refused charge from the shared budget cuts this connection, and queuedBytes_ is left
        // unchanged.
        if (self->account_ && !self->account_->charge(size)) {
            self->cutNow();  // the longest unread while the server's budget is spent
            return;
        }
        self->queuedBytes_ += size;
        self->outgoing_.push_back(std::move(item));
        self->writeNext();
    });
}

// Only payload bytes are counted, without framing. A ping counts its payload and a close counts
// only its reason text.
std::size_t WebSocketConnection::sizeOf(const Outgoing& item) {
    if (const auto* message = std::get_if<Message>(&item)) return message->bytes.size();
    if (const auto* raw = std::get_if<Raw>(&item)) return raw->bytes.size();
    if (const auto* ping = std::get_if<Ping>(&item)) return ping->payload.size();
    return std::get<Close>(item).reason.size();
}

void WebSocketConnection::writeNext() {
    // One write at a time keeps the order in which items were enqueued. When this returns early,
    // the item stays queued for the next call.
    if (writing_ || !open_ || ended_ || outgoing_.empty()) {
        return;
    }
    writing_ = true;
    Outgoing item = std::move(outgoing_.front());
    outgoing_.pop_front();
    // The item leaves the queue count now but stays charged to the budget account until onWritten
    // releases writingBytes_.
    writingBytes_ = sizeOf(item);
    queuedBytes_ -= writingBytes_;
    auto done = [self = self()](beast::error_code ec, std::size_t = 0) { self->onWritten(ec); };
    if (auto* message = std::get_if<Message>(&item)) {
        // The bytes move into a shared pointer held by the handler, so the buffer stays alive
        // until the async write completes.
        auto bytes = std::make_shared<cloud::Bytes>(std::move(message->bytes));
        ws_.text(message->text);
        ws_.async_write(asio::buffer(*bytes),
                        [done, bytes](beast::error_code ec, std::size_t) { done(ec); });
    } else if (auto* raw = std::get_if<Raw>(&item)) {
        auto bytes = std::make_shared<cloud::Bytes>(std::move(raw->bytes));
        // The raw bytes go under the WebSocket layer, and only the stall watch on the erased
        // stream sees them.
        asio::async_write(erased(), asio::buffer(*bytes),
                          [done, bytes](beast::error_code ec, std::size_t) { done(ec); });
    } else if (auto* ping = std::get_if<Ping>(&item)) {
        ws_.async_ping(websocket::ping_data(ping->payload.c_str()),
                       [done](beast::error_code ec) { done(ec); });
    } else if (auto* close = std::get_if<Close>(&item)) {
        ws_.async_close(
            websocket::close_reason(static_cast<websocket::close_code>(close->code), close->reason),
            [self = self(), done](beast::error_code ec) {
                // The client's answer, read by the close itself.
                if (!ec) self->reportCloseReceived();
                // The ping and close handlers have no byte count, which is why done's second
                // parameter has a default.
                done(ec);
            });
    }
}

void WebSocketConnection::reportCloseReceived() {
    if (!hooks_.onCloseReceived) return;
    const websocket::close_reason& reason = ws_.reason();
    // A close without a code reports 0, as the hook's contract states.
    hooks_.onCloseReceived(reason.code, std::string(reason.reason.data(), reason.reason.size()));
}

void WebSocketConnection::onWritten(beast::error_code ec) {
    writing_ = false;
    // The budget is released whether the write succeeded or failed, so a failed write does not
    // leave bytes charged.
    if (account_) account_->release(writingBytes_);
    writingBytes_ = 0;
    if (ec) {
        end();
        return;
    }
    writeNext();
}

// Returns at once after the first call, so socket errors on pending reads and writes, which come
// back here, do not repeat the cleanup or call onEnd again.
void WebSocketConnection::end() {
    if (ended_) {
        return;
    }
    ended_ = true;
    open_ = false;
    outgoing_.clear();
    queuedBytes_ = 0;
    if (account_) account_->releaseAll();
    authenticationDeadline_.cancel();
    if (writeWatch_) writeWatch_->stop();
    beast::error_code ignored;
    // Closing the socket cancels pending reads and writes; their handlers then call end() and
    // return at the guard.
    beast::get_lowest_layer(ws_).socket().close(ignored);
    if (hooks_.onEnd) {
        hooks_.onEnd(*this);
    }
}

}  // namespace vesk::terminator
