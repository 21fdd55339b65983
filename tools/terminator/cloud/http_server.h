// HttpServer: a small HTTP/1.1 server on loopback, over TLS or plain, that answers each request
// through one handler.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/base/result.h"
#include "tools/terminator/accept_loop.h"

namespace vesk::terminator {

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;
using HttpResponse = boost::beast::http::response<boost::beast::http::string_body>;

// Accepts connections on the given I/O context and answers every request with `handler`, which
// runs on the context's thread. Connections are kept alive while clients ask for it, each waiting
// at most the time-out (30 s) for its next request, TLS and the request included. An answer goes
// out as long as the client takes some of it (its TCP stack acknowledges bytes) within the
// time-out, however long it takes over all of it. A connection never confirms its place with the
// listener: when `settings.maxUnconfirmed` connections live, a new one displaces the one that has
// waited longest at the step where most wait (accepted, TLS done, a request under way).
class HttpServer {
public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;

    // `tls` null: plain HTTP. The TLS context and the I/O context must outlive the server. `name`
    // tells the listener apart in messages.
    HttpServer(boost::asio::io_context& io, boost::asio::ssl::context* tls, Handler handler,
               std::string name = "HTTP", AcceptLoop::Settings settings = {});
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // The time-out above (tests make it short); for the connections accepted from then on. Set it
    // before listen().
    void setTimeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }

    // Binds and starts accepting; the port (given, or picked when 0).
    platform::Result<std::uint16_t> listen(const std::string& address, std::uint16_t port);
    // Stops accepting. Call on the context's thread or once it has stopped.
    void close();

    // Accepts that failed so far; each is retried after a pause.
    std::size_t acceptFailures() const { return listener_.failures(); }
    // For tests: the next `count` accepts fail as if no descriptor were left.
    void failNextAccepts(std::size_t count) { listener_.failNextAccepts(count); }

private:
    void admit(boost::asio::ip::tcp::socket socket, AcceptLoop::SlotPtr slot);

    boost::asio::ssl::context* tls_;
    Handler handler_;
    std::chrono::milliseconds timeout_{30'000};
    AcceptLoop listener_;
};

// A response of `status` with a body and its content type.
HttpResponse makeResponse(const HttpRequest& request, unsigned status, std::string body,
                          std::string contentType = "application/json");

}  // namespace vesk::terminator
