// LoopbackListener: a one-thread TCP server on 127.0.0.1 (on a free port) that hands each accepted
// connection to a handler, one connection at a time, until it is destroyed.
#pragma once

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <functional>
#include <thread>
#include <utility>

namespace vesk::testing {

class LoopbackListener {
public:
    using Serve = std::function<void(boost::asio::ip::tcp::socket&)>;

    explicit LoopbackListener(Serve serve)
        : acceptor_(context_, {boost::asio::ip::make_address("127.0.0.1"), 0}),
          serve_(std::move(serve)) {
        thread_ = std::thread([this] { run(); });
    }
    // Wakes the accept with a connection of its own and waits for the handler in progress.
    ~LoopbackListener() {
        stopping_ = true;
        boost::system::error_code ignored;
        boost::asio::ip::tcp::socket poke(context_);
        poke.connect(acceptor_.local_endpoint(), ignored);
        thread_.join();
    }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    unsigned short port() const { return acceptor_.local_endpoint().port(); }

private:
    void run() {
        while (!stopping_) {
            boost::asio::ip::tcp::socket socket(context_);
            boost::system::error_code error;
            acceptor_.accept(socket, error);
            if (error || stopping_) return;
            serve_(socket);
        }
    }

    boost::asio::io_context context_;
    boost::asio::ip::tcp::acceptor acceptor_;
    Serve serve_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace vesk::testing
