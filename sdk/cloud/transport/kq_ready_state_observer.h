// The transport's ready state and the observer that is told of its changes.
#pragma once

#include <cstdint>

namespace vesk::cloud {

class KQWebSocket;

// The state of a transport's connection. It only moves forward.
enum class KQReadyState : std::int32_t { CONNECTING = 0, OPEN = 1, CLOSING = 2, CLOSED = 3 };

// An observer of a transport's "readyState", held weakly (KQWebSocket::addReadyStateObserver):
// told of every change, with the value before and after it, on the transport's delegate queue.
class KQReadyStateObserver {
public:
    virtual ~KQReadyStateObserver() = default;

    virtual void webSocketReadyStateDidChange(KQWebSocket& webSocket, KQReadyState oldValue,
                                              KQReadyState newValue) = 0;
};

}  // namespace vesk::cloud
