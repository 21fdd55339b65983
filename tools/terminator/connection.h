// Connection: one client of the terminator, from TLS to EP frames.
#pragma once

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "sdk/cloud/frames/ep_frame.h"
#include "tools/terminator/pong_filter.h"

namespace vesk::terminator {

class Connection;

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
    std::function<void(Connection&)> onEnd;
};

// What one connection may hold for its client.
struct ConnectionLimits {
    // The largest message read from the client: well above the largest upload the SDK sends (a
    // full SDK log store, uncompressed) and far below what would let a few idle connections hold
    // much memory.
    std::size_t maxMessageBytes = 4u << 20;
    // The bytes that may wait to be written to a client that does not read: beyond them the
    // connection is cut. A message larger than this is still sent when nothing else waits.
    std::size_t maxQueuedBytes = 32u << 20;
};

// How the next upgrade is answered.
struct UpgradeAnswer {
    unsigned refuseStatus = 0;  // answer with this HTTP status instead of 101 (0: accept)
    bool wrongAccept = false;   // send a Sec-WebSocket-Accept that does not match the key
    std::string subprotocol;    // replaces the echoed subprotocol when not empty
};

// One client of the terminator: TLS, the upgrade, then EP frames. Every operation may be called
// from any thread; the work runs on the connection's strand, writes in the order they were asked
// for.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    static constexpr const char* kSubprotocol = "vesk-ep-v0";

    // `slot` is held while the connection lives (the listener counts it).
    Connection(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& tls,
               ConnectionHooks hooks, ConnectionLimits limits = {},
               std::shared_ptr<const void> slot = nullptr);

    void start();

    // An EP frame as one binary message.
    void sendFrame(std::string_view subject, std::uint8_t handle, std::string_view payload);
    // Any bytes as one binary message, or as one text message.
    void sendBinary(cloud::Bytes message);
    void sendText(std::string message);
    // Bytes written straight onto the TLS stream, outside WebSocket framing.
    void sendRaw(cloud::Bytes bytes);
    void sendPing(std::string payload);
    // Starts the close handshake with this code and reason.
    void close(std::uint16_t code, std::string reason);
    // Ends the TCP connection at once, without a close frame or TLS close.
    void cut();

    bool isOpen() const { return open_.load(); }
    // Set once the client has passed the authentication; never cleared.
    void markAuthenticated() { authenticated_ = true; }
    bool isAuthenticated() const { return authenticated_.load(); }
    // The IANA number of the TLS cipher suite negotiated with the client; 0 before the handshake.
    // Call it on the connection's strand (from a subject handler).
    std::uint16_t negotiatedCipherSuite();

private:
    using TlsLayer = boost::beast::ssl_stream<boost::beast::tcp_stream>;
    using Stream = boost::beast::websocket::stream<PongFilter<TlsLayer>>;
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

    void enqueue(Outgoing item);
    void writeNext();
    void onWritten(boost::beast::error_code ec);
    void readUpgrade();
    void answerUpgrade();
    void refuse(unsigned status);
    void readFrame();
    void cutNow();
    void end();
    TlsLayer& tls() { return ws_.next_layer().next_layer(); }

    static std::size_t sizeOf(const Outgoing& item);

    Stream ws_;
    ConnectionHooks hooks_;
    const ConnectionLimits limits_;
    const std::shared_ptr<const void> slot_;
    boost::beast::flat_buffer buffer_;
    boost::beast::http::request<boost::beast::http::string_body> request_;
    std::deque<Outgoing> outgoing_;
    std::size_t queuedBytes_ = 0;  // of outgoing_
    bool writing_ = false;
    std::atomic<bool> open_{false};
    std::atomic<bool> authenticated_{false};
    bool ended_ = false;
    std::map<std::string, unsigned> pingsByPayload_;  // watched pings received so far, by payload
    std::deque<std::string> pongsToDrop_;  // payloads of answers to leave unsent, in order
};

using ConnectionPtr = std::shared_ptr<Connection>;

}  // namespace vesk::terminator
