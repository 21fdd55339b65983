// Connection: one client of the terminator as the subject handlers see it, and what a client may
// make the terminator hold.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vesk::terminator {

// What one WebSocket connection may hold for its client. On a terminator that requires the
// authentication, a connection that has not passed it is held to the smaller limits below: it is
// served nothing but the authentication and pings, whose answers are small.
struct ConnectionLimits {
    // The largest message read from the client: well above the largest upload the SDK sends (a
    // full SDK log store, uncompressed) and far below what would let a few idle connections hold
    // much memory.
    std::size_t maxMessageBytes = 4u << 20;
    // The bytes that may wait to be written to a client that does not read: beyond them the
    // connection is cut. A message larger than this is still sent when nothing else waits.
    std::size_t maxQueuedBytes = 32u << 20;
    // The same two before the authentication: a hello, its reply and pings are a few hundred
    // bytes each.
    std::size_t maxMessageBytesBeforeAuthentication = 64 * 1024;
    std::size_t maxQueuedBytesBeforeAuthentication = 16 * 1024;
    // From the accepted TCP connection to the verdict that admits it (TLS, the upgrade and both
    // authentication messages): a connection still unauthenticated then is cut. The SDK takes a few
    // round trips; a minute's grace would let idle links hold their places for a minute.
    std::chrono::milliseconds authenticationDeadline{10'000};
    // A write to the client under way this long while the client takes none of what was sent (a
    // client that has stopped reading while its TCP stack still acknowledges, which TCP's own
    // time-outs never end) cuts the link, up to twice as late (it is looked at once per time-out).
    // What counts is what the client's TCP stack acknowledges, not our writes ending, so a large
    // answer to a slow but steady reader is not cut while it moves.
    std::chrono::milliseconds writeStallTimeout{30'000};
};

// How the next upgrade is answered.
struct UpgradeAnswer {
    unsigned refuseStatus = 0;  // answer with this HTTP status instead of 101 (0: accept)
    bool wrongAccept = false;   // send a Sec-WebSocket-Accept that does not match the key
    std::string subprotocol;    // replaces the echoed subprotocol when not empty
};

// One client of the terminator, as the subject handlers reply to it. Every operation may be called
// from any thread; replies are written in the order they were asked for.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    virtual ~Connection() = default;

    // An EP frame as one binary message.
    virtual void sendFrame(std::string_view subject, std::uint8_t handle,
                           std::string_view payload) = 0;
    // Starts the close handshake with this code and reason, after what was asked for before.
    virtual void close(std::uint16_t code, std::string reason) = 0;
    virtual bool isOpen() const = 0;
    // The client's hello has been accepted and answered; its answer is awaited. A step towards the
    // authentication, which the listener counts when it chooses a connection to displace.
    virtual void markHelloAnswered() {}
    // Set once the client has passed the authentication; never cleared. From then on the
    // connection is held to the full limits and keeps its place against newer connections.
    virtual void markAuthenticated() = 0;
    virtual bool isAuthenticated() const = 0;
    // The IANA number of the TLS cipher suite negotiated with the client; 0 before the handshake.
    // Call it from a subject handler.
    virtual std::uint16_t negotiatedCipherSuite() = 0;
};

using ConnectionPtr = std::shared_ptr<Connection>;

}  // namespace vesk::terminator
