// RequestStream: a socket read as a character stream, with a cap per request.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <streambuf>
#include <string>

namespace vesk::utils::statsock {

// Reads a socket as a character stream for the JSON parser and caps how many bytes one
// request may take. End of stream, a read error and an oversized request all look like the
// end of input to the parser; endReason() tells them apart.
class RequestStream : public std::streambuf {
public:
    RequestStream(int fd, size_t maxRequestBytes) : fd_(fd), max_(maxRequestBytes) {}

    // Starts counting the bytes of the next request.
    void beginRequest();
    // Why the stream stopped giving characters; empty at a plain end of stream.
    const std::string& endReason() const { return endReason_; }

protected:
    int_type underflow() override;

private:
    uint64_t position() const { return bufferStart_ + static_cast<uint64_t>(gptr() - eback()); }

    int fd_;
    size_t max_;
    uint64_t bufferStart_ = 0;  // stream offset of the buffer's first byte
    uint64_t requestStart_ = 0;
    std::string endReason_;
    std::array<char, 4096> buffer_{};
};

}  // namespace vesk::utils::statsock
