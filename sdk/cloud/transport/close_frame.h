// The close codes the transport takes from a server, and the close frames it writes itself.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::cloud {

// Whether a server may close with `code`: 1000 to 1003, 1007 to 1011, or 3000 to 4999. Any other
// code in a close frame is a protocol error.
constexpr bool isAcceptedCloseCode(std::uint16_t code) {
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1011) ||
           (code >= 3000 && code <= 4999);
}

// The reason the transport closes with when a server's close frame carries a code it may not send.
std::string refusedCloseCodeReason(std::uint16_t code);

// A client's close frame: FIN and the close opcode, then the code (16 bits, big-endian) and the
// reason (cut at a character boundary to the 123 bytes a close frame has room for), masked with a
// key from the secure random generator. Empty when the generator fails.
std::vector<std::uint8_t> maskedCloseFrame(std::uint16_t code, std::string_view reason);

}  // namespace vesk::cloud
