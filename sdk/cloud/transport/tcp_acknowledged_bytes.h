// tcpAcknowledgedBytes: how much of what was sent on a TCP socket the peer has acknowledged.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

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

// What the peer has acknowledged on the socket of a connection that `owner` holds, for as long as
// the owner lives: `descriptorOf(owner)` gives the socket (-1 when there is none). Nothing once the
// owner is gone. For WriteStallWatch, called where the socket is opened and closed.
template <class Owner, class DescriptorOf>
std::function<std::optional<std::uint64_t>()> acknowledgedBytesOf(std::weak_ptr<Owner> owner,
                                                                  DescriptorOf descriptorOf) {
    return [owner = std::move(owner),
            descriptorOf = std::move(descriptorOf)]() -> std::optional<std::uint64_t> {
        const std::shared_ptr<Owner> self = owner.lock();
        if (!self) return std::nullopt;
        return tcpAcknowledgedBytes(descriptorOf(*self));
    };
}

}  // namespace vesk::cloud
