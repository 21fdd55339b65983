// The cloud session's typed REST queries: the handle-to-type table, the two query forms and the
// failure of queries whose replies cannot come (handle taken again, or past the time-out).
#include <algorithm>
#include <cstdio>
#include <string>

#include "sdk/cloud/session/vesk_web_socket_manager.h"
#include "sdk/services/logging/console_logger.h"
#include "sdk/services/logging/log_event.h"

namespace vesk::cloud {

namespace {

// The longest time-out a setter may ask for: a day (a longer one would overflow the timer's count).
constexpr double kLongestRestReplyTimeoutSeconds = 86400.0;

}  // namespace

void VeskWebSocketManager::sendRESTQueryAndType(std::string_view path, std::string type) {
    EpSend message = EpSend::text(EpSender::RESTPayload, path);
    message.restHandle = enterRestQuery(std::move(type));
    forward(message);
}

void VeskWebSocketManager::sendFullRESTQueryAndType(const nlohmann::json& query, std::string type) {
    EpSend message{EpSender::FullRESTPayload};
    message.document = &query;
    message.restHandle = enterRestQuery(std::move(type));
    forward(message);
}

void VeskWebSocketManager::setRestReplyTimeout(double seconds) {
    if (!(seconds > 0.0)) return;  // also NaN: no query may wait without a time-out
    restReplyTimeout_.store(std::min(seconds, kLongestRestReplyTimeoutSeconds));
}

std::uint8_t VeskWebSocketManager::enterRestQuery(std::string type) {
    const RestHandleTable::Entry entry = restTable_.enter(std::move(type), monotonic());
    if (entry.displaced) failDisplacedRestQuery(*entry.displaced, entry.handle);
    // Entered before the timer is looked at: an expiry running now either sees this query or
    // leaves no timer behind, and then one is armed here.
    std::lock_guard lock(restExpiryMutex_);
    if (!restExpiry_) armRestExpiryLocked(restReplyTimeout_.load());
    return entry.handle;
}

void VeskWebSocketManager::armRestExpiryLocked(double delay) {
    restExpiry_ = runtime_.makeOneShotTimer(main_, delay, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->expireRestQueries();
    });
}

void VeskWebSocketManager::expireRestQueries() {
    const double timeout = restReplyTimeout_.load();
    std::vector<RestHandleTable::Expired> expired;
    {
        std::lock_guard lock(restExpiryMutex_);
        const double now = monotonic();
        expired = restTable_.expire(now, timeout);
        restExpiry_.reset();
        if (const auto oldest = restTable_.oldestSentAt()) {
            armRestExpiryLocked(std::max(0.0, *oldest + timeout - now));
        }
    }
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", timeout);
    // Told here, on the main queue, in the same task that freed the handles: a new connection's
    // start, which runs on this queue too, comes wholly before or after.
    for (const auto& query : expired) {
        tellRestQueryFailed(query.type, "REST query \"" + query.type + "\" failed: no reply came " +
                                            "within " + seconds + " s (handle " +
                                            std::to_string(query.handle) + ")");
    }
}

void VeskWebSocketManager::failDisplacedRestQuery(const std::string& type, std::uint8_t handle) {
    const std::string text = "REST query \"" + type + "\" failed: its handle " +
                             std::to_string(handle) +
                             " was taken by a newer query before its reply came";
    // Delegates hear of it on the main queue, as of every other failure.
    main_->post([weak = weak_from_this(), text, type] {
        if (auto self = weak.lock()) self->tellRestQueryFailed(type, text);
    });
}

// Main queue. The failure text goes to the log and the message delegate; the query's type follows,
// so that whoever awaits its reply stops awaiting it.
void VeskWebSocketManager::tellRestQueryFailed(const std::string& type, const std::string& text) {
    services::VSKLogger::error(text);
    services::VeskLogEvent::logErrorMessage(text, this);
    const auto delegate = delegate_.get().lock();
    if (!delegate) return;
    if (delegate->implements(VeskWebSocketManagerDelegate::Op::DidFailWithMessage)) {
        delegate->webSocketDidFailWithMessage(*this, text);
    }
    if (delegate->implements(VeskWebSocketManagerDelegate::Op::DidFailRestQuery)) {
        delegate->webSocketDidFailRestQueryOfType(*this, type);
    }
}

}  // namespace vesk::cloud
