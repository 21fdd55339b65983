// VSKLogger: console lines for developers, outside the SDK log store.
#pragma once

#include <functional>
#include <string_view>

namespace vesk::services {

// Console logging for developers. debug, warn and fatal print one line each to the system log
// ("DEBUG: = <message>", "WARN: = ...", "FATAL: = ..."); info, error and infoPacket print nothing.
// Nothing written here reaches the SDK log store.
class VSKLogger {
public:
    using Sink = std::function<void(std::string_view line)>;

    VSKLogger() = delete;

    static void debug(std::string_view message);
    static void warn(std::string_view message);
    static void fatal(std::string_view message);
    static void info(std::string_view message);
    static void error(std::string_view message);
    static void infoPacket(std::string_view message);

    // Where the lines go: standard error by default. Tests capture them; an empty sink goes back to
    // standard error.
    static void setSink(Sink sink);
};

// One plain line on the system console, through the same sink as VSKLogger's lines and without a
// level prefix. Not an SDK log entry.
void consoleLine(std::string_view line);

}  // namespace vesk::services
