// The client half of the mutual authentication: hello, check of the server's answer, auth reply and
// the server's verdict.
#include <cmath>

#include "platform/app/device.h"
#include "sdk/cloud/session/auth_crypto.h"
#include "sdk/cloud/session/auth_handshake.h"
#include "sdk/cloud/session/vesk_web_socket_manager.h"
#include "sdk/cloud/transport/console_line.h"
#include "sdk/services/event_bus.h"
#include "sdk/services/logging/log_event.h"

namespace vesk::cloud {

using services::VeskLogEvent;

std::string VeskWebSocketManager::qChallenge() {
    return qChallenge_.with([&](std::string& challenge) {
        if (challenge.empty()) {
            VeskLogEvent::logVerboseMessage("Preparing the client challenge", this);
            const std::string random =
                auth_crypto::randomAlphanumeric(auth_handshake::kChallengeRandomLength);
            if (!random.empty()) challenge = random + "=";
        }
        return challenge;
    });
}

void VeskWebSocketManager::updateCounter() {
    counter_ = static_cast<std::int64_t>(std::floor(now()));
}

void VeskWebSocketManager::helloMessage() {
    VeskLogEvent::logVerboseMessage("Sending the hello message", this);
    updateCounter();
    const std::string text = auth_handshake::serialisePretty(
        auth_handshake::helloDocument(uniqueUUID().value_or(""), counter_, qChallenge()));
    startingDate_ = monotonic();
    forward(EpSend::text(EpSender::HelloAuth, text));
}

void VeskWebSocketManager::AuthReply1MessageNextTime(std::string_view answer,
                                                     double nextTimeSeconds) {
    VeskLogEvent::logVerboseMessage("Sending the auth reply message", this);
    consoleLine("INFO:Sending the auth reply message");
    const std::string text =
        auth_handshake::serialisePretty(auth_handshake::authReplyDocument(answer, nextTimeSeconds));
    startingDate_ = monotonic();
    forward(EpSend::text(EpSender::AuthReply, text));
}

void VeskWebSocketManager::onHelloResponse(VeskCloudTransport& transport, std::string_view body) {
    VeskLogEvent::logVerboseMessage("Received response to hello message", this);
    statsDictionary_["ServerRspChallenge"] = millisSince(startingDate_);

    const auto response = auth_handshake::parseHelloResponse(body);
    if (!response) {
        const std::string text = "Server didn't send an auth response due to some issues";
        VeskLogEvent::logErrorMessage(text, this);
        const auto delegate = delegate_.get().lock();
        if (delegate &&
            delegate->implements(VeskWebSocketManagerDelegate::Op::DidFailWithMessage)) {
            delegate->webSocketDidFailWithMessage(*this, text);
        }
        failAttempt(transport, kReasonHelloResponseIncomplete, kStatusNoServerResponse);
        return;
    }

    const std::string clientId = uniqueUUID().value_or("");
    const std::string challenge = qChallenge();
    const std::string keyText = auth_crypto::keyTextForSecret(venuePassword_);
    const std::string certificateHex = auth_crypto::hexOf(transport.serverCertificate());
    auth_handshake::AnswerInputs inputs;
    inputs.keyText = keyText;
    inputs.counter = counter_;
    inputs.clientChallenge = challenge;
    inputs.serverChallenge = response->serverChallenge;
    inputs.clientId = clientId;
    inputs.version = response->version;
    inputs.suite = response->suite;
    inputs.certificateHex = certificateHex;
    inputs.cipherSuite = auth_crypto::effectiveCipherSuite(transport.cipherSuite(),
                                                           platform::Device::shared().osVersion());
    inputs.serverTimeNs = response->serverTimeNs;

    const auto expected = auth_handshake::serverAnswer(inputs);
    if (!expected || !auth_crypto::constantTimeEquals(*expected, response->serverAnswer)) {
        VeskLogEvent::logErrorMessage(
            "The challenge answer from the server didn't match the expected answer", this);
        failAttempt(transport, kReasonServerAnswerMismatch, kStatusClientAuthFailed);
        return;
    }
    VeskLogEvent::logVerboseMessage(
        "The challenge answer from the server matched the expected answer", this);
    const auto answer = auth_handshake::clientAnswer(inputs);
    if (!answer) {  // cannot happen once the server's answer matched: both use the same questions
        failAttempt(transport, kReasonServerAnswerMismatch, kStatusClientAuthFailed);
        return;
    }
    authState_ = kAuthAwaitingVerdict;
    AuthReply1MessageNextTime(*answer, now());
}

// A failed attempt: reported once, every later "ep-auth" frame of this connection is ignored, and
// the transport is closed so that no verdict can follow on it. The end of the transport adds no
// report of its own (transportEnded), so the failure's reason and "Status" are the attempt's last,
// and the connection delegate hears nothing: a caller that reconnects whenever it is told the link
// is down does not retry a wrong secret at once, but on its own schedule.
void VeskWebSocketManager::failAttempt(VeskCloudTransport& transport, DisconnectReason reason,
                                       const char* status) {
    authState_ = kAuthFailed;
    authenticated_ = false;
    authFailed_ = true;
    postReason(reason);
    statsDictionary_["Status"] = status;
    postStats();
    transport.close();
}

void VeskWebSocketManager::armAuthenticationDeadline(
    const std::shared_ptr<VeskCloudTransport>& transport) {
    if (authenticationDeadline_) authenticationDeadline_->cancel();
    authenticationDeadline_ = runtime_.makeOneShotTimer(
        main_, kAuthenticationTimeoutSeconds,
        [weak = weak_from_this(), opened = std::weak_ptr<VeskCloudTransport>(transport)] {
            const auto self = weak.lock();
            const auto t = opened.lock();
            if (self && t) self->authenticationOverdue(*t);
        });
}

// The attempt's last report, as a failure's is; the connection delegate hears "not connected", as
// after a lost link, so that the caller tries again on its own schedule.
void VeskWebSocketManager::authenticationOverdue(VeskCloudTransport& transport) {
    if (!isCurrent(transport) || authenticated_ || authFailed_) return;
    VeskLogEvent::logErrorMessage(
        "No authentication verdict came within " +
            std::to_string(static_cast<int>(kAuthenticationTimeoutSeconds)) +
            " s of the web socket's opening: it is closed",
        this);
    authState_ = kAuthFailed;
    authFailed_ = true;
    setConnected(false);
    postReason(kReasonTransportEnded);
    statsDictionary_["Status"] = kStatusNoServerResponse;
    postStats();
    transport.close();
    tellConnected();
}

void VeskWebSocketManager::onAuthResponse(std::string_view body) {
    VeskLogEvent::logVerboseMessage("Received response to auth message", this);
    authState_ = kAuthAwaitingHelloResponse;
    statsDictionary_["AuthStatus"] = millisSince(startingDate_);
    totalConnectionTime_ = millisSince(connectionStart_);
    auto bus = veskCommonDelegateManagerInstance();

    if (auth_handshake::verdictAccepts(body)) {
        VeskLogEvent::logVerboseMessage("Authenticated with Vesk", this);
        authenticated_ = true;
        setConnected(true);
        statsDictionary_["Status"] = kStatusConnected;
        if (bus) {
            bus->setConnectionStats(statsDictionary_);
            bus->setTotalConnectionTime(totalConnectionTime_);
        }
    } else {
        VeskLogEvent::logErrorMessage("Authentication with Vesk failed", this);
        authenticated_ = false;
        authFailed_ = true;
        setConnected(false);
        postReason(kReasonServerRefused);
        statsDictionary_["Status"] = kStatusServerAuthFailed;
        postStats();
    }
    sendConnectionStatsAlert();
    if (bus) bus->isSocketConnected(isConnected_.load());
    tellConnected();
}

}  // namespace vesk::cloud
