// UdpSocket: an asynchronous UDP sending socket whose outcomes come back as delegate calls.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/base/implemented_ops.h"
#include "platform/base/result.h"
#include "platform/runtime/queue.h"

namespace vesk::platform {

class UdpSocket;

// What a UDP socket reports, each call on the delegate queue given at creation. Every operation is
// optional; the socket asks implements() first.
class UdpSocketDelegate {
public:
    enum class Op {
        DidConnectToAddress,
        DidNotConnect,
        DidSendDataWithTag,
        DidNotSendDataWithTagDueToError,
        DidReceiveDataFromAddress,
        DidCloseWithError
    };

    UdpSocketDelegate() = default;
    UdpSocketDelegate(std::initializer_list<Op> implemented) : ops_(implemented) {}
    virtual ~UdpSocketDelegate() = default;
    bool implements(Op op) const { return ops_.has(op); }

    // The socket was connected to a remote address (`address`: the socket address's bytes).
    virtual void udpSocketDidConnectToAddress(UdpSocket& /*socket*/,
                                              const std::vector<std::uint8_t>& /*address*/) {}
    // Connecting the socket failed.
    virtual void udpSocketDidNotConnect(UdpSocket& /*socket*/, const Error& /*error*/) {}
    // The datagram of `tag` has left the socket.
    virtual void udpSocketDidSendDataWithTag(UdpSocket& /*socket*/, std::int64_t /*tag*/) {}
    // The datagram of `tag` was not sent: the host did not resolve, the time-out passed first, or
    // the socket refused it.
    virtual void udpSocketDidNotSendDataWithTagDueToError(UdpSocket& /*socket*/,
                                                          std::int64_t /*tag*/,
                                                          const Error& /*error*/) {}
    // A datagram arrived from `address` (the sender's socket address bytes).
    virtual void udpSocketDidReceiveDataFromAddress(UdpSocket& /*socket*/,
                                                    const std::vector<std::uint8_t>& /*data*/,
                                                    const std::vector<std::uint8_t>& /*address*/) {}
    // The socket was closed by an error (`error` set) or by close() (no error).
    virtual void udpSocketDidCloseWithError(UdpSocket& /*socket*/,
                                            const std::optional<Error>& /*error*/) {}

private:
    ImplementedOps<Op> ops_;
};

// An IPv4 UDP socket that sends datagrams to a host and port. The real socket is never connected
// and never reads, so it reports only the sent, not-sent and closed events; the connection and
// receive events are part of the interface for sockets that do (and for tests). Every operation is
// safe from any thread and returns at once except bindToPort() and close(), which finish before
// they return (so a port given up by close() can be bound again straight away).
class UdpSocket {
public:
    virtual ~UdpSocket() = default;

    // Binds to `port` on every interface (0: a port the system picks). Before a bind, the first
    // send binds to a port the system picks.
    virtual Result<void> bindToPort(std::uint16_t port) = 0;
    // The bound port; 0 while unbound.
    virtual std::uint16_t localPort() const = 0;
    // Resolves `host` (a name or an IPv4 address) and sends `datagram` to it. Exactly one of the
    // sent and not-sent calls follows, with `tag`, within about `timeoutSeconds`.
    virtual void sendData(std::vector<std::uint8_t> datagram, std::string host, std::uint16_t port,
                          double timeoutSeconds, std::int64_t tag) = 0;
    // Gives the port up. Sends still under way end as not sent. Idempotent.
    virtual void close() = 0;
};

using UdpSocketPtr = std::shared_ptr<UdpSocket>;

// Makes a socket that reports to `delegate` on `delegateQueue`.
using UdpSocketFactory =
    std::function<UdpSocketPtr(std::weak_ptr<UdpSocketDelegate> delegate, QueuePtr delegateQueue)>;

// The real socket on Boost.Asio. All such sockets share one I/O thread of their own.
UdpSocketPtr makeAsioUdpSocket(std::weak_ptr<UdpSocketDelegate> delegate, QueuePtr delegateQueue);

}  // namespace vesk::platform
