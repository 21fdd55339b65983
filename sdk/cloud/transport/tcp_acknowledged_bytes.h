// tcpAcknowledgedBytes: how much of what was sent on a TCP socket the peer has acknowledged.
#pragma once

#include <cstdint>
#include <optional>

namespace vesk::cloud {

// The bytes sent on the TCP socket `descriptor` that the peer has acknowledged so far (Linux's
// TCP_INFO, tcpi_bytes_acked). The count grows as the peer's stack takes what was sent, and only
// then: a peer whose receive window stays closed acknowledges nothing, however long our own write
// to the socket has been blocked. A Linux peer reopens a window its unread bytes closed once it
// has read them out, so the count moves in steps of up to its receive buffer.
//
// Nothing when the count cannot be read: no socket (-1, closed), not TCP, or a kernel whose
// TCP_INFO does not carry it.
std::optional<std::uint64_t> tcpAcknowledgedBytes(int descriptor);

}  // namespace vesk::cloud
