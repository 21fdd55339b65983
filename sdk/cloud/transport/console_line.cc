/*
 * Sends console lines to the logger's console sink and turns single bytes into printable text for
 * them.
 */
#include "sdk/cloud/transport/console_line.h"

#include "platform/text/hex.h"
#include "sdk/services/logging/console_logger.h"

namespace vesk::cloud {

void consoleLine(std::string_view line) { services::consoleLine(line); }

std::string consoleCharacter(std::uint8_t byte) {
    if (byte >= 0x20 && byte <= 0x7E) return std::string(1, static_cast<char>(byte));
    std::string escape = "\\x";
    // The hex is padded to two digits, so byte 0x0A becomes "\x0A".
    platform::appendHex(escape, byte, 2, platform::HexCase::Upper);
    return escape;
}

}  // namespace vesk::cloud
