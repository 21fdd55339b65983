// The transport's delegate protocol and the message type it receives.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/base/implemented_ops.h"
#include "sdk/cloud/transport/kq_web_socket_error.h"

namespace vesk::cloud {

class KQWebSocket;

// A whole received message: a text message as its text, a binary one as its bytes.
using KQMessage = std::variant<std::string, std::vector<std::uint8_t>>;

// Receiver of a transport's callbacks, held weakly. Every callback runs on the transport's delegate
// queue (the main queue unless changed). webSocketDidReceiveMessage is required; the others are
// optional: the transport calls one only when implements() says so. A delegate passes the set of
// operations it overrides to the constructor.
class KQWebSocketDelegate {
public:
    enum class Op : std::uint8_t {
        DidOpen,
        DidFailWithError,
        DidCloseWithCodeReasonWasClean,
        DidReceivePong
    };

    KQWebSocketDelegate() = default;
    KQWebSocketDelegate(std::initializer_list<Op> implemented) : ops_(implemented) {}
    virtual ~KQWebSocketDelegate() = default;

    bool implements(Op op) const { return ops_.has(op); }

    virtual void webSocketDidReceiveMessage(KQWebSocket& webSocket, const KQMessage& message) = 0;
    // The upgrade was accepted; the state is OPEN.
    virtual void webSocketDidOpen(KQWebSocket& /*webSocket*/) {}
    // The transport failed; the state is CLOSED and no close callback follows.
    virtual void webSocketDidFailWithError(KQWebSocket& /*webSocket*/,
                                           const KQWebSocketError& /*error*/) {}
    virtual void webSocketDidCloseWithCodeReasonWasClean(
        KQWebSocket& /*webSocket*/, std::int64_t /*code*/,
        const std::optional<std::string>& /*reason*/, bool /*wasClean*/) {}
    virtual void webSocketDidReceivePong(KQWebSocket& /*webSocket*/,
                                         const std::vector<std::uint8_t>& /*payload*/) {}

private:
    platform::ImplementedOps<Op> ops_;
};

}  // namespace vesk::cloud
