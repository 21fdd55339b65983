// TlsStream: the TLS layer under the transport's WebSocket.
#pragma once

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/teardown.hpp>

namespace vesk::cloud {

// The TLS layer under the transport's WebSocket. It differs from its base only in how the WebSocket
// layer tears it down: when the WebSocket closes the connection itself (a protocol error, an
// oversized message), the peer's answering close frame may still arrive after our TLS close, which
// makes the TLS shutdown fail; that failure is reported as the end of the stream, so the WebSocket
// reports why it closed and not how the shutdown went.
class TlsStream : public boost::beast::ssl_stream<boost::beast::tcp_stream> {
public:
    using Base = boost::beast::ssl_stream<boost::beast::tcp_stream>;
    using Base::Base;
};

template <class TeardownHandler>
void async_teardown(boost::beast::role_type role, TlsStream& stream, TeardownHandler&& handler) {
    auto executor = boost::asio::get_associated_executor(handler, stream.get_executor());
    boost::beast::async_teardown(
        role, static_cast<TlsStream::Base&>(stream),
        boost::asio::bind_executor(executor, [done = std::forward<TeardownHandler>(handler)](
                                                 boost::beast::error_code ec) mutable {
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
