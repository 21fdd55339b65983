// The UDP handshake as its user drives it: the setup answer read and checked, the channel made,
// tested and switched to.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/base/guarded.h"
#include "platform/base/result.h"
#include "platform/network/udp_socket.h"
#include "platform/runtime/runtime.h"
#include "sdk/cloud/udp/vsk_udp_manager.h"

namespace vesk::cloud {

// The cloud's "udp-setup" answer, checked.
struct UdpSetupAnswer {
    std::string host;
    std::uint16_t port = 0;
    // {"aad", "address", "protocol", "version"}: the answer's "aad", "address", "Protocol" and
    // "version", each left out when the answer lacks it.
    nlohmann::json udpConfig = nlohmann::json::object();
};

// Reads a setup answer: a JSON object whose "address" is "host:port" with exactly one colon, a
// non-empty host and a port of 1 to 65535 written as decimal digits. Anything else fails, with the
// log lines that explain it (one per line in the error message).
platform::Result<UdpSetupAnswer> readUdpSetupAnswer(std::string_view body);

// The handshake's state for one session. The user (the central manager) calls reset() and sends
// the setup request whenever the session reports its connection state with UDP on; hands the
// session's "udp-setup" and "udp-test" answers to the two operations below; and, once
// isUsingUDP(), sends its location requests through channel(). Every answer that is not usable
// leaves UDP off and says why in the SDK log. Safe from any thread.
class VeskUdpHandshake {
public:
    explicit VeskUdpHandshake(platform::Runtime& runtime = platform::processRuntime(),
                              platform::UdpSocketFactory factory = {});

    // UDP neither set up nor working; the current channel stays until an answer replaces it.
    void reset();
    // Makes a new channel for a usable answer (replacing and closing the previous one), binds it,
    // gives it the configuration and sends the test datagram. Returns the new channel.
    platform::Result<std::shared_ptr<VSKUDPManager>> didReceiveUDPSetup(std::string_view body);
    // Whatever its content, the test answer switches location requests to UDP, provided a channel
    // was set up since the last reset.
    void didReceiveUDPTest(std::string_view body);

    bool isUDPSetup() const { return isUDPSetup_.load(); }
    bool isUsingUDP() const { return isUsingUDP_.load(); }
    std::shared_ptr<VSKUDPManager> channel() const { return channel_.get(); }

private:
    platform::Runtime& runtime_;
    const platform::UdpSocketFactory factory_;
    platform::Guarded<std::shared_ptr<VSKUDPManager>> channel_;
    std::atomic<bool> isUDPSetup_{false};
    std::atomic<bool> isUsingUDP_{false};
};

}  // namespace vesk::cloud
