// The health-check ping and the ping-loss test.
#include "platform/text/received_json.h"
#include "sdk/cloud/session/vesk_web_socket_manager.h"
#include "sdk/services/event_bus.h"
#include "sdk/services/logging/log_event.h"

namespace vesk::cloud {

using services::VeskLogEvent;

namespace {
// The payloads of the health-check ping (an EP frame) and of the loss test's WebSocket pings.
constexpr std::string_view kHealthCheckPingPayload = "Health Check Ping";
constexpr std::string_view kPingLossText = "Ping Loss Test";
}  // namespace

void VeskWebSocketManager::sendHealthCheckPing() {
    VeskLogEvent::logDebugMessage("Sending health check ping", this);
    forward(EpSend::text(EpSender::HealthCheckPing, kHealthCheckPingPayload));
}

// A health-check pong records its own flag; it marks the session connected only when the server has
// accepted this connection's authentication.
void VeskWebSocketManager::onHealthCheckPong(std::string_view body) {
    VeskLogEvent::logVerboseMessage("Response to health check received", this);
    const auto delegate = delegate_.get().lock();
    if (delegate && delegate->implements(VeskWebSocketManagerDelegate::Op::DidReceiveMessage)) {
        delegate->webSocketDidReceiveMessage(*this, platform::ReceivedJson(body));
    }
    didReceiveHealthCheckPingResponse_.store(true);
    if (authenticated_) setConnected(true);
    tellConnected();
}

void VeskWebSocketManager::startPingLossTest() {
    VeskLogEvent::logWarnMessage("Sending Ping loss test", this);
    if (!isConnectionReady()) return;
    isPingLossTestingOn_.store(true);
    pingQueue_->post([self = shared_from_this()] { self->pingTestStart(); });
}

// On the test's queue. A new test replaces a running one: the earlier timer is cancelled before the
// counts are reset, and its ticks (by generation) are ignored.
void VeskWebSocketManager::pingTestStart() {
    if (timer_) timer_->cancel();
    ++pingGeneration_;
    pingCounter_ = 0;
    pingLoss_ = 0;
    pingReply_ = 0;
    pingEnd_ = 0.0;
    pingStart_ = monotonic();
    isPingLossTestingOn_.store(true);
    std::weak_ptr<VeskWebSocketManager> weak = weak_from_this();
    const std::uint64_t generation = pingGeneration_;
    timer_ = runtime_.makeRepeatingTimer(pingQueue_, kPingLossInterval, kPingLossInterval, true,
                                         [weak, generation] {
                                             if (auto self = weak.lock())
                                                 self->pingTestTick(generation);
                                         });
}

void VeskWebSocketManager::pingTestTick(std::uint64_t generation) {
    if (generation != pingGeneration_ || !isPingLossTestingOn_.load()) return;
    ++pingCounter_;
    if (pingCounter_ <= kPingLossPings) {
        // A ping that cannot be sent (no transport) still counts as sent and, unanswered, as lost.
        if (auto t = transport()) t->sendPing(Bytes(kPingLossText.begin(), kPingLossText.end()));
        ++pingLoss_;
        ++pingReply_;
    }
    if (pingCounter_ >= kPingLossGiveUpTick) pingTestEnd();
}

// Every WebSocket pong other than the opening one. While a test runs, a pong answers one
// outstanding ping, and the test ends as soon as none is outstanding: when pongs come back faster
// than the pings go out, that is after the first exchange. After a test, a pong whose payload holds
// "Timeout" settles one ping that test left unanswered, and the last one posts the result again.
// A pong with nothing outstanding (an answer to a replaced test's ping) is ignored.
void VeskWebSocketManager::pingTestPong(bool timeoutPayload) {
    if (pingReply_ <= 0) return;
    if (isPingLossTestingOn_.load()) {
        --pingLoss_;
        --pingReply_;
    } else if (timeoutPayload) {
        --pingReply_;
    } else {
        return;
    }
    if (pingReply_ == 0) pingTestEnd();
}

void VeskWebSocketManager::pingTestEnd() {
    if (timer_) timer_->cancel();
    timer_.reset();
    pingEnd_ = monotonic();
    const double seconds = pingEnd_ - pingStart_;
    if (auto bus = veskCommonDelegateManagerInstance()) {
        bus->pingTestResultLossAndTotalPingAndTime(pingLoss_, kPingLossPings, seconds);
    }
    isPingLossTestingOn_.store(false);
}

}  // namespace vesk::cloud
