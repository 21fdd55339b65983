// consoleLine: one line on the system console; consoleCharacter: a byte shown as a character.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vesk::cloud {

// One line on the system console, through the same sink as the console logger's lines
// (services::consoleLine). Not an SDK log entry.
void consoleLine(std::string_view line);

// A byte as one character of a console line: the byte itself when it is printable ASCII (0x20 to
// 0x7E), else its escape "\xHH" (upper-case hex), so that a control byte or a byte that is not
// UTF-8 on its own cannot garble or cut the line.
std::string consoleCharacter(std::uint8_t byte);

}  // namespace vesk::cloud
