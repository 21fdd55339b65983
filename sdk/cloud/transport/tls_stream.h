// TlsStream: the TLS layer under the transport's WebSocket.
#pragma once

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <chrono>
#include <memory>

#include "sdk/cloud/transport/tcp_acknowledged_bytes.h"
#include "sdk/cloud/transport/write_stall_watch.h"

namespace vesk::cloud {

// The TLS layer under the transport's WebSocket. It differs from its base only in how the WebSocket
// layer tears it down, once a close frame has gone either way:
// - The TLS shutdown waits for the peer's TLS close, which the peer sends once it has read what
//   was sent before it (a slow reader may take long over that) and which a peer that has gone
//   quiet never sends: once the peer has taken none of our bytes for the teardown time-out, the
//   connection is cut.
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
    // second time on the bare socket, outside the TCP stream's own time-outs: a watch of its own
    // cuts the connection instead, which ends whichever wait is under way. The teardown holds the
    // watch: gone, it has ended, and the stream may be gone with it.
    boost::beast::tcp_stream& socket = boost::beast::get_lowest_layer(stream);
    auto watch = WriteStallWatch::make(
        executor, stream.teardownTimeout(), [&socket] { socket.close(); },
        [&socket] { return tcpAcknowledgedBytes(socket.socket().native_handle()); });
    watch->started();
    boost::beast::async_teardown(
        role, static_cast<TlsStream::Base&>(stream),
        boost::asio::bind_executor(executor, [watch, done = std::forward<TeardownHandler>(handler)](
                                                 boost::beast::error_code ec) mutable {
            watch->stop();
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
