// Connection: a stream connection with gathered writes.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>

namespace vesk::utils::epterm {

// One buffer of a gathered write.
struct Chunk {
    const void* data;
    size_t size;
};

struct WriteResult {
    size_t written = 0;
    std::optional<std::string> error;
};

// A stream connection to a peer.
class Connection {
public:
    virtual ~Connection() = default;
    // Writes the chunks, in order, with one gathered write.
    virtual WriteResult writeGathered(std::span<const Chunk> chunks) = 0;
    virtual std::optional<std::string> close() = 0;
};

// A connected stream socket, owned by this object.
class SocketConnection : public Connection {
public:
    explicit SocketConnection(int fd) : fd_(fd) {}
    ~SocketConnection() override;
    SocketConnection(const SocketConnection&) = delete;
    SocketConnection& operator=(const SocketConnection&) = delete;

    WriteResult writeGathered(std::span<const Chunk> chunks) override;
    std::optional<std::string> close() override;
    bool isOpen() const { return fd_ >= 0; }

private:
    int fd_;
};

}  // namespace vesk::utils::epterm
