// HealthCheck: the link's health-check pings, one at a time, each with a token of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace vesk::cloud {
class VeskWebSocketManager;
}

namespace vesk::central {

class CentralManager;

// Every health-check ping goes through sendPing(), whoever asks for it (the silence tests, the
// background-time monitor): while one check is pending no other ping is sent and no other wait
// starts, so a later wait can never clear the answer an earlier ping received. Each ping gets a
// token; the wait that follows it asks wasAnswered(token) for its verdict and ends the check with
// finish(token). A wait holding an older token (one that was ended already) changes nothing.
// Thread-safe.
class HealthCheck {
public:
    using Token = std::uint64_t;

    explicit HealthCheck(CentralManager& manager) : m_(manager) {}

    // Sends a ping through the current session and returns its token; nothing (and no ping) while
    // a check is pending or when there is no session.
    std::optional<Token> sendPing();
    // A valid location response answers the pending ping as its pong does.
    void answered();
    // Whether the ping of `token` was answered: by its pong, or by a valid response after it.
    bool wasAnswered(Token token) const;
    // Ends the check of `token`, so that the next ping may go. Returns false, changing nothing,
    // when `token` is not the pending check.
    bool finish(Token token);
    // A ping is pending (isSendingHealthCheck).
    bool isSendingHealthCheck() const;
    // The pending check's token, if any.
    std::optional<Token> pendingToken() const;

private:
    CentralManager& m_;
    mutable std::mutex mutex_;
    Token lastToken_ = 0;
    Token pending_ = 0;  // 0: none
    Token answeredToken_ = 0;
    std::weak_ptr<cloud::VeskWebSocketManager> pinged_;
};

}  // namespace vesk::central
