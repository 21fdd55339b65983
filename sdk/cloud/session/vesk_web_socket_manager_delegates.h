// The three delegate protocols of the cloud session: messages, connection and UDP.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "platform/base/implemented_ops.h"
#include "platform/text/received_json.h"

namespace vesk::cloud {

class VeskWebSocketManager;

// The session's message delegate (the REST router). Every operation is optional; the session calls
// one only when implements() says so. All calls run on the main queue.
class VeskWebSocketManagerDelegate {
public:
    enum class Op : std::uint8_t {
        DidReceiveMessage,
        DidReceiveClientMsg,
        DidReceiveRestResponse,
        DidReceiveRestResponseAndType,
        DidFailWithMessage,
        DidFailRestQuery,
    };
    VeskWebSocketManagerDelegate() = default;
    VeskWebSocketManagerDelegate(std::initializer_list<Op> implemented) : ops_(implemented) {}
    virtual ~VeskWebSocketManagerDelegate() = default;
    bool implements(Op op) const { return ops_.has(op); }

    // The body of every "ep-req" frame and of both EP pongs. The body's document is read once
    // for every reader of the message: the session posts the same document to the event bus.
    virtual void webSocketDidReceiveMessage(VeskWebSocketManager& /*session*/,
                                            const platform::ReceivedJson& /*body*/) {}
    // The body of every "ep-client-msg" frame, read once as above.
    virtual void webSocketDidReceiveClientMsg(VeskWebSocketManager& /*session*/,
                                              const platform::ReceivedJson& /*body*/) {}
    // Never called by the session.
    virtual void webSocketDidReceiveRestResponse(VeskWebSocketManager& /*session*/,
                                                 const std::string& /*body*/) {}
    virtual void webSocketDidReceiveRestResponseAndType(VeskWebSocketManager& /*session*/,
                                                        const std::string& /*body*/,
                                                        const std::string& /*type*/) {}
    virtual void webSocketDidFailWithMessage(VeskWebSocketManager& /*session*/,
                                             const std::string& /*text*/) {}
    // A typed REST query that will bring no reply (its handle was taken by a newer query before
    // its reply came), with its type.
    virtual void webSocketDidFailRestQueryOfType(VeskWebSocketManager& /*session*/,
                                                 const std::string& /*type*/) {}

private:
    platform::ImplementedOps<Op> ops_;
};

// The session's connection delegate (the central manager), called on the main queue.
class VeskWebSocketManagerConnectionDelegate {
public:
    enum class Op : std::uint8_t { DebugMessages };
    VeskWebSocketManagerConnectionDelegate() = default;
    VeskWebSocketManagerConnectionDelegate(std::initializer_list<Op> implemented)
        : ops_(implemented) {}
    virtual ~VeskWebSocketManagerConnectionDelegate() = default;
    bool implements(Op op) const { return ops_.has(op); }

    // Required: the session's isConnected after the authentication verdict, a health-check pong, or
    // a transport failure or close.
    virtual void webSocketIsConnected(VeskWebSocketManager& session, bool isConnected) = 0;
    // Optional: a debug line about the connection.
    virtual void webSocketDebugMessages(VeskWebSocketManager& /*session*/,
                                        const std::string& /*text*/) {}

private:
    platform::ImplementedOps<Op> ops_;
};

// The session's UDP delegate (the central manager): both operations are required. Main queue.
class VeskWebSocketManagerUDPDelegate {
public:
    virtual ~VeskWebSocketManagerUDPDelegate() = default;
    virtual void webSocketDidReceiveUDPSetup(VeskWebSocketManager& session,
                                             const std::string& body) = 0;
    virtual void webSocketDidReceiveUDPTest(VeskWebSocketManager& session,
                                            const std::string& body) = 0;
};

}  // namespace vesk::cloud
