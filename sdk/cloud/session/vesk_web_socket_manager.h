// VeskWebSocketManager: the cloud session over one WebSocket transport at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/guarded.h"
#include "platform/runtime/runtime.h"
#include "sdk/cloud/frames/ep_frame.h"
#include "sdk/cloud/rest/rest_handle_table.h"
#include "sdk/cloud/session/cloud_transport.h"
#include "sdk/cloud/session/vesk_web_socket_manager_delegates.h"

namespace vesk::services {
class VeskCommonDelegateManager;
}

namespace vesk::cloud {

// The cloud session: one WebSocket URL, one organisation id and secret. It opens the transport,
// runs the opening sequence (WebSocket ping, EP ping, mutual authentication), dispatches every
// received EP frame by subject, keeps the statistics of each connection attempt and reports
// connection changes to the event bus, its connection delegate and (when alerts are on) the chat
// webhook. It forwards outgoing messages to the transport's EP senders and runs the health ping and
// the ping-loss test.
//
// A transport serves one connection. connectToWebSocket on a session whose transport has been
// opened (connecting, open or closing) closes that transport and starts the attempt on a new one.
// The end of a transport that a newer attempt has replaced is only logged: it does not touch the
// new attempt's state, statistics or reports, and clears isConnected only when that transport was
// the one connected. An authentication failure (reasons 0, 1 and 3) is the attempt's last report:
// the client closes the transport after reasons 1 and 3, and the end of the transport that follows
// keeps the failure's "Status" and posts no further reason or isConnected report.
//
// Threads. The session's state belongs to the runtime's main queue: every transport callback runs
// there, and connectToWebSocket / disconnectFromWebSocket called from another thread are posted to
// it, so no lock guards the handshake state. The forwarding senders run on the caller's thread and
// only read the current transport (a guarded value), so getHandleCounter right after a send gives
// that send's handle. The ping-loss test's counts belong to its own serial queue; pongs are handed
// to that queue for counting. The flags below marked "any thread" are atomics. The authentication
// deadline and the REST reply time-out are one-shot timers on the main queue.
class VeskWebSocketManager : public VeskCloudTransportEvents,
                             public std::enable_shared_from_this<VeskWebSocketManager> {
public:
    // "Status" values of the connection statistics.
    static constexpr const char* kStatusConnected = "Connected";
    static constexpr const char* kStatusServerAuthFailed = "SERVER_OCRA_AUTH_FAILED";
    static constexpr const char* kStatusClientAuthFailed = "CLIENT_OCRA_AUTH_FAILED";
    static constexpr const char* kStatusNoServerResponse = "SERVER_AUTH_RESPONSE_NOT_RECEIVED";
    static constexpr const char* kStatusOther = "OTHER_ERROR_ISSUES";

    // Disconnect reasons posted with setSocketDisconnectReason.
    enum DisconnectReason : std::int32_t {
        kReasonServerRefused = 0,
        kReasonServerAnswerMismatch = 1,
        kReasonRequested = 2,
        kReasonHelloResponseIncomplete = 3,
        kReasonTransportEnded = 4,
    };

    // Authentication steps (authState): awaiting the hello response, awaiting the verdict (only
    // after the server's answer was verified), and failed (the client closes the transport and
    // every further "ep-auth" frame is ignored until the next connection attempt).
    enum AuthState : std::int32_t {
        kAuthAwaitingHelloResponse = 0,
        kAuthAwaitingVerdict = 1,
        kAuthFailed = 2
    };

    // The ping-loss test.
    static constexpr int kPingLossPings = 10;
    static constexpr int kPingLossGiveUpTick = 1000;
    static constexpr double kPingLossInterval = 0.1;
    static constexpr const char* kPingLossQueueLabel = "com.vesk.sdk.PingLostTimer";

    // From the transport's opening to the server's verdict: both pings, the hello and the auth
    // reply each take one round trip, which a reachable cloud answers in well under a second. An
    // attempt without a verdict by then ends as a link that was lost (the transport is closed,
    // "SERVER_AUTH_RESPONSE_NOT_RECEIVED", and the connection delegate hears "not connected"), so
    // that its caller reconnects as after any lost link.
    static constexpr double kAuthenticationTimeoutSeconds = 30.0;

    // How long a typed REST query waits for its reply before it is failed, by default. The cloud
    // answers within a second or two, its largest answers (an organisation's device lists)
    // included, and a link that stalls leaves the location requests unanswered too, which the
    // health check ends sooner; so a query unanswered after 60 s (the time-out of the SDK's HTTPS
    // requests) will not be answered.
    static constexpr double kRestReplyTimeoutSeconds = 60.0;

    // Makes the session and its first transport (not opened). `factory` makes each transport; the
    // default is KQCloudTransport on the given runtime.
    static std::shared_ptr<VeskWebSocketManager> initWithUrlWithVenueIDWithVenuePassword(
        std::string url, std::string venueID, std::string venuePassword,
        platform::Runtime& runtime = platform::processRuntime(),
        VeskCloudTransportFactory factory = {});
    ~VeskWebSocketManager() override;
    VeskWebSocketManager(const VeskWebSocketManager&) = delete;
    VeskWebSocketManager& operator=(const VeskWebSocketManager&) = delete;

    // Wiring (any thread).
    void setConnectionDelegate(std::weak_ptr<VeskWebSocketManagerConnectionDelegate> delegate);
    void setDelegate(std::weak_ptr<VeskWebSocketManagerDelegate> delegate);
    void setUdpDelegate(std::weak_ptr<VeskWebSocketManagerUDPDelegate> delegate);
    void setVeskCommonDelegateManagerInstance(
        std::shared_ptr<services::VeskCommonDelegateManager> bus);
    std::shared_ptr<services::VeskCommonDelegateManager> veskCommonDelegateManagerInstance() const;
    // Hands the session's bus to the current transport.
    void setCommonDelegateManager();
    void setIfShouldSendAlerts(bool on) { shouldSendAlerts_.store(on); }
    bool getIfShouldSendAlerts() const { return shouldSendAlerts_.load(); }

    // Connection (any thread; the work runs on the main queue).
    void connectToWebSocket();
    void disconnectFromWebSocket();

    // Ready state of the current transport (any thread); without one the state reads as CONNECTING.
    bool isConnectionReady() const;
    bool isConnecting() const;
    bool isClosing() const;
    bool isClosed() const;

    // Forwarding senders (any thread): each passes its argument to the current transport's sender;
    // without a transport the message is dropped.
    void sendWithRequestSeqNumAndWebsocketCounter(std::string_view text, std::int64_t requestSeqNum,
                                                  std::int64_t websocketCounter);
    void sendDataWithRequestSeqNumAndWebsocketCounter(ByteView data, std::int64_t requestSeqNum,
                                                      std::int64_t websocketCounter);
    void sendAppModifiedLocation(std::string_view text);
    void sendAppModifiedLocationData(ByteView data);
    void sendDiags(std::string_view text);
    // `written` (optional) learns whether the message reached the transport's stream; without a
    // transport it is told at once that it did not.
    void sendMetrics(std::string_view text, KQWriteCompletion written = {});
    void sendMetricsData(ByteView data, KQWriteCompletion written = {});
    void sendLogs(std::string_view text);
    void sendLogsData(ByteView data);
    void sendAlert(std::string_view text);
    void sendAlertData(ByteView data);
    void sendDataCollection(std::string_view text);
    void sendAppLogs(std::string_view text);
    void sendRestQuery(std::string_view text);
    // REST queries whose replies come back typed (to the message delegate's
    // webSocketDidReceiveRestResponseAndType): `type` is remembered under the query's handle, the
    // next of this connection (0, 1, ...). The path form sends the path itself; the full form the
    // compact JSON of {"method", "url", optional "payload"}. A query still waiting under the handle
    // a new query takes is failed, and so is one whose reply has not come within the REST reply
    // time-out: logged, its handle freed (a reply that comes later finds no query), and told to
    // the message delegate as a failure text and as a failed query of its type. Neither checks the
    // connection; without a transport the query is dropped (and times out).
    void sendRESTQueryAndType(std::string_view path, std::string type);
    void sendFullRESTQueryAndType(const nlohmann::json& query, std::string type);
    // The REST reply time-out in seconds (any thread; kRestReplyTimeoutSeconds until set). It
    // applies to the queries sent afterwards and to those waiting at the next expiry.
    void setRestReplyTimeout(double seconds);
    double restReplyTimeout() const { return restReplyTimeout_.load(); }
    // The UDP setup request {"Version": 1, "Protocols": [2]} on the location-request handle
    // sequence.
    void sendUDPSetup();
    // The transport's handle of the last location request or UDP setup request; 0 without one.
    std::int32_t getHandleCounter() const;

    // Health ping and ping-loss test.
    void sendHealthCheckPing();
    void startPingLossTest();
    bool isPingLossTestingOn() const { return isPingLossTestingOn_.load(); }
    bool didReceiveHealthCheckPingResponse() const {
        return didReceiveHealthCheckPingResponse_.load();
    }
    void setDidReceiveHealthCheckPingResponse(bool value) {
        didReceiveHealthCheckPingResponse_.store(value);
    }

    // State (any thread).
    bool isConnected() const { return isConnected_.load(); }
    const std::string& urlstring() const { return url_; }
    const std::string& venueID() const { return venueID_; }
    // "<organisation id>.<device id without hyphens>"; nothing while the organisation id is empty.
    std::optional<std::string> uniqueUUID();
    // The client challenge: 63 random letters and digits and "=", made on first read and kept.
    std::string qChallenge();

    // State of the main queue (read it there).
    std::int32_t authState() const { return authState_; }
    std::int64_t counter() const { return counter_; }
    const nlohmann::json& statsDictionary() const { return statsDictionary_; }
    double totalConnectionTime() const { return totalConnectionTime_; }
    const std::string& logMessage() const { return logMessage_; }
    // The REST queries waiting for their replies, by handle ("0" .. "255"), and the next query's
    // counter value (any thread).
    std::map<std::string, std::string> RESTHandlerToTypeMapping() const {
        return restTable_.mapping();
    }
    std::int32_t RESTHandleCounter() const { return restTable_.counter(); }

    // The parser: subject, handle text and body of one received frame; nothing when malformed.
    static std::optional<EpMessage> getMessageFromSocket(ByteView bytes);
    // The body alone of one received frame, after the console line "Handle = " and the handle
    // byte as a character (consoleCharacter: a byte that is not printable ASCII shows as its
    // escape); nothing, and no line, when the frame is malformed.
    static std::optional<std::string> getMessageBody(ByteView bytes);

    // Authentication steps (main queue).
    void helloMessage();
    void AuthReply1MessageNextTime(std::string_view answer, double nextTimeSeconds);
    void updateCounter();

    // VeskCloudTransportEvents (main queue).
    void transportDidOpen(VeskCloudTransport& transport) override;
    void transportDidReceiveMessage(VeskCloudTransport& transport,
                                    const KQMessage& message) override;
    void transportDidReceivePong(VeskCloudTransport& transport, const Bytes& payload) override;
    void transportDidFail(VeskCloudTransport& transport, const KQWebSocketError& error) override;
    void transportDidClose(VeskCloudTransport& transport, std::int64_t code,
                           const std::optional<std::string>& reason, bool wasClean) override;

private:
    VeskWebSocketManager(std::string url, std::string venueID, std::string venuePassword,
                         platform::Runtime& runtime, VeskCloudTransportFactory factory);

    std::shared_ptr<VeskCloudTransport> transport() const { return transport_.get(); }
    bool isCurrent(const VeskCloudTransport& transport) const;
    void forward(const EpSend& message) const;
    std::shared_ptr<VeskCloudTransport> makeTransport();
    double now() const;
    // Durations are measured on the monotonic clock.
    double monotonic() const;
    double millisSince(double start) const { return (monotonic() - start) * 1000.0; }

    // Main queue.
    void connectOnMain();
    void disconnectOnMain();
    void dispatch(VeskCloudTransport& transport, ByteView bytes);
    void onEpPong(std::string_view body);
    void onRestReply(const std::string& handleText, std::string_view body);
    // Enters a typed query in the handle table and makes sure a time-out will look at it.
    std::uint8_t enterRestQuery(std::string type);
    void failDisplacedRestQuery(const std::string& type, std::uint8_t handle);
    void armRestExpiryLocked(double delay);
    // Main queue: fails the queries past the time-out, and arms the next expiry.
    void expireRestQueries();
    void tellRestQueryFailed(const std::string& type, const std::string& text);
    void onHelloResponse(VeskCloudTransport& transport, std::string_view body);
    void onAuthResponse(std::string_view body);
    void failAttempt(VeskCloudTransport& transport, DisconnectReason reason, const char* status);
    void armAuthenticationDeadline(const std::shared_ptr<VeskCloudTransport>& transport);
    void authenticationOverdue(VeskCloudTransport& transport);
    void onHealthCheckPong(std::string_view body);
    void transportEnded(VeskCloudTransport& transport, std::string logLine);
    void setConnected(bool connected);
    void postStats();
    void postReason(DisconnectReason reason);
    void tellConnected();
    void tellDebug(const std::string& text);
    void sendConnectionStatsAlert();

    // Ping-loss test queue.
    void pingTestStart();
    void pingTestTick(std::uint64_t generation);
    void pingTestPong(bool timeoutPayload);
    void pingTestEnd();

    const std::string url_;
    const std::string venueID_;
    const std::string venuePassword_;  // the organisation secret: never logged
    platform::Runtime& runtime_;
    const VeskCloudTransportFactory factory_;
    const platform::QueuePtr main_;
    const platform::QueuePtr pingQueue_;

    // Wiring, any thread.
    platform::Guarded<std::shared_ptr<VeskCloudTransport>> transport_;
    platform::Guarded<std::weak_ptr<VeskWebSocketManagerConnectionDelegate>> connectionDelegate_;
    platform::Guarded<std::weak_ptr<VeskWebSocketManagerDelegate>> delegate_;
    platform::Guarded<std::weak_ptr<VeskWebSocketManagerUDPDelegate>> udpDelegate_;
    platform::Guarded<std::shared_ptr<services::VeskCommonDelegateManager>> bus_;
    platform::Guarded<std::optional<std::string>> uniqueUUID_;
    platform::Guarded<std::string> qChallenge_;

    std::atomic<bool> shouldSendAlerts_{false};
    std::atomic<bool> isConnected_{false};
    std::atomic<bool> isPingLossTestingOn_{false};
    std::atomic<bool> didReceiveHealthCheckPingResponse_{false};
    std::atomic<double> restReplyTimeout_{kRestReplyTimeoutSeconds};

    // The one-shot timer of the next REST expiry, armed while a typed query waits (any thread).
    std::mutex restExpiryMutex_;
    platform::TimerPtr restExpiry_;

    // Main queue.
    std::int32_t authState_ = kAuthAwaitingHelloResponse;
    bool authenticated_ = false;    // the server accepted this connection's answer
    bool authFailed_ = false;       // this attempt's authentication failed: its "Status" stands
    bool transportOpened_ = false;  // the current transport has been opened
    // The transport of the latest attempt (current, or dropped by disconnectFromWebSocket), and the
    // one on which isConnected was last set.
    std::weak_ptr<VeskCloudTransport> attemptTransport_;
    std::weak_ptr<VeskCloudTransport> connectedBy_;
    std::int64_t counter_ = 0;
    platform::TimerPtr authenticationDeadline_;
    nlohmann::json statsDictionary_ = nlohmann::json::object();
    double startingDate_ = 0.0;
    double connectionStart_ = 0.0;
    double totalConnectionTime_ = 0.0;
    std::string logMessage_;
    RestHandleTable restTable_;

    // Ping-loss test queue.
    std::int32_t pingCounter_ = 0;
    std::int32_t pingLoss_ = 0;
    std::int32_t pingReply_ = 0;
    double pingStart_ = 0.0;
    double pingEnd_ = 0.0;
    std::uint64_t pingGeneration_ = 0;
    platform::TimerPtr timer_;
};

}  // namespace vesk::cloud
