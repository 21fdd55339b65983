#include "tools/terminator/cloud/http_server.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <chrono>
#include <memory>

namespace vesk::terminator {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

constexpr auto kIdleTimeout = std::chrono::seconds(30);

// One client connection: requests are read and answered one after the other.
template <class Stream>
class Session : public std::enable_shared_from_this<Session<Stream>> {
public:
    Session(Stream stream, const HttpServer::Handler& handler, AcceptLoop::SlotPtr slot)
        : stream_(std::move(stream)), handler_(handler), slot_(std::move(slot)) {}

    void start() {
        std::weak_ptr<Session> weak = this->shared_from_this();
        slot_->onDisplaced([weak] {
            auto self = weak.lock();
            if (!self) return;
            asio::dispatch(self->stream_.get_executor(),
                           [self] { beast::get_lowest_layer(self->stream_).close(); });
        });
        if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
            read();
        } else {
            beast::get_lowest_layer(stream_).expires_after(kIdleTimeout);
            stream_.async_handshake(asio::ssl::stream_base::server,
                                    [self = this->shared_from_this()](beast::error_code ec) {
                                        if (!ec) self->read();
                                    });
        }
    }

private:
    void read() {
        request_ = {};
        beast::get_lowest_layer(stream_).expires_after(kIdleTimeout);
        http::async_read(stream_, buffer_, request_,
                         [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                             if (!ec) self->answer();
                         });
    }

    void answer() {
        auto response = std::make_shared<HttpResponse>(handler_(request_));
        response->keep_alive(request_.keep_alive());
        response->prepare_payload();
        http::async_write(
            stream_, *response,
            [self = this->shared_from_this(), response](beast::error_code ec, std::size_t) {
                if (ec) return;
                if (response->keep_alive()) {
                    self->read();
                } else {
                    self->finish();
                }
            });
    }

    void finish() {
        if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
            beast::error_code ignored;
            stream_.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
        } else {
            stream_.async_shutdown([self = this->shared_from_this()](beast::error_code) {});
        }
    }

    Stream stream_;
    const HttpServer::Handler handler_;
    const AcceptLoop::SlotPtr slot_;
    beast::flat_buffer buffer_;
    HttpRequest request_;
};

}  // namespace

HttpResponse makeResponse(const HttpRequest& request, unsigned status, std::string body,
                          std::string contentType) {
    HttpResponse response(static_cast<http::status>(status), request.version());
    response.set(http::field::server, "vesk-terminator");
    response.set(http::field::content_type, contentType);
    response.body() = std::move(body);
    return response;
}

HttpServer::HttpServer(asio::io_context& io, asio::ssl::context* tls, Handler handler,
                       std::string name, AcceptLoop::Settings settings)
    : tls_(tls), handler_(std::move(handler)), listener_(io, std::move(name), settings) {}

HttpServer::~HttpServer() { close(); }

platform::Result<std::uint16_t> HttpServer::listen(const std::string& address, std::uint16_t port) {
    return listener_.listen(address, port,
                            [this](asio::ip::tcp::socket socket, AcceptLoop::SlotPtr slot) {
                                admit(std::move(socket), std::move(slot));
                            });
}

void HttpServer::close() { listener_.close(); }

void HttpServer::admit(asio::ip::tcp::socket socket, AcceptLoop::SlotPtr slot) {
    if (tls_ != nullptr) {
        using Tls = beast::ssl_stream<beast::tcp_stream>;
        std::make_shared<Session<Tls>>(Tls(beast::tcp_stream(std::move(socket)), *tls_), handler_,
                                       std::move(slot))
            ->start();
    } else {
        std::make_shared<Session<beast::tcp_stream>>(beast::tcp_stream(std::move(socket)), handler_,
                                                     std::move(slot))
            ->start();
    }
}

}  // namespace vesk::terminator
