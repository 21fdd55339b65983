#include "sdk/cloud/transport/tcp_acknowledged_bytes.h"

// The kernel's own tcp_info: the C library's copy of it stops before the byte counts.
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>

namespace vesk::cloud {

std::optional<std::uint64_t> tcpAcknowledgedBytes(int descriptor) {
    if (descriptor < 0) return std::nullopt;
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(descriptor, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) {
        return std::nullopt;
    }
    // An older kernel fills less of the structure than this one declares.
    if (length < offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked) {
        return std::nullopt;
    }
    return info.tcpi_bytes_acked;
}

}  // namespace vesk::cloud
