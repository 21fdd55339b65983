// VeskLogEvent: the leveled logging front of every manager.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/runtime/clock.h"
#include "sdk/services/logging/log_caller.h"

namespace vesk::services {

// The leveled logging front through which every manager writes SDK log entries. An entry that
// passes the global level (VeskSDKLogger::getLoggingLevel) becomes {"timestamp", "level", "tag",
// "msg"} and goes to the SDK log store. An entry from a nil caller is dropped at every level.
//
//   operation            level name                    kept when the level is
//   logVerboseMessage    "INFO"                        1
//   logDebugMessage      "DEBUG"                       <= 2
//   logStatsMessage      "STATS"                       <= 2
//   logWarnMessage       "WARN"                        <= 3
//   logErrorMessage      "ERROR"                       <= 4
//   logAlarmMessage      "ALARM" / "ALARM CLEAR"       always
//   logCommentMessage    "COMMENT"                     always
//
// A missing message (nullopt) leaves "msg" out of the entry; a message longer than
// kMaxMessageBytes is kept as its bounded prefix (platform::boundedText).
class VeskLogEvent {
public:
    using Message = std::optional<std::string_view>;

    // The longest message an entry keeps whole.
    static constexpr std::size_t kMaxMessageBytes = 8 * 1024;

    VeskLogEvent() = delete;

    static void logVerboseMessage(Message message, const LogCaller& caller);
    static void logDebugMessage(Message message, const LogCaller& caller);
    static void logStatsMessage(Message message, const LogCaller& caller);
    static void logWarnMessage(Message message, const LogCaller& caller);
    static void logErrorMessage(Message message, const LogCaller& caller);
    static void logAlarmMessage(Message message, const LogCaller& caller, bool isClear);
    static void logCommentMessage(Message message, const LogCaller& caller);

    // A new entry with the current time.
    static nlohmann::json logEventLevel(std::string_view level, std::string_view tag,
                                        Message message);
    // The current time as "yyyy-MM-ddTHH:mm:ss.SSS+0000", always in UTC.
    static std::string getDate();

    // The clock that timestamps entries: the host's by default; tests set a virtual one. Passing
    // nullptr goes back to the host's clock. The clock must outlive its use here.
    static void setClock(const platform::Clock* clock);
};

}  // namespace vesk::services
