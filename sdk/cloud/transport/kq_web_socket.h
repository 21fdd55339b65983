// KQWebSocket: the TLS WebSocket transport to the client terminator, with its EP senders.
#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/guarded.h"
#include "platform/runtime/runtime.h"
#include "sdk/cloud/frames/ep_frame.h"
#include "sdk/cloud/frames/ep_handles.h"
#include "sdk/cloud/transport/kq_web_socket_delegate.h"
#include "sdk/cloud/transport/kq_web_socket_error.h"
#include "sdk/cloud/transport/tls_stream.h"
#include "sdk/cloud/transport/web_socket_url.h"
#include "sdk/services/bus_types.h"

namespace vesk::services {
class VeskCommonDelegateManager;
}

namespace vesk::cloud {

enum class KQReadyState : std::int32_t { CONNECTING = 0, OPEN = 1, CLOSING = 2, CLOSED = 3 };

// Told once, on the transport's work queue, whether a queued message was written to the stream
// (true) or dropped (false): the transport had begun to close or failed first, the write failed,
// or the transport went away with the message still queued.
using KQWriteCompletion = std::function<void(bool written)>;

// The message family each EP sender records in veskMessageType before it builds its frame.
enum VeskMessageFamily : std::int32_t {
    kFamilyEPPing = 0,
    kFamilyHelloAuth = 1,
    kFamilyAuthReply = 2,
    kFamilyRequest = 3,
    kFamilyRestQuery = 4,
    kFamilyHealthCheckPing = 5,
    kFamilyLogs = 6,
    kFamilyMetrics = 7,
    kFamilyDiags = 8,
    kFamilyAppLogs = 9,
    kFamilyAlert = 10,
    kFamilyWalk = 11,
    kFamilyAppModifiedLocation = 12,
    kFamilyUdpSetup = 13,
};

// The request a transport is made for: the socket URL and header fields to add to the upgrade
// (a field of the same name as one the transport sets replaces it).
struct KQURLRequest {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headerFields;
};

// The SDK's WebSocket client for the cloud's client terminator: TLS (1.2 or later) checked against
// the environment's CA certificate and the URL's host, a fixed upgrade request (target "/ws", an
// Origin, subprotocol "vesk-ep-v0"), every message one unfragmented masked frame, received pings
// answered, received messages up to 16 MiB (a larger one closes with 1009).
//
// Threads: the sockets of every transport run on one shared network thread; each transport keeps a
// strand there as its work queue, on which frames are written in the order the senders queued them.
// Callbacks go to the delegate queue. Frames sent before the socket is open are held and go out
// after the upgrade, in order; once the transport has begun to close, frames are dropped.
//
// A transport serves one connection. It keeps itself alive while its connection is in progress.
class KQWebSocket : public std::enable_shared_from_this<KQWebSocket> {
public:
    static constexpr std::string_view kSubprotocol = "vesk-ep-v0";
    static constexpr std::string_view kUpgradeTarget = "/ws";
    static constexpr std::uint64_t kMaxReceivedMessage = 16u * 1024 * 1024;
    // Connecting, the TLS handshake and the upgrade each must finish within this many seconds.
    static constexpr int kHandshakeTimeoutSeconds = 30;

    // `protocols`: when given, the subprotocol of the answer must be one of them; without a list
    // any answer is taken. Callbacks go to the runtime's main queue until changed.
    static std::shared_ptr<KQWebSocket> initWithURLRequest(
        KQURLRequest request, std::optional<std::vector<std::string>> protocols = std::nullopt,
        platform::Runtime& runtime = platform::processRuntime());
    static std::shared_ptr<KQWebSocket> initWithURL(
        std::string url, std::optional<std::vector<std::string>> protocols = std::nullopt,
        platform::Runtime& runtime = platform::processRuntime());
    ~KQWebSocket();
    KQWebSocket(const KQWebSocket&) = delete;
    KQWebSocket& operator=(const KQWebSocket&) = delete;

    const std::string& url() const { return request_.url; }
    KQReadyState readyState() const { return static_cast<KQReadyState>(readyState_.load()); }
    // The Sec-WebSocket-Protocol of the server's answer, if any.
    std::optional<std::string> protocol() const;
    // The server's leaf certificate (DER) and the negotiated TLS cipher suite, recorded once the
    // certificate is trusted; empty and 0 before.
    std::vector<std::uint8_t> serverCertificate() const;
    std::uint16_t cipherSuite() const;

    void setDelegate(std::weak_ptr<KQWebSocketDelegate> delegate);
    std::weak_ptr<KQWebSocketDelegate> delegate() const;
    void setDelegateDispatchQueue(platform::QueuePtr queue);

    // Starts connecting. A second call does nothing.
    void open();
    // closeWithCodeReason(1000, no reason).
    void close();
    // From CONNECTING: abandons the connection (no close frame). From OPEN: sends a close frame
    // after the frames already queued. In CLOSING or CLOSED: nothing.
    void closeWithCodeReason(std::int64_t code, std::optional<std::string> reason);

    // WebSocket pings (at most 125 bytes of payload). sendPing also writes a verbose log entry.
    void sendPing(const std::vector<std::uint8_t>& payload = {});
    void sendPingTest(const std::vector<std::uint8_t>& payload = {});

    // The event bus on which sent location requests are posted.
    void setVeskCommonDelegateManagerInstance(
        std::shared_ptr<services::VeskCommonDelegateManager> bus);
    std::shared_ptr<services::VeskCommonDelegateManager> veskCommonDelegateManagerInstance() const;
    std::int32_t veskMessageType() const { return veskMessageType_.load(); }
    bool isEPPing() const { return isEPPing_.load(); }
    void setIsEPPing(bool value) { isEPPing_.store(value); }

    // EP senders: each builds its frame on the calling thread and queues it on the work queue.
    void sendHelloAuth(std::string_view text);
    void sendAuthReply(std::string_view text);
    void sendRequestWithRequestSeqNumAndWebsocketCounter(std::string_view text,
                                                         std::int64_t requestSeqNum,
                                                         std::int64_t websocketCounter);
    void sendRequestDataWithRequestSeqNumAndWebsocketCounter(ByteView data,
                                                             std::int64_t requestSeqNum,
                                                             std::int64_t websocketCounter);
    void sendAppModifiedLocation(std::string_view text);
    void sendAppModifiedLocationData(ByteView data);
    void sendUDPSetup(ByteView json);
    void sendDiags(std::string_view text);
    void sendWalk(std::string_view text);
    void sendAppLogs(std::string_view text);
    void sendLogs(std::string_view text);
    void sendLogsData(ByteView data);
    // `written` (optional) learns whether the message reached the stream.
    void sendMetrics(std::string_view text, KQWriteCompletion written = {});
    void sendMetricsData(ByteView data, KQWriteCompletion written = {});
    void sendAlert(std::string_view text);
    void sendAlertData(ByteView data);
    void sendRestQuery(std::string_view text);
    void sendRESTPayloadAndHandle(std::string_view text, std::uint64_t handle);
    void sendFullRESTPayloadAndHandle(const nlohmann::json& payload, std::uint64_t handle);
    // Refused (a console line, nothing sent) while CONNECTING.
    void sendHealthCheckPing(std::string_view text);
    // Subject "ping" for "Connecting to Vesk Cloud", "data" for any other text.
    void sendEPPing(std::string_view text);

    // The handle of the last location request or UDP setup request; 0 before the first.
    std::int32_t getHandleCounter() const { return handleCounter_.current(); }

private:
    using Stream = boost::beast::websocket::stream<TlsStream>;
    // A message's write completion, called once: with the outcome reported, or as dropped when
    // the message is discarded unreported.
    class WriteOutcome {
    public:
        WriteOutcome() = default;
        explicit WriteOutcome(KQWriteCompletion done) : done_(std::move(done)) {}
        WriteOutcome(WriteOutcome&& other) noexcept : done_(std::exchange(other.done_, nullptr)) {}
        WriteOutcome& operator=(WriteOutcome&& other) noexcept {
            if (this != &other) {
                report(false);
                done_ = std::exchange(other.done_, nullptr);
            }
            return *this;
        }
        WriteOutcome(const WriteOutcome&) = delete;
        WriteOutcome& operator=(const WriteOutcome&) = delete;
        ~WriteOutcome() { report(false); }
        void report(bool written) noexcept;

    private:
        KQWriteCompletion done_;
    };
    struct Outgoing {
        enum class Kind { Message, Ping, Close } kind;
        Bytes bytes;
        std::uint16_t closeCode = 0;
        WriteOutcome written;
    };
    enum class Reading { Message, Stopped };

    KQWebSocket(KQURLRequest request, std::optional<std::vector<std::string>> protocols,
                platform::Runtime& runtime);

    // Frame building shared by the senders.
    void queueFrame(std::int32_t family, std::string_view subject, std::uint8_t handle,
                    ByteView payload, KQWriteCompletion written = {});
    void queueFrameText(std::int32_t family, std::string_view subject, std::uint8_t handle,
                        std::string_view text, KQWriteCompletion written = {});
    void queueBuiltFrame(Bytes frame, KQWriteCompletion written = {});
    void postLocationRequest(const services::VeskLocationRequestPayload& payload,
                             std::int8_t handle, std::int64_t requestSeqNum,
                             std::int64_t websocketCounter);

    // On the work queue.
    void start();
    void onResolved(boost::beast::error_code ec,
                    boost::asio::ip::tcp::resolver::results_type results);
    void connectTo(const boost::asio::ip::tcp::endpoint& endpoint);
    void onConnected(boost::beast::error_code ec);
    void onTlsHandshake(boost::beast::error_code ec);
    void onUpgraded(boost::beast::error_code ec);
    void readNext();
    void onRead(boost::beast::error_code ec);
    void enqueue(Outgoing item);
    void writeNext();
    void onWritten(boost::beast::error_code ec);
    void startClose(std::int64_t code, std::optional<std::string> reason);
    void onClosed(boost::beast::error_code ec);
    void fail(KQWebSocketError error);
    void failWithStream(boost::beast::error_code ec);
    void finishClosed(std::int64_t code, std::optional<std::string> reason, bool wasClean);
    void abortSocket();
    void dropOutgoing();
    void advanceState(KQReadyState to);

    // Queues a callback on the delegate queue; it runs only if the delegate still lives and
    // implements `op` (nothing for the required message callback).
    template <class Call>
    void notify(std::optional<KQWebSocketDelegate::Op> op, Call call);

    const KQURLRequest request_;
    const std::optional<std::vector<std::string>> protocols_;
    platform::Runtime& runtime_;
    boost::asio::strand<boost::asio::io_context::executor_type> strand_;

    std::atomic<std::int32_t> readyState_{static_cast<std::int32_t>(KQReadyState::CONNECTING)};
    std::atomic<bool> opened_{false};
    std::atomic<std::int32_t> veskMessageType_{0};
    std::atomic<bool> isEPPing_{false};

    CyclicHandleCounter handleCounter_;
    CyclicHandleCounter appHandleCounter_;
    CyclicHandleCounter diagsHandleCounter_;
    CyclicHandleCounter walkHandleCounter_;
    CyclicHandleCounter logHandleCounter_;
    CyclicHandleCounter metricsHandleCounter_;
    CyclicHandleCounter alertHandleCounter_;
    RestHandleCounter restHandleCounter_;

    // What the trust check recorded of the server.
    struct PeerTls {
        std::vector<std::uint8_t> certificate;
        std::uint16_t cipherSuite = 0;
    };

    // Any thread.
    platform::Guarded<std::weak_ptr<KQWebSocketDelegate>> delegate_;
    platform::Guarded<platform::QueuePtr> delegateQueue_;
    platform::Guarded<std::shared_ptr<services::VeskCommonDelegateManager>> bus_;
    platform::Guarded<std::optional<std::string>> protocol_;
    platform::Guarded<PeerTls> peer_;

    // Work queue only.
    std::optional<WebSocketUrl> parsedUrl_;
    std::shared_ptr<boost::asio::ssl::context> tls_;
    std::unique_ptr<boost::asio::ip::tcp::resolver> resolver_;
    std::unique_ptr<Stream> stream_;
    boost::beast::websocket::response_type upgradeResponse_;
    boost::beast::flat_buffer readBuffer_;
    std::deque<Outgoing> outgoing_;
    bool writing_ = false;
    bool closeSent_ = false;
    bool finished_ = false;  // failed or closed: nothing more is reported
    std::optional<std::pair<std::int64_t, std::optional<std::string>>>
        closeRequestedWhileConnecting_;
};

}  // namespace vesk::cloud
