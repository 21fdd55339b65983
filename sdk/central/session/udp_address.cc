/*
 * Splits a "host:port" text at its one colon and reads the port the way a string-to-integer reader
 * does, clamping the result to 32 bits. integerValue does the reading. parseUdpAddress keeps the
 * low 16 bits of that value as the port.
 */
#include "sdk/central/session/udp_address.h"

#include <cctype>
#include <cstdint>
#include <limits>

namespace vesk::central {

namespace {

// The integer value of a text as the platform's string reader gives it.
std::int32_t integerValue(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])) != 0) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::int64_t value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) != 0; ++i) {
        value = value * 10 + (text[i] - '0');
        // Stopping just past the 32-bit limit keeps the 64-bit sum from overflowing. Longer digit
        // runs, such as "99999999999", then saturate to 2147483647.
        if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) break;
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<std::int32_t>::max()) {
        return std::numeric_limits<std::int32_t>::max();
    }
    if (value < std::numeric_limits<std::int32_t>::min()) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(value);
}

}  // namespace

std::optional<UdpAddress> parseUdpAddress(std::string_view address) {
    const std::size_t colon = address.find(':');
    // No colon, or a second one (as in "::1:80"), gives nothing.
    if (colon == std::string_view::npos || address.find(':', colon + 1) != std::string_view::npos) {
        return std::nullopt;
    }
    UdpAddress out;
    out.host = std::string(address.substr(0, colon));
    // Wraps to 16 bits: "65537" gives 1, and "-1" gives 65535.
    out.port = static_cast<std::uint16_t>(
        static_cast<std::uint32_t>(integerValue(address.substr(colon + 1))) & 0xFFFFu);
    return out;
}

}  // namespace vesk::central
