// LocalSocket: the management socket that serves registered values as JSON.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "utils/statsock/registry.h"

namespace vesk::utils::statsock {

using LogFn = std::function<void(const std::string&)>;

// The socket's file name in the directory: ".statsock.<pid>.<protocol version 0>".
std::string socketPath(const std::string& directory, int64_t pid);

struct LocalSocketOptions {
    // A request larger than this is treated as malformed and its connection closed.
    size_t maxRequestBytes = 1 << 20;
};

// A Unix-domain stream socket that answers JSON arrays of names with a JSON object of the
// registered values (members in byte order, unknown names left out, each followed by a
// newline). Bytes of a name that are not UTF-8 are read as U+FFFD; a value function that throws
// is logged and its name left out. One thread accepts; each connection has its own thread.
class LocalSocket {
public:
    // Replaces any file at the path, listens there with mode 0600 and starts accepting. On
    // failure logs "statsock: unable to open local socket: ..." and returns null.
    static std::unique_ptr<LocalSocket> open(const std::string& path, Registry& registry, LogFn log,
                                             LocalSocketOptions options = {});
    // Stops accepting, closes every connection and removes the socket file.
    ~LocalSocket();
    LocalSocket(const LocalSocket&) = delete;
    LocalSocket& operator=(const LocalSocket&) = delete;

    const std::string& path() const { return path_; }
    // Removes the socket file when it is still the one this socket created.
    void removeFile();

private:
    struct Connection {
        int fd = -1;
        bool done = false;
        std::thread worker;
    };

    LocalSocket(std::string path, int fd, dev_t device, ino_t inode, Registry& registry, LogFn log,
                LocalSocketOptions options);
    void acceptLoop();
    void serve(Connection* connection);
    std::optional<nlohmann::json> callValueFunction(const std::string& name, const ValueFn& fn);
    void closeConnection(Connection* connection);
    void reapFinished();
    bool waitBeforeRetry(int attempt);

    std::string path_;
    int listenFd_;
    dev_t device_;
    ino_t inode_;
    Registry& registry_;
    LogFn log_;
    LocalSocketOptions options_;

    std::mutex mutex_;
    std::condition_variable stopSignal_;
    bool stopping_ = false;
    std::list<Connection> connections_;
    std::thread acceptor_;
};

}  // namespace vesk::utils::statsock
