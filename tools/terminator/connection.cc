/*
 * Serves one TLS WebSocket connection: start() runs the TLS handshake, readUpgrade reads the HTTP
 * upgrade, and answerUpgrade either refuses it or accepts it, after which readFrame keeps one read
 * in flight and writeNext one write. start, cut and enqueue dispatch onto the stream's executor,
 * and each handler holds a shared_ptr to the connection, so it lives until its last handler is
 * done. Senders on any thread go through enqueue, whose queue is capped by maxQueuedBytes. Hooks
 * can refuse the upgrade, spoil the accept header or lose pong answers. end() is the exit for
 * every error and runs only once.
 */
#include "tools/terminator/connection.h"

#include <algorithm>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "sdk/cloud/transport/tls_trust.h"

namespace vesk::terminator {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

namespace {
// Covers the TLS handshake and the upgrade request together; lifted once the upgrade has been
// read.
constexpr auto kHandshakeTimeout = std::chrono::seconds(30);
// The read buffer grows to the largest message; past this it is given back once the message is
// handled, so that an idle connection does not keep it.
constexpr std::size_t kKeptReadBuffer = 64 * 1024;
}  // namespace

Connection::Connection(asio::ip::tcp::socket socket, asio::ssl::context& tls, ConnectionHooks hooks,
                       ConnectionLimits limits, std::shared_ptr<const void> slot)
    : ws_(beast::tcp_stream(std::move(socket)), tls),
      hooks_(std::move(hooks)),
      limits_(limits),
      slot_(std::move(slot)) {
    beast::error_code ignored;
    // Frames go out without Nagle's delay; a failure to set it is ignored.
    beast::get_lowest_layer(ws_).socket().set_option(asio::ip::tcp::no_delay(true), ignored);
}

std::uint16_t Connection::negotiatedCipherSuite() {
    return cloud::negotiatedCipherSuite(tls().native_handle());
}

void Connection::start() {
    asio::dispatch(ws_.get_executor(), [self = shared_from_this()] {
        // A stalled handshake or upgrade read fails when this expires, and the failure ends the
        // connection.
        beast::get_lowest_layer(self->ws_).expires_after(kHandshakeTimeout);
        self->tls().async_handshake(asio::ssl::stream_base::server, [self](beast::error_code ec) {
            if (ec) {
                self->end();
                return;
            }
            self->readUpgrade();
        });
    });
}

void Connection::readUpgrade() {
    http::async_read(tls(), buffer_, request_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                         if (ec) {
                             self->end();
                             return;
                         }
                         self->answerUpgrade();
                     });
}

void Connection::answerUpgrade() {
    // onUpgradeRequest sees every request, including ones refused below.
    if (hooks_.onUpgradeRequest) {
        hooks_.onUpgradeRequest(request_);
    }
    // Only an upgrade on "/ws" is accepted; anything else gets a plain 404.
    if (request_.target() != "/ws" || !websocket::is_upgrade(request_)) {
        refuse(404);
        return;
    }
    UpgradeAnswer answer;
    if (hooks_.answerUpgrade) {
        hooks_.answerUpgrade(answer);
    }
    // A nonzero refuseStatus from the hook refuses with that HTTP status.
    if (answer.refuseStatus != 0) {
        refuse(answer.refuseStatus);
        return;
    }
    std::string protocol = answer.subprotocol;
    // Without a subprotocol from the hook, kSubprotocol is echoed only if the client's
    // Sec-WebSocket-Protocol contains it anywhere in the text.
    if (protocol.empty()) {
        const auto requested = request_[http::field::sec_websocket_protocol];
        if (requested.find(kSubprotocol) != std::string_view::npos) {
            protocol = kSubprotocol;
        }
    }
    const bool wrongAccept = answer.wrongAccept;
    ws_.set_option(
        websocket::stream_base::decorator([protocol, wrongAccept](websocket::response_type& res) {
            if (!protocol.empty()) {
                res.set(http::field::sec_websocket_protocol, protocol);
            }
            if (wrongAccept) {
                // A fixed accept value replaces the computed one, so a client that checks the
                // handshake rejects it.
                res.set(http::field::sec_websocket_accept, "AAAAAAAAAAAAAAAAAAAAAAAAAAA=");
            }
            res.set(http::field::server, "vesk-terminator");
        }));
    // A larger message fails the read, which ends the connection.
    ws_.read_message_max(limits_.maxMessageBytes);
    ws_.control_callback([this](websocket::frame_type kind, std::string_view payload) {
        if (kind == websocket::frame_type::pong && hooks_.onPong) {
            hooks_.onPong(*this, std::string(payload));
        }
        if (kind == websocket::frame_type::ping && hooks_.losePingAnswer && hooks_.watchesPing &&
            hooks_.watchesPing(std::string(payload))) {
            // The stream answers the ping itself, after this call: mark its pong to be left unsent.
            const std::string text(payload);
            // The per-payload count lets the hook choose which repetition of a ping goes
            // unanswered, e.g. the second with the same text.
            if (hooks_.losePingAnswer(text, ++pingsByPayload_[text])) {
                pongsToDrop_.push_back(text);
            }
        }
    });
    // The handshake deadline is lifted and the stream's suggested server timeouts take over.
    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.async_accept(request_, [self = shared_from_this()](beast::error_code ec) {
        if (ec) {
            self->end();
            return;
        }
        // open_ lets writeNext start; items enqueued during the handshake have waited in
        // outgoing_.
        self->open_ = true;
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

void Connection::refuse(unsigned status) {
    auto response = std::make_shared<http::response<http::string_body>>(
        static_cast<http::status>(status), request_.version());
    response->set(http::field::server, "vesk-terminator");
    response->set(http::field::content_type, "text/plain");
    response->keep_alive(false);
    response->body() = "refused\n";
    response->prepare_payload();
    http::async_write(tls(), *response,
                      [self = shared_from_this(), response](beast::error_code, std::size_t) {
                          // The write's error is ignored: the TLS shutdown is tried either way,
                          // and end() follows whatever its result.
                          self->tls().async_shutdown([self](beast::error_code) { self->end(); });
                      });
}

void Connection::readFrame() {
    buffer_.clear();
    // Capacity above 64 KiB is given back before the next read; below that the buffer is reused.
    if (buffer_.capacity() > kKeptReadBuffer) buffer_.shrink_to_fit();
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
        if (ec) {
            self->end();
            return;
        }
        const auto data = self->buffer_.cdata();
        // Copied out so the hook owns its bytes; the next readFrame clears the buffer.
        const cloud::Bytes message(static_cast<const std::uint8_t*>(data.data()),
                                   static_cast<const std::uint8_t*>(data.data()) + data.size());
        if (self->hooks_.onMessage) {
            self->hooks_.onMessage(*self, message);
        }
        // Re-armed only after the hook returns, so messages reach it one at a time and in order.
        self->readFrame();
    });
}

void Connection::sendFrame(std::string_view subject, std::uint8_t handle,
                           std::string_view payload) {
    sendBinary(cloud::encodeEpFrame(subject, handle, payload));
}

void Connection::sendBinary(cloud::Bytes message) { enqueue(Message{std::move(message), false}); }

void Connection::sendText(std::string message) {
    enqueue(Message{cloud::Bytes(message.begin(), message.end()), true});
}

void Connection::sendRaw(cloud::Bytes bytes) { enqueue(Raw{std::move(bytes)}); }

void Connection::sendPing(std::string payload) { enqueue(Ping{std::move(payload)}); }

void Connection::close(std::uint16_t code, std::string reason) {
    enqueue(Close{code, std::move(reason)});
}

void Connection::cut() {
    asio::dispatch(ws_.get_executor(), [self = shared_from_this()] { self->cutNow(); });
}

void Connection::cutNow() {
    beast::error_code ignored;
    auto& socket = beast::get_lowest_layer(ws_).socket();
    // Shut down both ways before end() closes the socket; errors are ignored.
    socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    end();
}

void Connection::enqueue(Outgoing item) {
    asio::dispatch(ws_.get_executor(), [self = shared_from_this(),
                                        item = std::move(item)]() mutable {
        // Items for an ended connection are dropped.
        if (self->ended_) return;
        const std::size_t size = sizeOf(item);
        // An item always enters an empty queue, whatever its size; otherwise one that would lift
        // the total over maxQueuedBytes cuts the connection, e.g. with a 1000-byte cap and 900
        // queued, a 200-byte item ends it.
        if (!self->outgoing_.empty() && self->queuedBytes_ + size > self->limits_.maxQueuedBytes) {
            self->cutNow();  // a client that does not read is let go
            return;
        }
        self->queuedBytes_ += size;
        self->outgoing_.push_back(std::move(item));
        self->writeNext();
    });
}

std::size_t Connection::sizeOf(const Outgoing& item) {
    if (const auto* message = std::get_if<Message>(&item)) return message->bytes.size();
    if (const auto* raw = std::get_if<Raw>(&item)) return raw->bytes.size();
    if (const auto* ping = std::get_if<Ping>(&item)) return ping->payload.size();
    // For a close, only its reason counts toward the cap.
    return std::get<Close>(item).reason.size();
}

void Connection::writeNext() {
    // At most one write at a time, and none before the WebSocket is open or after it ended.
    if (writing_ || !open_ || ended_ || outgoing_.empty()) {
        return;
    }
    writing_ = true;
    Outgoing item = std::move(outgoing_.front());
    outgoing_.pop_front();
    // The item in flight no longer counts toward queuedBytes_.
    queuedBytes_ -= sizeOf(item);
    auto done = [self = shared_from_this()](beast::error_code ec, std::size_t = 0) {
        self->onWritten(ec);
    };
    if (auto* message = std::get_if<Message>(&item)) {
        // Moved into a shared_ptr held by the handler, so the bytes outlive the asynchronous
        // write.
        auto bytes = std::make_shared<cloud::Bytes>(std::move(message->bytes));
        // Text or binary mode is set per message, just before its write.
        ws_.text(message->text);
        ws_.async_write(asio::buffer(*bytes),
                        [done, bytes](beast::error_code ec, std::size_t) { done(ec); });
    } else if (auto* raw = std::get_if<Raw>(&item)) {
        auto bytes = std::make_shared<cloud::Bytes>(std::move(raw->bytes));
        // Raw bytes skip WebSocket framing and go straight onto the TLS stream.
        asio::async_write(tls(), asio::buffer(*bytes),
                          [done, bytes](beast::error_code ec, std::size_t) { done(ec); });
    } else if (auto* ping = std::get_if<Ping>(&item)) {
        ws_.async_ping(websocket::ping_data(ping->payload.c_str()),
                       [done](beast::error_code ec) { done(ec); });
    } else if (auto* close = std::get_if<Close>(&item)) {
        ws_.async_close(
            websocket::close_reason(static_cast<websocket::close_code>(close->code), close->reason),
            [done](beast::error_code ec) { done(ec); });
    }
}

void Connection::onWritten(beast::error_code ec) {
    // Any write error ends the connection; otherwise the next queued item is written.
    writing_ = false;
    if (ec) {
        end();
        return;
    }
    writeNext();
}

void Connection::end() {
    // Errors from reads or writes still pending reach here after the first end() and return.
    if (ended_) {
        return;
    }
    ended_ = true;
    open_ = false;
    // Queued items are discarded and the count reset; enqueue drops any later item through ended_.
    outgoing_.clear();
    queuedBytes_ = 0;
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
    if (hooks_.onEnd) {
        // Reached at most once per connection, because of the ended_ check above.
        hooks_.onEnd(*this);
    }
}

}  // namespace vesk::terminator
