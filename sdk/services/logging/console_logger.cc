/*
 * Prints level-prefixed developer lines either to a replaceable sink or to standard error. Each
 * print asks currentSink() for the sink at that moment, so setSink takes effect on the next line.
 */
#include "sdk/services/logging/console_logger.h"

#include <cstdio>
#include <memory>
#include <string>

#include "platform/base/guarded.h"

namespace vesk::services {
namespace {

platform::Guarded<std::shared_ptr<const VSKLogger::Sink>>& currentSink() {
    // Allocated once and never freed, so lines printed during static destruction still find the
    // holder.
    static auto* sink = new platform::Guarded<std::shared_ptr<const VSKLogger::Sink>>();
    return *sink;
}

void print(std::string_view prefix, std::string_view message) {
    std::string line;
    line.reserve(prefix.size() + message.size());
    line.append(prefix).append(message);
    // With a sink, the line goes out without a trailing newline; only the standard-error path
    // appends one.
    if (const auto sink = currentSink().get()) {
        (*sink)(line);
        return;
    }
    line.push_back('\n');
    // One fwrite call writes the prefix, the message and the newline together.
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

void VSKLogger::debug(std::string_view message) { print("DEBUG: = ", message); }
void VSKLogger::warn(std::string_view message) { print("WARN: = ", message); }
void VSKLogger::fatal(std::string_view message) { print("FATAL: = ", message); }
void VSKLogger::info(std::string_view) {}
void VSKLogger::error(std::string_view) {}
void VSKLogger::infoPacket(std::string_view) {}

void consoleLine(std::string_view line) { print("", line); }

void VSKLogger::setSink(Sink sink) {
    // An empty function is stored as null, which makes print fall back to standard error.
    currentSink().set(sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr);
}

}  // namespace vesk::services
