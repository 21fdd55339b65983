/*
 * Decides which sensing log entries are kept and writes them: an installed test observer overrides
 * the SDK logging level, and each written entry goes to that observer first and then to the SDK
 * log event of its level.
 */
#include "sdk/sensing/sensing_log.h"

#include <cstdarg>
#include <cstdio>
#include <memory>

#include "platform/base/guarded.h"
#include "sdk/services/logging/log_event.h"
#include "sdk/services/logging/sdk_logger.h"

namespace vesk::sensing::log {
namespace {

platform::Guarded<std::shared_ptr<const Observer>>& observerSlot() {
    static platform::Guarded<std::shared_ptr<const Observer>> observer;
    return observer;
}

// Returned by value, so the caller keeps the observer alive while calling it even if setObserver
// replaces it meanwhile.
std::shared_ptr<const Observer> currentObserver() { return observerSlot().get(); }

}  // namespace

bool enabled(Level level) {
    // An observer keeps every level, so tests see entries that the logging level would drop.
    if (currentObserver()) return true;
    // Lower numbers keep more. At 3, Verbose and Debug are dropped and Warn and Error are kept;
    // alarms are kept at every level.
    std::int32_t current = services::VeskSDKLogger::getLoggingLevel();
    switch (level) {
        case Level::Verbose:
            return current == 1;
        case Level::Debug:
            return current <= 2;
        case Level::Warn:
            return current <= 3;
        case Level::Error:
            return current <= 4;
        case Level::Alarm:
        case Level::AlarmClear:
            return true;
    }
    return true;
}

void write(Level level, std::string_view tag, std::string_view message) {
    if (auto observer = currentObserver()) (*observer)(level, tag, message);
    auto caller = services::LogCaller::named(std::string(tag));
    switch (level) {
        case Level::Verbose:
            services::VeskLogEvent::logVerboseMessage(message, caller);
            break;
        case Level::Debug:
            services::VeskLogEvent::logDebugMessage(message, caller);
            break;
        case Level::Warn:
            services::VeskLogEvent::logWarnMessage(message, caller);
            break;
        case Level::Error:
            services::VeskLogEvent::logErrorMessage(message, caller);
            break;
        case Level::Alarm:
            services::VeskLogEvent::logAlarmMessage(message, caller, false);
            break;
        case Level::AlarmClear:
            services::VeskLogEvent::logAlarmMessage(message, caller, true);
            break;
    }
}

void setObserver(Observer observer) {
    // An empty function is stored as null, so enabled() falls back to the logging level again.
    observerSlot().set(observer ? std::make_shared<const Observer>(std::move(observer)) : nullptr);
}

std::string format(const char* pattern, ...) {
    va_list args;
    va_start(args, pattern);
    va_list copy;
    va_copy(copy, args);
    // The measuring pass consumes its list, hence the copy. Example: "%d" with 42 measures 2, is
    // written into 3 bytes to leave room for the terminator, then is trimmed to 2. A length of
    // zero or an error leaves the text empty.
    int length = std::vsnprintf(nullptr, 0, pattern, copy);
    va_end(copy);
    std::string text;
    if (length > 0) {
        text.resize(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(text.data(), text.size(), pattern, args);
        text.resize(static_cast<std::size_t>(length));
    }
    va_end(args);
    return text;
}

}  // namespace vesk::sensing::log
