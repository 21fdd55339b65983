/*
 * Runs the cloud session over one VeskCloudTransport at a time: it makes and opens a transport,
 * walks it through a WebSocket ping, an EP ping and the hello of the authentication, routes each
 * received EP frame by subject to the delegates and the shared bus, and reports the end of a
 * connection. Connect and disconnect run on the main queue. Callbacks from a transport that is no
 * longer current are ignored or only logged, and a replaced transport can at most clear the
 * connected flag it set. Sends are wrapped as EpSend messages and forwarded to the current
 * transport.
 */
#include "sdk/cloud/session/vesk_web_socket_manager.h"

#include <charconv>
#include <utility>

#include "platform/text/bounded_text.h"
#include "platform/text/received_json.h"
#include "platform/text/utf8.h"
#include "sdk/cloud/session/kq_cloud_transport.h"
#include "sdk/cloud/transport/console_line.h"
#include "sdk/services/alerts/alert_mechanism.h"
#include "sdk/services/alerts/printed_form.h"
#include "sdk/services/event_bus.h"
#include "sdk/services/identity/id_generator.h"
#include "sdk/services/logging/console_logger.h"
#include "sdk/services/logging/log_event.h"
#include "sdk/services/models/map.h"

namespace vesk::cloud {

using services::VeskLogEvent;

namespace {

// Ping texts of the handshake: the WebSocket pong echoing kClientPing starts the EP ping with
// kEpPingText, whose echo in an EP pong starts the hello; an EP pong with kHealthCheckText goes to
// the health check.
constexpr std::string_view kClientPing = "Client Ping Message";
constexpr std::string_view kEpPingText = "Connecting to Vesk Cloud";
constexpr std::string_view kHealthCheckText = "Health Check Ping";

// Copies the bytes into a string as they are, without checking UTF-8.
std::string textOf(ByteView bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace

std::shared_ptr<VeskWebSocketManager> VeskWebSocketManager::initWithUrlWithVenueIDWithVenuePassword(
    std::string url, std::string venueID, std::string venuePassword, platform::Runtime& runtime,
    VeskCloudTransportFactory factory) {
    // Without a factory the production KQCloudTransport is used, over the same runtime.
    if (!factory) factory = KQCloudTransport::factory(runtime);
    std::shared_ptr<VeskWebSocketManager> session(new VeskWebSocketManager(
        std::move(url), std::move(venueID), std::move(venuePassword), runtime, std::move(factory)));
    // The first transport is made only after a shared_ptr owns the session, because makeTransport
    // registers weak_from_this, which is empty inside the constructor; it is not opened until
    // connectToWebSocket.
    session->transport_.set(session->makeTransport());
    return session;
}

VeskWebSocketManager::VeskWebSocketManager(std::string url, std::string venueID,
                                           std::string venuePassword, platform::Runtime& runtime,
                                           VeskCloudTransportFactory factory)
    : url_(std::move(url)),
      venueID_(std::move(venueID)),
      venuePassword_(std::move(venuePassword)),
      runtime_(runtime),
      factory_(std::move(factory)),
      main_(runtime.mainQueue()),
      pingQueue_(runtime.makeQueue(kPingLossQueueLabel)) {}

// Each armed timer is cancelled with the session.
VeskWebSocketManager::~VeskWebSocketManager() {
    if (timer_) timer_->cancel();
    if (restExpiry_) restExpiry_->cancel();
    if (authenticationDeadline_) authenticationDeadline_->cancel();
}

std::shared_ptr<VeskCloudTransport> VeskWebSocketManager::makeTransport() {
    // The factory may give no transport; events are registered as a weak pointer, so a transport
    // never keeps the session alive.
    auto transport = factory_(url_);
    if (transport) transport->setEvents(weak_from_this());
    return transport;
}

bool VeskWebSocketManager::isCurrent(const VeskCloudTransport& transport) const {
    // Compares addresses only: a callback from any transport other than the one in transport_ is
    // not current, which includes every callback after transport_ has been cleared.
    return transport_.with([&](const auto& current) { return current.get() == &transport; });
}

double VeskWebSocketManager::now() const { return runtime_.clock().now(); }
double VeskWebSocketManager::monotonic() const { return runtime_.clock().monotonic(); }

// ---- wiring ----

void VeskWebSocketManager::setConnectionDelegate(
    std::weak_ptr<VeskWebSocketManagerConnectionDelegate> delegate) {
    connectionDelegate_.set(std::move(delegate));
}

void VeskWebSocketManager::setDelegate(std::weak_ptr<VeskWebSocketManagerDelegate> delegate) {
    delegate_.set(std::move(delegate));
}

void VeskWebSocketManager::setUdpDelegate(std::weak_ptr<VeskWebSocketManagerUDPDelegate> delegate) {
    udpDelegate_.set(std::move(delegate));
}

void VeskWebSocketManager::setVeskCommonDelegateManagerInstance(
    std::shared_ptr<services::VeskCommonDelegateManager> bus) {
    bus_.set(std::move(bus));
}

std::shared_ptr<services::VeskCommonDelegateManager>
VeskWebSocketManager::veskCommonDelegateManagerInstance() const {
    return bus_.get();
}

void VeskWebSocketManager::setCommonDelegateManager() {
    if (auto t = transport()) t->setVeskCommonDelegateManagerInstance(bus_.get());
}

std::optional<std::string> VeskWebSocketManager::uniqueUUID() {
    return uniqueUUID_.with([&](std::optional<std::string>& id) {
        // The id is made once and cached; while venueID_ is empty none is made, and each call
        // returns nothing.
        if (!id && !venueID_.empty()) {
            std::string device =
                services::VeskIDGenerator::lowercaseText(services::VeskIDGenerator::getVeskUUID());
            // The device id is lowercased and stripped of dashes, then joined to the venue id with
            // a dot.
            std::erase(device, '-');
            id = venueID_ + "." + device;
        }
        return id;
    });
}

// ---- ready state and forwarding ----

bool VeskWebSocketManager::isConnectionReady() const {
    auto t = transport();
    return t && t->readyState() == KQReadyState::OPEN;
}
bool VeskWebSocketManager::isConnecting() const {
    auto t = transport();
    // With no transport at all the session counts as connecting, while isConnectionReady,
    // isClosing and isClosed are all false.
    return !t || t->readyState() == KQReadyState::CONNECTING;
}
bool VeskWebSocketManager::isClosing() const {
    auto t = transport();
    return t && t->readyState() == KQReadyState::CLOSING;
}
bool VeskWebSocketManager::isClosed() const {
    auto t = transport();
    return t && t->readyState() == KQReadyState::CLOSED;
}

void VeskWebSocketManager::forward(const EpSend& message) const {
    if (auto t = transport()) {
        t->send(message);
    } else if (message.written) {
        message.written(false);
    }
}

void VeskWebSocketManager::sendWithRequestSeqNumAndWebsocketCounter(std::string_view text,
                                                                    std::int64_t seq,
                                                                    std::int64_t counter) {
    EpSend message = EpSend::text(EpSender::Request, text);
    message.requestSeqNum = seq;
    message.websocketCounter = counter;
    forward(message);
}
void VeskWebSocketManager::sendDataWithRequestSeqNumAndWebsocketCounter(ByteView data,
                                                                        std::int64_t seq,
                                                                        std::int64_t counter) {
    EpSend message = EpSend::bytes(EpSender::RequestData, data);
    message.requestSeqNum = seq;
    message.websocketCounter = counter;
    forward(message);
}
void VeskWebSocketManager::sendAppModifiedLocation(std::string_view text) {
    forward(EpSend::text(EpSender::AppModifiedLocation, text));
}
void VeskWebSocketManager::sendAppModifiedLocationData(ByteView data) {
    forward(EpSend::bytes(EpSender::AppModifiedLocationData, data));
}
void VeskWebSocketManager::sendDiags(std::string_view text) {
    forward(EpSend::text(EpSender::Diags, text));
}
void VeskWebSocketManager::sendMetrics(std::string_view text, KQWriteCompletion written) {
    EpSend message = EpSend::text(EpSender::Metrics, text);
    message.written = std::move(written);
    forward(message);
}
void VeskWebSocketManager::sendMetricsData(ByteView data, KQWriteCompletion written) {
    EpSend message = EpSend::bytes(EpSender::MetricsData, data);
    message.written = std::move(written);
    forward(message);
}
void VeskWebSocketManager::sendLogs(std::string_view text) {
    forward(EpSend::text(EpSender::Logs, text));
}
void VeskWebSocketManager::sendLogsData(ByteView data) {
    forward(EpSend::bytes(EpSender::LogsData, data));
}
void VeskWebSocketManager::sendAlert(std::string_view text) {
    forward(EpSend::text(EpSender::Alert, text));
}
void VeskWebSocketManager::sendAlertData(ByteView data) {
    forward(EpSend::bytes(EpSender::AlertData, data));
}
void VeskWebSocketManager::sendDataCollection(std::string_view text) {
    forward(EpSend::text(EpSender::Walk, text));
}
void VeskWebSocketManager::sendAppLogs(std::string_view text) {
    forward(EpSend::text(EpSender::AppLogs, text));
}
void VeskWebSocketManager::sendRestQuery(std::string_view text) {
    forward(EpSend::text(EpSender::RestQuery, text));
}

void VeskWebSocketManager::sendUDPSetup() {
    // The body is a compact JSON object carrying Version 1 and Protocols holding 2.
    const std::string json = nlohmann::json{{"Version", 1}, {"Protocols", {2}}}.dump();
    forward(EpSend::text(EpSender::UDPSetup, json));
}

std::int32_t VeskWebSocketManager::getHandleCounter() const {
    auto t = transport();
    return t ? t->getHandleCounter() : 0;
}

std::optional<EpMessage> VeskWebSocketManager::getMessageFromSocket(ByteView bytes) {
    auto parsed = parseEpMessage(bytes);
    if (!parsed) return std::nullopt;
    return std::move(parsed).value();
}

std::optional<std::string> VeskWebSocketManager::getMessageBody(ByteView bytes) {
    const auto frame = parseEpFrame(bytes);
    if (!frame || !platform::isValidUtf8(frame->payload)) return std::nullopt;
    // The handle goes to the console before the body is returned; a frame that fails to parse or
    // whose body is not UTF-8 gives nothing.
    consoleLine("Handle = " + consoleCharacter(frame->handle));
    return std::string(frame->payloadText());
}

// ---- connection ----

void VeskWebSocketManager::connectToWebSocket() {
    // The connection is made on the main queue; the captured shared pointer keeps the session
    // alive until it runs.
    main_->runOrPost([self = shared_from_this()] { self->connectOnMain(); });
}

void VeskWebSocketManager::connectOnMain() {
    VeskLogEvent::logVerboseMessage("Connecting to Vesk web socket", this);
    // Each attempt starts a fresh stats dictionary, so values of an earlier connection are not
    // carried over.
    statsDictionary_ = nlohmann::json{{"ConnectStartDate", services::printedDate(now())}};
    std::shared_ptr<VeskCloudTransport> t = transport();
    if (t && transportOpened_) {
        // A transport serves one connection: the one in use is closed, and its end, when it comes,
        // is only logged.
        VeskLogEvent::logWarnMessage(
            "Connecting again: the web socket in use is closed and a new one is made", this);
        // transport_ is cleared before close, so the old transport's end fails isCurrent; once
        // attemptTransport_ names the new one, that end is only logged.
        transport_.set(nullptr);
        t->close();
        t.reset();
    }
    if (!t) {
        t = makeTransport();
        if (!t) return;
        t->setVeskCommonDelegateManagerInstance(bus_.get());
        transport_.set(t);
    }
    // Registered on every attempt, including for the transport made at creation, which the first
    // attempt opens.
    t->setEvents(weak_from_this());
    restTable_.reset();
    // The authentication state is reset before open, so the first auth frame of this connection is
    // read as the hello response; attemptTransport_ lets transportEnded report this attempt's end
    // even after a disconnect has cleared transport_.
    authState_ = kAuthAwaitingHelloResponse;
    authenticated_ = false;
    authFailed_ = false;
    transportOpened_ = true;
    attemptTransport_ = t;
    t->open();
}

void VeskWebSocketManager::disconnectFromWebSocket() {
    main_->runOrPost([self = shared_from_this()] { self->disconnectOnMain(); });
}

void VeskWebSocketManager::disconnectOnMain() {
    VeskLogEvent::logVerboseMessage("Disconnecting from Vesk web socket", this);
    // The reason and stats are posted before the transport closes; clearing transport_ marks any
    // later callback of it as not current.
    postReason(kReasonRequested);
    postStats();
    authenticated_ = false;
    transportOpened_ = false;
    if (std::shared_ptr<VeskCloudTransport> t = transport_.exchange(nullptr)) t->close();
}

// ---- reporting ----

void VeskWebSocketManager::postStats() {
    if (auto bus = veskCommonDelegateManagerInstance()) bus->setConnectionStats(statsDictionary_);
}

void VeskWebSocketManager::postReason(DisconnectReason reason) {
    if (auto bus = veskCommonDelegateManagerInstance()) bus->setSocketDisconnectReason(reason);
}

void VeskWebSocketManager::setConnected(bool connected) {
    isConnected_.store(connected);
    if (connected) {
        // The connecting transport is remembered so that its own end, even after it has been
        // replaced, still clears isConnected_.
        connectedBy_ = transport();
    } else {
        connectedBy_.reset();
    }
}

void VeskWebSocketManager::tellConnected() {
    if (auto delegate = connectionDelegate_.get().lock()) {
        delegate->webSocketIsConnected(*this, isConnected_.load());
    }
}

void VeskWebSocketManager::tellDebug(const std::string& text) {
    auto delegate = connectionDelegate_.get().lock();
    // Debug text goes only to a connection delegate that implements DebugMessages.
    if (delegate &&
        delegate->implements(VeskWebSocketManagerConnectionDelegate::Op::DebugMessages)) {
        delegate->webSocketDebugMessages(*this, text);
    }
}

void VeskWebSocketManager::sendConnectionStatsAlert() {
    // Nothing is sent while shouldSendAlerts_ is false; the stats go out with the lowercased
    // device id.
    if (!shouldSendAlerts_.load()) return;
    services::VeskAlertMechanism::sendConnectionStatsWithVeskID(
        statsDictionary_,
        services::VeskIDGenerator::lowercaseText(services::VeskIDGenerator::getVeskUUID()));
}

// ---- transport callbacks ----

void VeskWebSocketManager::transportDidOpen(VeskCloudTransport& transport) {
    if (!isCurrent(transport)) return;
    // First step of the handshake: the authentication deadline is armed for the current transport
    // and a WebSocket ping with kClientPing is sent, whose pong leads to the EP ping.
    armAuthenticationDeadline(this->transport());
    VeskLogEvent::logVerboseMessage("Received socket open message", this);
    transport.sendPing(Bytes(kClientPing.begin(), kClientPing.end()));
    logMessage_ = "Sending Ping";
    tellDebug(logMessage_);
}

void VeskWebSocketManager::transportDidReceivePong(VeskCloudTransport& transport,
                                                   const Bytes& payload) {
    if (!isCurrent(transport)) return;
    VeskLogEvent::logVerboseMessage("Received socket pong response", this);
    const std::string text = textOf(payload);
    if (text == kClientPing) {
        // The monotonic start of the EP ping, from which the Pong stat is measured when the EP
        // pong arrives.
        startingDate_ = monotonic();
        connectionStart_ = startingDate_;
        transport.send(EpSend::text(EpSender::EPPing, kEpPingText));
        logMessage_ = ": Sending Ping to EP Terminator";
        tellDebug(logMessage_);
        return;
    }
    // Any other pong belongs to the ping-loss test and is handled on its own queue, told only
    // whether the payload contains Timeout.
    const bool timeoutPayload = text.find("Timeout") != std::string::npos;
    pingQueue_->post(
        [self = shared_from_this(), timeoutPayload] { self->pingTestPong(timeoutPayload); });
}
void VeskWebSocketManager::transportDidReceiveMessage(VeskCloudTransport& transport,
                                                      const KQMessage& message) {
    if (!isCurrent(transport)) return;
    // Every cloud message is binary; a text message is read as its UTF-8 bytes.
    if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&message)) {
        dispatch(transport, *bytes);
    } else {
        const auto& text = std::get<std::string>(message);
        dispatch(transport,
                 ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    }
}

// The frame is taken apart in place: the body is read from the received bytes, and a location
// response or client message is parsed once for the message delegate and the bus together.
void VeskWebSocketManager::dispatch(VeskCloudTransport& transport, ByteView bytes) {
    const platform::Result<EpFrameView> frame = parseEpFrame(bytes);
    // As getMessageFromSocket: a frame whose body is not UTF-8 text gives no message.
    const bool isMessage = frame && platform::isValidUtf8(frame->payload);
    const std::string_view subject = isMessage ? frame->subject : std::string_view();
    const std::shared_ptr<VeskWebSocketManagerDelegate> delegate = delegate_.get().lock();
    const std::shared_ptr<VeskWebSocketManagerUDPDelegate> udp = udpDelegate_.get().lock();
    using Op = VeskWebSocketManagerDelegate::Op;

    // A subject containing closing or end anywhere is reported to the delegate as a failure, but
    // dispatch goes on, so the frame is still routed by its subject below.
    if (isMessage && (subject.find("closing") != std::string_view::npos ||
                      subject.find("end") != std::string_view::npos)) {
        consoleLine("subject = " + std::string(subject));
        if (delegate && delegate->implements(Op::DidFailWithMessage)) {
            consoleLine("Calling didFailWithMessage");
            delegate->webSocketDidFailWithMessage(*this, std::string(subject));
        }
    }
    // Unparsable frames, non-UTF-8 bodies and empty subjects end here with a warning.
    if (!isMessage || subject.empty()) {
        // The message is the cloud's: only a bounded prefix of it goes to the console and the
        // persisted SDK log.
        std::string shown = "(null)";
        if (isMessage) {
            const EpMessage message{std::string(subject), frame->handleText(),
                                    platform::boundedText(frame->payloadText())};
            shown = platform::boundedText(message.toJson().dump());
        }
        const std::string line = "Received a message with no subject " + shown;
        services::VSKLogger::warn(line);
        VeskLogEvent::logWarnMessage(line, this);
        return;
    }
    const std::string_view body = frame->payloadText();
    if (subject == ep_subject::kPong) {
        onEpPong(body);
    } else if (subject == ep_subject::kAuth) {
        // An auth frame is read as the hello response or as the verdict according to the
        // authentication state; in any other state it is ignored.
        if (authState_ == kAuthAwaitingHelloResponse) {
            onHelloResponse(transport, body);
        } else if (authState_ == kAuthAwaitingVerdict) {
            onAuthResponse(body);
        }
    } else if (subject == ep_subject::kRequest) {
        const platform::ReceivedJson response(body);
        if (delegate && delegate->implements(Op::DidReceiveMessage))
            delegate->webSocketDidReceiveMessage(*this, response);
        // Only a map object also goes to the bus as a location response; its handle is read as
        // decimal text, and text that does not start with digits leaves handle 0.
        if (services::VSKMap::isMapObject(response.document())) {
            const std::string handleText = frame->handleText();
            std::int32_t handle = 0;
            std::from_chars(handleText.data(), handleText.data() + handleText.size(), handle);
            if (auto bus = veskCommonDelegateManagerInstance())
                bus->locationResponseReceivedAndHandle(response, handle);
        }
    } else if (subject == ep_subject::kClientMessage) {
        const platform::ReceivedJson message(body);
        if (delegate && delegate->implements(Op::DidReceiveClientMsg))
            delegate->webSocketDidReceiveClientMsg(*this, message);
        if (auto bus = veskCommonDelegateManagerInstance()) bus->setReceiveClientMsg(message);
    } else if (subject == ep_subject::kRest) {
        onRestReply(frame->handleText(), body);
    } else if (subject == ep_subject::kUdpSetup) {
        // UDP replies reach the UDP delegate as text; without one they are dropped.
        if (udp) udp->webSocketDidReceiveUDPSetup(*this, std::string(body));
    } else if (subject == ep_subject::kUdpTest) {
        if (udp) udp->webSocketDidReceiveUDPTest(*this, std::string(body));
    }
}

void VeskWebSocketManager::onEpPong(std::string_view body) {
    // Only the two handshake texts are acted on; any other EP pong body is ignored.
    if (body == kEpPingText) {
        VeskLogEvent::logVerboseMessage("Response to ping received", this);
        // The Pong stat is measured from startingDate_, set when the EP ping was sent.
        statsDictionary_["Pong"] = millisSince(startingDate_);
        const auto delegate = delegate_.get().lock();
        if (delegate && delegate->implements(VeskWebSocketManagerDelegate::Op::DidReceiveMessage)) {
            delegate->webSocketDidReceiveMessage(*this, platform::ReceivedJson(body));
        }
        // Third step of the handshake: the answer to the EP ping starts the hello of the
        // authentication.
        helloMessage();
    } else if (body == kHealthCheckText) {
        onHealthCheckPong(body);
    }
}

void VeskWebSocketManager::onRestReply(const std::string& handleText, std::string_view body) {
    if (handleText.empty()) {
        services::VSKLogger::error("didReceiveMessage: Cannot find handle in the EP frame data");
        return;
    }
    // The handle byte is compared unsigned, so replies from handle 128 on find their queries.
    const auto handle = RestHandleTable::handleOfText(handleText);
    // A handle that does not read as a handle, or has no pending query, ends here with an error
    // log; otherwise the delegate gets the body together with the query's type.
    std::optional<std::string> taken = handle ? restTable_.take(*handle) : std::nullopt;
    if (!taken) {
        services::VSKLogger::error(
            "didReceiveMessage: Cannot find handle in the RESTHandlerToTypeMapping");
        return;
    }
    const std::string type = std::move(*taken);
    const auto delegate = delegate_.get().lock();
    if (delegate &&
        delegate->implements(VeskWebSocketManagerDelegate::Op::DidReceiveRestResponseAndType)) {
        delegate->webSocketDidReceiveRestResponseAndType(*this, std::string(body), type);
    } else {
        services::VSKLogger::warn(
            "didReceiveMessage: Cannot response to webSocket:didReceiveRestResponse:andType");
    }
}

void VeskWebSocketManager::transportDidFail(VeskCloudTransport& transport,
                                            const KQWebSocketError& error) {
    // Failure and close take the same path through transportEnded; only the log line differs.
    VeskLogEvent::logErrorMessage("Socket failed with error " + error.description(), this);
    transportEnded(transport, services::printedDate(now()) + ": Websocket Failed With Error " +
                                  error.description());
}

void VeskWebSocketManager::transportDidClose(VeskCloudTransport& transport, std::int64_t code,
                                             const std::optional<std::string>& reason,
                                             bool /*wasClean*/) {
    // A missing reason is shown as (null), in the log and in the line given to transportEnded.
    const std::string reasonText = reason.value_or("(null)");
    VeskLogEvent::logWarnMessage(
        "Socket closed with code " + std::to_string(code) + " and reason " + reasonText, this);
    transportEnded(transport, services::printedDate(now()) + ": WebSocket closed " + reasonText);
}

void VeskWebSocketManager::transportEnded(VeskCloudTransport& transport, std::string logLine) {
    const bool current = isCurrent(transport);
    // Three cases: the current transport; an attempt already removed from transport_ by a
    // disconnect, which is still fully reported; and a replaced transport, which at most clears
    // the connected flag it set itself.
    if (!current && attemptTransport_.lock().get() != &transport) {
        // Replaced by a newer attempt: nothing of that attempt is touched.
        VeskLogEvent::logVerboseMessage("A replaced web socket ended: " + logLine, this);
        if (connectedBy_.lock().get() == &transport) setConnected(false);
        return;
    }
    logMessage_ = std::move(logLine);
    setConnected(false);
    authenticated_ = false;
    // Only the current transport is cleared; for an attempt ended after a disconnect, transport_
    // is already empty.
    if (current) {
        transport_.set(nullptr);
        transportOpened_ = false;
    }
    if (authFailed_) {
        // The authentication failure was this attempt's report; the end of its transport adds
        // only the debug line.
        tellDebug(logMessage_);
        return;
    }
    // The full report: the connection delegate learns the connected flag, now false, and the bus
    // gets the transport-ended reason and the stats with Status set to kStatusOther.
    tellConnected();
    tellDebug(logMessage_);
    postReason(kReasonTransportEnded);
    statsDictionary_["Status"] = kStatusOther;
    postStats();
}

}  // namespace vesk::cloud
