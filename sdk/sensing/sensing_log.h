// Log entries of the sensing managers, built only when their level is kept.
#pragma once

#include <functional>
#include <string>
#include <string_view>

// The one door through which the sensing managers write SDK log entries. Messages are built only
// when their level would keep them, since the scanner logs per received packet.
namespace vesk::sensing::log {

enum class Level { Verbose, Debug, Warn, Error, Alarm, AlarmClear };

// Whether an entry of `level` would be kept now.
bool enabled(Level level);
// Writes one entry with `tag` (the calling class's name) as its tag.
void write(Level level, std::string_view tag, std::string_view message);

// Sees every entry that write() gets, whatever the level; for tests. Empty to remove.
using Observer = std::function<void(Level level, std::string_view tag, std::string_view message)>;
void setObserver(Observer observer);

// printf-style formatting into a std::string.
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));

}  // namespace vesk::sensing::log
