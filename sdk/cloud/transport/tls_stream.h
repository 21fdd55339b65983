// TlsStream: the TLS layer under the transport's WebSocket.
#pragma once

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <chrono>
#include <memory>

namespace vesk::cloud {

// The TLS layer under the transport's WebSocket. It differs from its base only in how the WebSocket
// layer tears it down, once a close frame has gone either way:
// - The TLS shutdown waits for the peer's TLS close, which a peer that has gone quiet never sends:
//   it is given the teardown time-out, past which the connection is cut.
// - When the WebSocket closes the connection itself (a protocol error, an oversized message), the
//   peer's answering close frame may still arrive after our TLS close, which makes the TLS shutdown
//   fail. A failed shutdown (one cut at its time-out too) is reported as the end of the stream, so
//   the WebSocket reports why it closed and not how the shutdown went.
class TlsStream : public boost::beast::ssl_stream<boost::beast::tcp_stream> {
public:
    using Base = boost::beast::ssl_stream<boost::beast::tcp_stream>;
    using Base::Base;

    std::chrono::milliseconds teardownTimeout() const { return teardownTimeout_; }
    void setTeardownTimeout(std::chrono::milliseconds timeout) { teardownTimeout_ = timeout; }

private:
    std::chrono::milliseconds teardownTimeout_{std::chrono::seconds(30)};
};

template <class TeardownHandler>
void async_teardown(boost::beast::role_type role, TlsStream& stream, TeardownHandler&& handler) {
    auto executor = boost::asio::get_associated_executor(handler, stream.get_executor());
    // The teardown waits on the peer twice (its TLS close, then the end of its TCP stream), the
    // second time on the bare socket, outside the TCP stream's own time-outs: a timer of its own
    // cuts the connection instead, which ends whichever wait is under way.
    auto deadline = std::make_shared<boost::asio::steady_timer>(executor);
    deadline->expires_after(stream.teardownTimeout());
    deadline->async_wait(
        [weak = std::weak_ptr<boost::asio::steady_timer>(deadline),
         &socket = boost::beast::get_lowest_layer(stream)](boost::beast::error_code ec) {
            // Gone or cancelled: the teardown is over, and the stream may be gone with it.
            if (!ec && weak.lock()) socket.close();
        });
    boost::beast::async_teardown(
        role, static_cast<TlsStream::Base&>(stream),
        boost::asio::bind_executor(
            executor, [deadline, done = std::forward<TeardownHandler>(handler)](
                          boost::beast::error_code ec) mutable {
                deadline->cancel();
                done(ec ? boost::beast::error_code(boost::asio::error::eof) : ec);
            }));
}

inline void teardown(boost::beast::role_type role, TlsStream& stream,
                     boost::beast::error_code& ec) {
    boost::beast::teardown(role, static_cast<TlsStream::Base&>(stream), ec);
    if (ec) {
        ec = boost::asio::error::eof;
    }
}

}  // namespace vesk::cloud
