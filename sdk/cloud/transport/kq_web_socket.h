// KQWebSocket: the TLS WebSocket transport to the client terminator, with its EP senders.
#pragma once

#include <any>
#include <atomic>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/guarded.h"
#include "platform/runtime/run_loop.h"
#include "platform/runtime/runtime.h"
#include "sdk/cloud/frames/ep_frame.h"
#include "sdk/cloud/frames/ep_handles.h"
#include "sdk/cloud/transport/kq_ready_state_observer.h"
#include "sdk/cloud/transport/kq_web_socket_delegate.h"
#include "sdk/cloud/transport/kq_web_socket_error.h"
#include "sdk/cloud/transport/web_socket_url.h"
#include "sdk/services/bus_types.h"

namespace vesk::services {
class VeskCommonDelegateManager;
}

namespace vesk::cloud {

// Told once, on the transport's work queue (on the network thread for a transport closed before it
// was opened), whether a queued message was written to the stream (true) or dropped (false): the
// transport had begun to close or failed first, the write failed, or the transport went away with
// the message still queued.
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
// (a field of the same name as one the transport sets replaces it), and properties kept with the
// request under keys of their own.
struct KQURLRequest {
    static constexpr std::string_view kSSLPinnedCertificatesKey = "KQ_SSLPinnedCertificates";

    std::string url;
    std::vector<std::pair<std::string, std::string>> headerFields;
    std::map<std::string, std::any, std::less<>> properties;

    // Certificates (DER) kept under "KQ_SSLPinnedCertificates"; nothing when none were set. The
    // transport's trust check does not consult them: a server is trusted by its environment's
    // certificate authority and the URL's host name alone.
    std::optional<std::vector<std::vector<std::uint8_t>>> KQ_SSLPinnedCertificates() const;
    void setKQ_SSLPinnedCertificates(std::vector<std::vector<std::uint8_t>> certificates);
};

// A loop a transport is scheduled on, in a mode.
struct KQRunLoopPair {
    platform::RunLoopPtr loop;
    std::string mode;

    bool operator==(const KQRunLoopPair& other) const = default;
};

// The SDK's WebSocket client for the cloud's client terminator: TLS (1.2 or later) checked against
// the environment's CA certificate and the URL's host, a fixed upgrade request (target "/ws", an
// Origin, subprotocol "vesk-ep-v0"), every message one unfragmented masked frame, received pings
// answered, received messages up to 16 MiB (a larger one closes with 1009). A server's close frame
// is answered with 1000 and reported with its code and reason, clean; one whose code a server may
// not send (any outside 1000-1003, 1007-1011 and 3000-4999) is a protocol error, answered with 1002
// "Cannot have close code of <code>" and reported so, not clean. The line "Connecting" goes to the
// console once the TCP connection is made.
//
// Threads: a transport's socket runs on one loop, the shared network thread's
// (KQ_networkRunLoop) unless its owner scheduled it on another before opening it; the transport
// keeps a strand on that loop as its work queue, on which frames are written in the order the
// senders queued them. Callbacks go to the delegate operation queue when one is set, else to the
// delegate dispatch queue. Frames sent before the socket is open are held and go out after the
// upgrade, in order; once the transport has begun to close, frames are dropped.
//
// A transport serves one connection. It keeps itself alive while its connection is in progress.
class KQWebSocket : public std::enable_shared_from_this<KQWebSocket> {
public:
    static constexpr std::string_view kSubprotocol = "vesk-ep-v0";
    static constexpr std::string_view kUpgradeTarget = "/ws";
    static constexpr std::uint64_t kMaxReceivedMessage = 16u * 1024 * 1024;
    // The read buffer keeps up to this much room between messages; the room a larger message took
    // is let go once the message has been taken out of it.
    static constexpr std::size_t kKeptReadBufferBytes = 64u * 1024;
    // Connecting, the TLS handshake and the upgrade each must finish within this many seconds.
    static constexpr int kHandshakeTimeoutSeconds = 30;
    // While a write to the socket is under way, the server must take some of what was sent (its TCP
    // stack acknowledges bytes) within this many seconds, else the transport fails with "Error
    // writing to stream" (KQWriteFailed): the server has stopped reading. It is looked at once per
    // time-out, so the failure comes up to twice as late. What counts is what the server takes,
    // not the whole message nor our writes ending, so a large upload to a slow but steady reader
    // is not cut while it moves. The frames queued behind a stalled write, the close frame among
    // them, are dropped with it.
    static constexpr int kWriteStallTimeoutSeconds = 30;
    // Once our close frame is handed to the socket, the server takes what was sent before it, then
    // its answering close frame must be read and the connection ended: the close waits as long as
    // the server takes bytes, and this many seconds once it takes none. Ending the connection after
    // a close frame either side sent (the TLS close, which waits on the server) waits as long.
    // Past it the connection is cut: a close the server had answered is reported as answered, one
    // it had not as 1001 "Stream end encountered", not clean.
    static constexpr int kCloseTimeoutSeconds = 30;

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

    // The key-value observers of "readyState". Each observer is told every change, with the old
    // and the new value, in the order the changes happen, on the delegate queue: the operation
    // queue when one is set, else the dispatch queue, as chosen when the change happens. A change
    // is announced before the delegate callback that follows from it (the change to OPEN before
    // webSocketDidOpen, the change to CLOSED before the failure or close callback), so observers
    // and delegate hear of the connection in one order when they share a queue. A close handshake,
    // begun by either side (a protocol error included), and a close while connecting pass through
    // CLOSING; a failure, the end of the stream while OPEN and a close before opening go to CLOSED
    // at once.
    //
    // An observer is held weakly, and once: adding it again does nothing. It is told of a change
    // when it was registered as the change happened and still is when its announcement runs: one
    // removed, or gone, before then is not told. No lock of the transport is held while an
    // observer runs; it may call the transport, and add or remove observers.
    void addReadyStateObserver(const std::shared_ptr<KQReadyStateObserver>& observer);
    void removeReadyStateObserver(const std::shared_ptr<KQReadyStateObserver>& observer);
    // The Sec-WebSocket-Protocol of the server's answer, if any.
    std::optional<std::string> protocol() const;
    // The server's leaf certificate (DER) and the negotiated TLS cipher suite, recorded once the
    // certificate is trusted; empty and 0 before.
    std::vector<std::uint8_t> serverCertificate() const;
    std::uint16_t cipherSuite() const;

    void setDelegate(std::weak_ptr<KQWebSocketDelegate> delegate);
    std::weak_ptr<KQWebSocketDelegate> delegate() const;
    // Where callbacks run: the operation queue when one is set (nullptr takes it away), else the
    // dispatch queue (the runtime's main queue from creation; nullptr is ignored). A callback
    // already queued stays where it was queued.
    void setDelegateDispatchQueue(platform::QueuePtr queue);
    platform::QueuePtr delegateDispatchQueue() const;
    void setDelegateOperationQueue(platform::QueuePtr queue);
    platform::QueuePtr delegateOperationQueue() const;

    // The (loop, mode) pairs the transport is scheduled on. open() runs the connection (its
    // socket and its work queue) on the loop of the first pair scheduled by then; with none, it
    // schedules the transport on KQ_networkRunLoop() in the default mode. A pair added once the
    // transport is open is kept but moves nothing: a connection stays on the loop it was opened
    // on. A pair is kept once; unscheduling a pair that is not kept does nothing. Closing or
    // failing unschedules the transport from every pair; the loop it ran on is held until the
    // transport is destroyed.
    void scheduleInRunLoopForMode(platform::RunLoopPtr loop, std::string_view mode);
    void unscheduleFromRunLoopForMode(const platform::RunLoopPtr& loop, std::string_view mode);
    std::vector<KQRunLoopPair> scheduledRunLoops() const;

    // The two waits above for this transport (tests make them short); taken when open() runs.
    void setWriteStallTimeout(std::chrono::milliseconds timeout) {
        writeStallTimeoutMs_.store(timeout.count());
    }
    void setCloseTimeout(std::chrono::milliseconds timeout) {
        closeTimeoutMs_.store(timeout.count());
    }

    // Starts connecting. A second call, or a call after close, does nothing.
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

    // A message of the caller's as it is, without an EP envelope: records family 3
    // (kFamilyRequest) in veskMessageType and queues the message on the work queue, behind the
    // frames already queued and under the rules of every sender: held until the upgrade, dropped
    // once the transport has begun to close. A text goes out as its UTF-8 bytes in a binary
    // message (opcode 2), as every message of "vesk-ep-v0" does, and bytes as given. The SDK
    // itself does not call it.
    void send(std::string_view text);
    void send(ByteView data);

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
    using ErrorCode = boost::system::error_code;
    // The connection's sockets, TLS and WebSocket state, and the work queue on its loop (Asio and
    // Beast objects, kept out of this header).
    struct Wire;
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

    // Runs `work(*this)` on the work queue; before open, holds it until open() makes the queue.
    // Held work does not hold the transport: one never opened is still let go.
    template <class Work>
    void onWorkQueue(Work work);
    void unscheduleAll();

    // On the work queue.
    void start();
    void onConnected(ErrorCode ec);
    void onTlsHandshake(ErrorCode ec);
    void onUpgraded(ErrorCode ec);
    void readNext();
    void onRead(ErrorCode ec);
    void enqueue(Outgoing item);
    void writeNext();
    void onWritten(ErrorCode ec);
    void startClose(std::int64_t code, std::optional<std::string> reason);
    void onClosed(ErrorCode ec);
    // A close frame from the server has been read (from within the read): checks its code and
    // chooses the answer the stream writes.
    void onCloseFrame();
    // Reports the close the server's close frame ended: as received, or as the protocol error of a
    // code the server may not send.
    void reportServerClose();
    void onWriteStalled();
    // Bounds our close once its frame goes out.
    void armCloseDeadline();
    void onCloseDeadline();
    void fail(KQWebSocketError error);
    void failWithStream(ErrorCode ec);
    void finishClosed(std::int64_t code, std::optional<std::string> reason, bool wasClean);
    void abortSocket();
    void dropOutgoing();
    // Moves the state forward (never back) and announces the change to the observers.
    void advanceState(KQReadyState to);
    // Under stateMutex_: queues the announcement of a change on the delegate queue.
    void announceReadyState(KQReadyState oldValue, KQReadyState newValue);
    // The queue callbacks and announcements go to now.
    platform::QueuePtr delegateQueue() const;

    // Queues a callback on the delegate queue; it runs only if the delegate still lives and
    // implements `op` (nothing for the required message callback).
    template <class Call>
    void notify(std::optional<KQWebSocketDelegate::Op> op, Call call);

    const KQURLRequest request_;
    const std::optional<std::vector<std::string>> protocols_;
    platform::Runtime& runtime_;

    // The loop the connection runs on and the work queue on it: set once, by open(), under
    // workMutex_; read without it on the work queue. The loop is declared first so that it
    // outlives everything made on its context.
    mutable std::mutex workMutex_;
    platform::RunLoopPtr ioLoop_;
    const std::unique_ptr<Wire> wire_;  // its work queue set by open(), under workMutex_
    // Under workMutex_: the work queued before open, and the pairs scheduled.
    std::vector<std::function<void(KQWebSocket&)>> heldUntilOpen_;
    std::vector<KQRunLoopPair> scheduled_;

    // Changed under stateMutex_, which keeps the announcements in the order of the changes; read
    // without it.
    std::mutex stateMutex_;
    std::atomic<std::int32_t> readyState_{static_cast<std::int32_t>(KQReadyState::CONNECTING)};
    std::atomic<std::int32_t> veskMessageType_{0};
    std::atomic<bool> isEPPing_{false};
    std::atomic<std::chrono::milliseconds::rep> writeStallTimeoutMs_{
        std::chrono::milliseconds(std::chrono::seconds(kWriteStallTimeoutSeconds)).count()};
    std::atomic<std::chrono::milliseconds::rep> closeTimeoutMs_{
        std::chrono::milliseconds(std::chrono::seconds(kCloseTimeoutSeconds)).count()};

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

    struct DelegateQueues {
        platform::QueuePtr dispatch;
        platform::QueuePtr operation;
    };

    // The observers of readyState, in the order they were added; each registration has an id of
    // its own, by which an announcement finds the observers registered at its change.
    struct ReadyStateObservers {
        struct Entry {
            std::uint64_t id;
            const KQReadyStateObserver* identity;
            std::weak_ptr<KQReadyStateObserver> observer;
        };
        std::vector<Entry> entries;
        std::uint64_t nextId = 1;
    };

    // Any thread.
    platform::Guarded<std::weak_ptr<KQWebSocketDelegate>> delegate_;
    platform::Guarded<DelegateQueues> delegateQueues_;
    platform::Guarded<ReadyStateObservers> readyStateObservers_;
    platform::Guarded<std::shared_ptr<services::VeskCommonDelegateManager>> bus_;
    platform::Guarded<std::optional<std::string>> protocol_;
    platform::Guarded<PeerTls> peer_;

    // Work queue only.
    std::optional<WebSocketUrl> parsedUrl_;
    std::deque<Outgoing> outgoing_;
    bool writing_ = false;
    bool closeSent_ = false;
    bool closeDeadlineArmed_ = false;
    // The code of a server's close frame outside the codes a server may send.
    std::optional<std::uint16_t> refusedCloseCode_;
    bool finished_ = false;  // failed or closed: nothing more is reported
    std::optional<std::pair<std::int64_t, std::optional<std::string>>>
        closeRequestedWhileConnecting_;
};

}  // namespace vesk::cloud
