/*
 * Allows one health-check ping at a time. sendPing hands out a rising token and keeps a weak
 * reference to the session it pinged. answered and finish record the highest token known to be
 * answered, and wasAnswered combines that record with the session's own pong flag. Tokens start at
 * 1, so 0 in pending_ means no check is pending, and 0 passed as an argument is refused.
 */
#include "sdk/central/response/health_check.h"

#include "sdk/central/core/central_manager.h"
#include "sdk/cloud/session/vesk_web_socket_manager.h"

namespace vesk::central {

std::optional<HealthCheck::Token> HealthCheck::sendPing() {
    const auto session = m_.currentWebSocketManager();
    if (!session) return std::nullopt;
    Token token = 0;
    {
        std::lock_guard lock(mutex_);
        // A pending check refuses the ping before a token is taken, so lastToken_ only counts
        // pings that were actually sent.
        if (pending_ != 0) return std::nullopt;
        token = ++lastToken_;
        pending_ = token;
        pinged_ = session;
        // Cleared before the ping goes, so that a quick pong is never lost.
        session->setDidReceiveHealthCheckPingResponse(false);
    }
    // The ping is sent outside the lock. A pong that arrives in the meantime only sets the
    // session's flag, which is read later under the lock.
    session->sendHealthCheckPing();
    return token;
}

void HealthCheck::answered() {
    std::lock_guard lock(mutex_);
    if (pending_ != 0) answeredToken_ = pending_;
}

bool HealthCheck::wasAnswered(Token token) const {
    std::lock_guard lock(mutex_);
    if (token == 0 || token > lastToken_) return false;
    // answeredToken_ only ever holds a token that was pending, so an answer to a later ping also
    // counts for every earlier one.
    if (answeredToken_ >= token) return true;
    if (token != pending_) return false;
    const auto session = pinged_.lock();
    return session && session->didReceiveHealthCheckPingResponse();
}

bool HealthCheck::finish(Token token) {
    std::lock_guard lock(mutex_);
    if (token == 0 || token != pending_) return false;
    const auto session = pinged_.lock();
    // The pong flag is copied into answeredToken_ before pinged_ is reset, so wasAnswered still
    // reports this token correctly after the check ends.
    if (session && session->didReceiveHealthCheckPingResponse()) answeredToken_ = token;
    pending_ = 0;
    pinged_.reset();
    return true;
}

bool HealthCheck::isSendingHealthCheck() const {
    std::lock_guard lock(mutex_);
    return pending_ != 0;
}

std::optional<HealthCheck::Token> HealthCheck::pendingToken() const {
    std::lock_guard lock(mutex_);
    if (pending_ == 0) return std::nullopt;
    return pending_;
}

}  // namespace vesk::central
