/*
 * Builds SDK log entries and passes those that clear the level filter to
 * VeskSDKLogger::appendLogs, tagged with the caller's class name. Each log*Message method first
 * checks for a nil caller and the global level, then builds the entry with logEventLevel.
 * logEventLevel stamps the entry through getDate. Timestamps come from a clock that tests can
 * install through an atomic pointer; with none installed, a process-wide system clock is used.
 */
#include "sdk/services/logging/log_event.h"

#include <atomic>

#include "platform/text/bounded_text.h"
#include "platform/text/utf8.h"
#include "sdk/services/helpers/date_formatter.h"
#include "sdk/services/logging/sdk_logger.h"

namespace vesk::services {
namespace {

const platform::Clock& hostClock() {
    static const platform::SystemClock clock;
    return clock;
}

// Null means hostClock(). It is atomic so that setClock and getDate can run on different threads
// without a lock.
std::atomic<const platform::Clock*> entryClock{nullptr};

void keep(std::string_view level, VeskLogEvent::Message message, const LogCaller& caller) {
    VeskSDKLogger::appendLogs(VeskLogEvent::logEventLevel(level, caller.tag(), message));
}

std::int32_t level() { return VeskSDKLogger::getLoggingLevel(); }

}  // namespace

void VeskLogEvent::logVerboseMessage(Message message, const LogCaller& caller) {
    // Only a level of exactly 1 keeps verbose entries; at level 2, debug entries are still kept
    // but these are dropped.
    if (caller.isNil() || level() != 1) return;
    keep("INFO", message, caller);
}

void VeskLogEvent::logDebugMessage(Message message, const LogCaller& caller) {
    if (caller.isNil() || level() > 2) return;
    keep("DEBUG", message, caller);
}

void VeskLogEvent::logStatsMessage(Message message, const LogCaller& caller) {
    if (caller.isNil() || level() > 2) return;
    keep("STATS", message, caller);
}

void VeskLogEvent::logWarnMessage(Message message, const LogCaller& caller) {
    if (caller.isNil() || level() > 3) return;
    keep("WARN", message, caller);
}

void VeskLogEvent::logErrorMessage(Message message, const LogCaller& caller) {
    if (caller.isNil() || level() > 4) return;
    keep("ERROR", message, caller);
}

// Alarms and comments skip the level check, so they are stored even at level 5, which
// setLoggingLevel(0) sets.
void VeskLogEvent::logAlarmMessage(Message message, const LogCaller& caller, bool isClear) {
    if (caller.isNil()) return;
    keep(isClear ? "ALARM CLEAR" : "ALARM", message, caller);
}

void VeskLogEvent::logCommentMessage(Message message, const LogCaller& caller) {
    if (caller.isNil()) return;
    keep("COMMENT", message, caller);
}

nlohmann::json VeskLogEvent::logEventLevel(std::string_view level, std::string_view tag,
                                           Message message) {
    nlohmann::json entry = nlohmann::json::object();
    entry["timestamp"] = getDate();
    entry["level"] = level;
    entry["tag"] = tag;
    // Messages may carry bytes from outside (peripheral names, replies); the store and the upload
    // need text, so a malformed byte becomes U+FFFD. The store is persisted and uploaded: an entry
    // keeps a bounded prefix of a longer message.
    if (message) {
        // The message is cut to kMaxMessageBytes before it is repaired, so the limit applies to
        // the raw bytes.
        entry["msg"] = platform::toValidUtf8(platform::boundedText(*message, kMaxMessageBytes));
    }
    return entry;
}

std::string VeskLogEvent::getDate() {
    const platform::Clock* clock = entryClock.load();
    // The pointer is loaded once, so a concurrent setClock cannot change the clock between the
    // null test and its use.
    return formatIsoUtc((clock != nullptr ? *clock : hostClock()).now(), "+0000");
}

void VeskLogEvent::setClock(const platform::Clock* clock) { entryClock.store(clock); }

}  // namespace vesk::services
