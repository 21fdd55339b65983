/*
 * Writes gathered buffers to an owned socket descriptor with one sendmsg call, and closes it
 * either explicitly or on destruction. Both methods report a descriptor already closed as "use of
 * closed connection".
 */
#include "utils/epterm/connection.h"

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace vesk::utils::epterm {

SocketConnection::~SocketConnection() {
    if (fd_ >= 0) ::close(fd_);
}

WriteResult SocketConnection::writeGathered(std::span<const Chunk> chunks) {
    if (fd_ < 0) return {0, std::string("use of closed connection")};
    std::vector<iovec> vectors;
    vectors.reserve(chunks.size());
    // iovec takes a non-const pointer, but sendmsg only reads the buffers.
    for (const auto& chunk : chunks) vectors.push_back({const_cast<void*>(chunk.data), chunk.size});
    msghdr message{};
    message.msg_iov = vectors.data();
    message.msg_iovlen = vectors.size();
    ssize_t n = 0;
    do {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of SIGPIPE;
        // interrupted calls are retried, and a partial count is returned as it is.
        n = ::sendmsg(fd_, &message, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return {0, std::string(std::strerror(errno))};
    return {static_cast<size_t>(n), std::nullopt};
}

std::optional<std::string> SocketConnection::close() {
    if (fd_ < 0) return std::string("use of closed connection");
    const int fd = fd_;
    // The descriptor is marked closed before ::close, so a failed close is not attempted again by
    // the destructor.
    fd_ = -1;
    if (::close(fd) != 0) return std::string(std::strerror(errno));
    return std::nullopt;
}

}  // namespace vesk::utils::epterm
