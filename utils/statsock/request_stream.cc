/*
 * Refills a fixed buffer from the socket on demand and ends input with a reason once a request,
 * counted from beginRequest's mark, reaches the cap.
 */
#include "utils/statsock/request_stream.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vesk::utils::statsock {

void RequestStream::beginRequest() { requestStart_ = position(); }

RequestStream::int_type RequestStream::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    const uint64_t used = position() - requestStart_;
    if (used >= max_) {
        endReason_ = "request larger than " + std::to_string(max_) + " bytes";
        return traits_type::eof();
    }
    // With a cap of 5000 and 4096 bytes used, at most 904 are read.
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer_.size(), max_ - used));
    ssize_t got = 0;
    do {
        got = ::recv(fd_, buffer_.data(), want, 0);
    } while (got < 0 && errno == EINTR);
    // Taken before setg, while gptr still ends the old buffer, so it equals all bytes consumed.
    bufferStart_ = position();
    if (got <= 0) {
        if (got < 0) endReason_ = std::strerror(errno);
        setg(buffer_.data(), buffer_.data(), buffer_.data());
        return traits_type::eof();
    }
    setg(buffer_.data(), buffer_.data(), buffer_.data() + got);
    return traits_type::to_int_type(*gptr());
}

}  // namespace vesk::utils::statsock
