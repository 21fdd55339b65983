// WebSocketConnection: one client of the terminator, from TLS to EP frames.
#pragma once

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "sdk/cloud/frames/ep_frame.h"
#include "sdk/cloud/transport/erased_stream.h"
#include "sdk/cloud/transport/write_stall_watch.h"
#include "tools/terminator/accept_loop.h"
#include "tools/terminator/connection.h"
#include "tools/terminator/output_budget.h"
#include "tools/terminator/pong_filter.h"

namespace vesk::terminator {

// What a connection reports to the server that owns it. Called on the connection's strand.
struct ConnectionHooks {
    // The client's upgrade request (recorded before any fault is applied).
    std::function<void(const boost::beast::http::request<boost::beast::http::string_body>&)>
        onUpgradeRequest;
    // Decides the upgrade answer: fills the fields below from the server's fault switches.
    std::function<void(struct UpgradeAnswer&)> answerUpgrade;
    // One received WebSocket message (binary or text).
    std::function<void(Connection&, const cloud::Bytes&)> onMessage;
    std::function<void(Connection&, const std::string&)> onPong;
    // Whether the answers to pings that carry `payload` are counted (so that some may be lost).
    std::function<bool(const std::string& payload)> watchesPing;
    // Whether the answer to the `ordinal`-th ping (1-based, per connection) that carries `payload`
    // is left unsent. Asked for every watched ping the client sends once the connection is open.
    std::function<bool(const std::string& payload, unsigned ordinal)> losePingAnswer;
    std::function<void(Connection&)> onOpen;
    // The client's close frame: its code (0 when it carried none) and reason.
    std::function<void(std::uint16_t code, const std::string& reason)> onCloseReceived;
    std::function<void(Connection&)> onEnd;
};

// What admits a connection among the others of its server.
struct Admission {
    // Held while the connection lives (the listener counts it); confirmed once the connection has
    // authenticated, or at once when no authentication is required.
    AcceptLoop::SlotPtr slot;
    // What all connections of the server may hold for output together (none: no shared cap).
    std::shared_ptr<OutputBudget> budget;
    // Whether the connection is held to the limits before the authentication and its deadline
    // until it has authenticated.
    bool requiresAuthentication = false;
};

// One client of the terminator: TLS, the upgrade, then EP frames. Every operation may be called
// from any thread; the work runs on the connection's strand, writes in the order they were asked
// for.
class WebSocketConnection final : public Connection {
public:
    static constexpr const char* kSubprotocol = "vesk-ep-v0";

    WebSocketConnection(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& tls,
                        ConnectionHooks hooks, ConnectionLimits limits = {},
                        Admission admission = {});

    void start();

    void sendFrame(std::string_view subject, std::uint8_t handle,
                   std::string_view payload) override;
    // Any bytes as one binary message, or as one text message.
    void sendBinary(cloud::Bytes message);
    void sendText(std::string message);
    // Bytes written straight onto the TLS stream, outside WebSocket framing.
    void sendRaw(cloud::Bytes bytes);
    void sendPing(std::string payload);
    void close(std::uint16_t code, std::string reason) override;
    // Ends the TCP connection at once, without a close frame or TLS close.
    void cut();

    bool isOpen() const override { return open_.load(); }
    void markHelloAnswered() override;
    void markAuthenticated() override;
    bool isAuthenticated() const override { return authenticated_.load(); }
    // Call it on the connection's strand (from a subject handler).
    std::uint16_t negotiatedCipherSuite() override;

private:
    using TlsLayer = boost::beast::ssl_stream<boost::beast::tcp_stream>;
    using Stream = boost::beast::websocket::stream<PongFilter<cloud::ErasedStream<TlsLayer>>>;
    struct Message {
        cloud::Bytes bytes;
        bool text = false;
    };
    struct Raw {
        cloud::Bytes bytes;
    };
    struct Ping {
        std::string payload;
    };
    struct Close {
        std::uint16_t code;
        std::string reason;
    };
    using Outgoing = std::variant<Message, Raw, Ping, Close>;
    // The steps towards the authentication, as reported to the listener, which displaces the
    // connection that has waited longest at the step where most wait.
    enum Step : unsigned { kAccepted = 0, kTlsDone, kUpgraded, kHelloAnswered };

    std::shared_ptr<WebSocketConnection> self() {
        return std::static_pointer_cast<WebSocketConnection>(shared_from_this());
    }
    // Whether the limits before the authentication apply.
    bool heldAsUnauthenticated() const {
        return admission_.requiresAuthentication && !authenticated_.load();
    }
    void enqueue(Outgoing item);
    void writeNext();
    void onWritten(boost::beast::error_code ec);
    void readUpgrade();
    void answerUpgrade();
    void refuse(unsigned status);
    void readFrame();
    void reportProgress(Step step);
    // Tells the hooks of the client's close frame, once one has been read.
    void reportCloseReceived();
    void cutNow();
    void end();
    cloud::ErasedStream<TlsLayer>& erased() { return ws_.next_layer().next_layer(); }
    TlsLayer& tls() { return erased().next_layer(); }

    static std::size_t sizeOf(const Outgoing& item);

    Stream ws_;
    ConnectionHooks hooks_;
    const ConnectionLimits limits_;
    const Admission admission_;
    std::shared_ptr<OutputBudget::Account> account_;      // what is queued and being written
    std::shared_ptr<cloud::WriteStallWatch> writeWatch_;  // on the strand, from start()
    boost::asio::steady_timer authenticationDeadline_;
    boost::beast::flat_buffer buffer_;
    std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>>
        upgradeParser_;
    boost::beast::http::request<boost::beast::http::string_body> request_;
    std::deque<Outgoing> outgoing_;
    std::size_t queuedBytes_ = 0;   // of outgoing_
    std::size_t writingBytes_ = 0;  // of the item being written
    bool writing_ = false;
    std::atomic<bool> open_{false};
    std::atomic<bool> authenticated_{false};
    bool ended_ = false;
    std::map<std::string, unsigned> pingsByPayload_;  // watched pings received so far, by payload
    std::deque<std::string> pongsToDrop_;  // payloads of answers to leave unsent, in order
};

}  // namespace vesk::terminator
