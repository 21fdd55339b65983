// VSKUDPManager: the UDP channel that carries location requests once the cloud has set one up.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/guarded.h"
#include "platform/base/implemented_ops.h"
#include "platform/base/result.h"
#include "platform/network/udp_socket.h"
#include "platform/runtime/runtime.h"
#include "sdk/cloud/frames/ep_frame.h"

namespace vesk::cloud {

class VSKUDPManager;

// Listener for the channel's socket events, called on the main queue. Every operation is optional.
// The socket only ever sends, so in practice only the sent, not-sent and closed events occur.
class VSKUDPManagerDelegate {
public:
    enum class Op {
        DidConnectToAddress,
        DidNotConnect,
        DidClose,
        DidCloseWithError,
        DidSendDataWithTag,
        DidNotSendDataWithTagDueToError,
        DidReceiveData,
    };
    VSKUDPManagerDelegate() = default;
    VSKUDPManagerDelegate(std::initializer_list<Op> implemented) : ops_(implemented) {}
    virtual ~VSKUDPManagerDelegate() = default;
    bool implements(Op op) const { return ops_.has(op); }

    virtual void udpManagerDidConnectToAddress(VSKUDPManager& /*manager*/,
                                               const Bytes& /*address*/) {}
    virtual void udpManagerDidNotConnect(VSKUDPManager& /*manager*/,
                                         const platform::Error& /*error*/) {}
    virtual void udpManagerDidClose(VSKUDPManager& /*manager*/) {}
    virtual void udpManagerDidCloseWithError(VSKUDPManager& /*manager*/,
                                             const std::optional<platform::Error>& /*error*/) {}
    virtual void udpManagerDidSendDataWithTag(VSKUDPManager& /*manager*/, std::int64_t /*tag*/) {}
    virtual void udpManagerDidNotSendDataWithTagDueToError(VSKUDPManager& /*manager*/,
                                                           std::int64_t /*tag*/,
                                                           const platform::Error& /*error*/) {}
    virtual void udpManagerDidReceiveData(VSKUDPManager& /*manager*/, const Bytes& /*data*/) {}

private:
    platform::ImplementedOps<Op> ops_;
};

// One UDP channel to the cloud's host and port. Each datagram is one EP frame that the channel
// builds itself; its handle byte is the low 8 bits of a 32-bit tag that starts at 0 and rises by
// one per datagram. Location requests and the test share one tag, the app's corrected locations
// have their own. Datagrams are sent from the runtime's default global queue with a 2 s time-out;
// the outcome reaches only the delegate. Answers never come back on UDP: they arrive on the
// WebSocket with the datagram's handle.
//
// Each sender takes its tag once (atomically) and uses it both as the frame's handle and as the
// socket tag, and returns it, so the caller can record the request under the handle it travelled
// with. Safe from any thread.
class VSKUDPManager : public platform::UdpSocketDelegate,
                      public std::enable_shared_from_this<VSKUDPManager> {
public:
    static constexpr std::uint16_t kDefaultRemotePort = 443;
    static constexpr std::uint16_t kDefaultLocalPort = 3333;
    static constexpr double kSendTimeoutSeconds = 2.0;

    // The local port that new channels bind (3333 unless changed; tests use 0).
    static std::uint16_t defaultLocalPort();
    static void setDefaultLocalPort(std::uint16_t port);

    // `factory` makes the socket; the default is the Asio socket. Socket events come to the
    // channel on the runtime's main queue.
    static std::shared_ptr<VSKUDPManager> initWithHostAndPort(
        std::string host, std::uint16_t port,
        platform::Runtime& runtime = platform::processRuntime(),
        platform::UdpSocketFactory factory = {});
    static std::shared_ptr<VSKUDPManager> initWithHost(
        std::string host, platform::Runtime& runtime = platform::processRuntime(),
        platform::UdpSocketFactory factory = {});
    ~VSKUDPManager() override;

    // Binds the socket to localPort() on every interface. Does not start receiving.
    platform::Result<void> listenDataWithError();

    // Each returns the tag of the datagram it built (its handle is the tag's low byte).
    // "udp-test": {"version":3,"blob":"aGVsbG8gd29ybGQh","reply":false} followed directly by the
    // bytes of the configuration's "aad" (Base64), when it holds a valid one.
    std::uint32_t sendUDPTest();
    // "ep-req" on the request tag: text, or bytes as given (a compressed payload).
    std::uint32_t send(std::string_view text);
    std::uint32_t sendData(ByteView data);
    // "ep-req" on the app-modified tag.
    std::uint32_t sendAppModifiedLocation(std::string_view text);
    std::uint32_t sendAppModifiedLocationData(ByteView data);

    // The tag the next location request or test will take.
    std::int64_t getHandleCounter() const { return udpTag_.load(); }
    // Whether the reply handle `handle` (as the session reports it: the byte read as signed)
    // answers the datagram of `tag`: the low bytes are compared unsigned.
    static bool isReplyHandleOfTag(std::int32_t handle, std::uint32_t tag);

    // Fails with "ClassNotInitException: The class has not been instantiated" without a socket.
    platform::Result<void> checkValid() const;

    const std::string& host() const { return host_; }
    std::uint16_t port() const { return port_; }
    std::uint16_t localPort() const { return localPort_.load(); }
    void setLocalPort(std::uint16_t port) { localPort_.store(port); }
    std::uint32_t udpTag() const { return udpTag_.load(); }
    std::uint32_t appModifiedUDPTag() const { return appModifiedUDPTag_.load(); }
    nlohmann::json udpConfig() const { return udpConfig_.get(); }
    void setUdpConfig(nlohmann::json config) { udpConfig_.set(std::move(config)); }
    std::shared_ptr<VSKUDPManagerDelegate> delegate() const { return delegate_.get().lock(); }
    void setDelegate(std::weak_ptr<VSKUDPManagerDelegate> delegate) {
        delegate_.set(std::move(delegate));
    }
    const platform::UdpSocketPtr& udpSocket() const { return socket_; }

    // platform::UdpSocketDelegate (main queue): one console line each, then the delegate's
    // operation when it implements it.
    void udpSocketDidConnectToAddress(platform::UdpSocket& socket,
                                      const std::vector<std::uint8_t>& address) override;
    void udpSocketDidNotConnect(platform::UdpSocket& socket, const platform::Error& error) override;
    void udpSocketDidReceiveDataFromAddress(platform::UdpSocket& socket,
                                            const std::vector<std::uint8_t>& data,
                                            const std::vector<std::uint8_t>& address) override;
    void udpSocketDidSendDataWithTag(platform::UdpSocket& socket, std::int64_t tag) override;
    void udpSocketDidNotSendDataWithTagDueToError(platform::UdpSocket& socket, std::int64_t tag,
                                                  const platform::Error& error) override;
    void udpSocketDidCloseWithError(platform::UdpSocket& socket,
                                    const std::optional<platform::Error>& error) override;

private:
    VSKUDPManager(std::string host, std::uint16_t port, platform::Runtime& runtime);
    std::uint32_t sendFrame(std::atomic<std::uint32_t>& tag, ByteView payload, bool isTest);

    const std::string host_;
    const std::uint16_t port_;
    platform::Runtime& runtime_;
    platform::UdpSocketPtr socket_;
    std::atomic<std::uint16_t> localPort_;
    std::atomic<std::uint32_t> udpTag_{0};
    std::atomic<std::uint32_t> appModifiedUDPTag_{0};
    platform::Guarded<nlohmann::json> udpConfig_{nlohmann::json::object()};
    platform::Guarded<std::weak_ptr<VSKUDPManagerDelegate>> delegate_;
};

}  // namespace vesk::cloud
