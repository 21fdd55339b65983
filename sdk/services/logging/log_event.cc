#include "sdk/services/logging/log_event.h"

#include <atomic>

#include "sdk/services/helpers/date_formatter.h"
#include "sdk/services/logging/sdk_logger.h"

namespace vesk::services {
namespace {

const platform::Clock& hostClock() {
    static const platform::SystemClock clock;
    return clock;
}

std::atomic<const platform::Clock*> entryClock{nullptr};

void keep(std::string_view level, VeskLogEvent::Message message, const LogCaller& caller) {
    VeskSDKLogger::appendLogs(VeskLogEvent::logEventLevel(level, caller.tag(), message));
}

std::int32_t level() { return VeskSDKLogger::getLoggingLevel(); }

// Length of the well-formed UTF-8 sequence at the start of `text`, or 0 when there is none.
std::size_t sequenceLength(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    if (byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    }
    return length;
}

// Messages may carry bytes from outside (peripheral names, replies); the store and the upload need
// text, so a malformed byte becomes U+FFFD.
std::string wellFormed(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    while (!text.empty()) {
        const std::size_t length = sequenceLength(text);
        if (length == 0) {
            result += "\xEF\xBF\xBD";
            text.remove_prefix(1);
        } else {
            result.append(text.substr(0, length));
            text.remove_prefix(length);
        }
    }
    return result;
}

}  // namespace

void VeskLogEvent::logVerboseMessage(Message message, const LogCaller& caller) {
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
    if (message) entry["msg"] = wellFormed(*message);
    return entry;
}

std::string VeskLogEvent::getDate() {
    const platform::Clock* clock = entryClock.load();
    return formatIsoUtc((clock != nullptr ? *clock : hostClock()).now(), "+0000");
}

void VeskLogEvent::setClock(const platform::Clock* clock) { entryClock.store(clock); }

}  // namespace vesk::services
