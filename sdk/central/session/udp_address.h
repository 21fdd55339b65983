// The address of a UDP setup answer: "host:port".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::central {

struct UdpAddress {
    std::string host;
    std::uint16_t port = 0;
};

// Splits `address` at ":"; exactly two parts give the host and the port. The port is the integer
// value of its text (leading blanks, a sign and digits; 0 when there are none; saturated at the
// 32-bit range) taken as its low 16 bits. Nothing for another number of parts.
std::optional<UdpAddress> parseUdpAddress(std::string_view address);

}  // namespace vesk::central
