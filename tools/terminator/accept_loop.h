// AcceptLoop: the one accept loop of every listener of the stand-in cloud.
#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/result.h"

namespace vesk::terminator {

// Listens on one address and hands every accepted connection, on a strand of its own, to the
// owner. An accept that fails (no file descriptor left, a connection reset before it was taken)
// never ends the listening: it is tried again after a pause that doubles while the failures go on.
// At most `maxConnections` connections live at once; one accepted beyond them is closed at once.
// Runs on the I/O context's thread; listen() and close() are called there or before it runs.
class AcceptLoop {
public:
    struct Settings {
        // Connections served at once; each holds buffers of its own.
        std::size_t maxConnections = 128;
        // The pause before the first retry of a failed accept, doubled for each further failure in
        // a row up to the longest.
        std::chrono::milliseconds firstRetry{50};
        std::chrono::milliseconds longestRetry{1000};
    };

    // Held by a connection while it lives: the connection counts against `maxConnections` until
    // the last copy is dropped.
    using Slot = std::shared_ptr<const void>;
    using Admit = std::function<void(boost::asio::ip::tcp::socket, Slot)>;

    // `name` tells the listener apart in messages.
    AcceptLoop(boost::asio::io_context& io, std::string name, Settings settings);
    ~AcceptLoop();
    AcceptLoop(const AcceptLoop&) = delete;
    AcceptLoop& operator=(const AcceptLoop&) = delete;

    // Binds, listens and starts accepting; the port (given, or picked when 0).
    platform::Result<std::uint16_t> listen(const std::string& address, std::uint16_t port,
                                           Admit admit);
    // Stops accepting; a retry that waits is cancelled.
    void close();

    // Accepts that failed so far.
    std::size_t failures() const { return failures_.load(); }
    // Connections closed at once because `maxConnections` were live.
    std::size_t turnedAway() const { return turnedAway_.load(); }
    // For tests: the next `count` accepts fail as if the process had no descriptor left, while the
    // connections that wait stay queued on the listening socket.
    void failNextAccepts(std::size_t count) { injectedFailures_ += count; }

private:
    void accept();
    void onAccept(const boost::system::error_code& ec, boost::asio::ip::tcp::socket socket);
    void retry(const boost::system::error_code& error);

    boost::asio::io_context& io_;
    const std::string name_;
    const Settings settings_;
    std::optional<boost::asio::ip::tcp::acceptor> acceptor_;
    std::optional<boost::asio::steady_timer> retryTimer_;
    Admit admit_;
    bool closed_ = false;
    std::chrono::milliseconds pause_;
    std::shared_ptr<std::atomic<std::size_t>> live_ = std::make_shared<std::atomic<std::size_t>>(0);
    std::atomic<std::size_t> failures_{0};
    std::atomic<std::size_t> turnedAway_{0};
    std::atomic<std::size_t> injectedFailures_{0};
};

}  // namespace vesk::terminator
