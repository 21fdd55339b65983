#include "tools/terminator/cloud/http_server.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <type_traits>

#include "sdk/cloud/transport/erased_stream.h"
#include "sdk/cloud/transport/tcp_acknowledged_bytes.h"
#include "sdk/cloud/transport/write_stall_watch.h"

namespace vesk::terminator {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

// What the first read of a request takes at most; the parser reads the rest.
constexpr std::size_t kFirstRead = 4096;

// How far a connection has got, as reported to the listener, which displaces the one that has
// waited longest at the step where most wait: a request under way (from its first bytes to the
// answer's last) is the step after waiting for one; each request is reported as it starts.
enum Step : unsigned { kAccepted = 0, kTlsDone, kRequestUnderWay };

// One client connection: requests are read and answered one after the other. The HTTP reads and
// writes go through a layer that erases their types, so that TLS and TCP are compiled once for
// them, and that watches the answers' writes: an answer goes out as long as the client takes some
// of it (its TCP stack acknowledges bytes) within the time-out, however long it takes over all of
// it; so does the TLS close after the last answer, which waits for the client to take the answer
// and close in turn.
template <class Layer>
class Session : public std::enable_shared_from_this<Session<Layer>> {
public:
    static constexpr bool kPlain = std::is_same_v<Layer, beast::tcp_stream>;

    Session(Layer layer, const HttpServer::Handler& handler, AcceptLoop::SlotPtr slot,
            std::chrono::milliseconds timeout)
        : stream_(std::move(layer)), handler_(handler), slot_(std::move(slot)), timeout_(timeout) {}

    void start() {
        std::weak_ptr<Session> weak = this->shared_from_this();
        slot_->onDisplaced([weak] {
            auto self = weak.lock();
            if (!self) return;
            asio::dispatch(self->stream_.get_executor(),
                           [self] { beast::get_lowest_layer(self->stream_).close(); });
        });
        watch_ = cloud::WriteStallWatch::make(
            stream_.get_executor(), timeout_,
            [weak] {
                if (auto self = weak.lock()) beast::get_lowest_layer(self->stream_).close();
            },
            cloud::acknowledgedBytesOf(weak, [](Session& self) {
                return beast::get_lowest_layer(self.stream_).socket().native_handle();
            }));
        stream_.watchWrites(watch_);
        if constexpr (kPlain) {
            read();
        } else {
            beast::get_lowest_layer(stream_).expires_after(timeout_);
            stream_.next_layer().async_handshake(
                asio::ssl::stream_base::server,
                [self = this->shared_from_this()](beast::error_code ec) {
                    if (!ec) self->read();
                });
        }
    }

private:
    // Waits for the first bytes of the next request (they may have come with the last one).
    void read() {
        request_ = {};
        beast::get_lowest_layer(stream_).expires_after(timeout_);
        if (buffer_.size() > 0) {
            readRequest();
            return;
        }
        slot_->reportProgress(kPlain ? kAccepted : kTlsDone);
        stream_.async_read_some(
            buffer_.prepare(kFirstRead),
            [self = this->shared_from_this()](beast::error_code ec, std::size_t bytes) {
                if (ec) return;
                self->buffer_.commit(bytes);
                self->readRequest();
            });
    }

    void readRequest() {
        slot_->reportProgress(kRequestUnderWay);
        http::async_read(stream_, buffer_, request_,
                         [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                             if (!ec) self->answer();
                         });
    }

    void answer() {
        auto response = std::make_shared<HttpResponse>(handler_(request_));
        response->keep_alive(request_.keep_alive());
        response->prepare_payload();
        // The answer is watched (see above), not given a time for all of it.
        beast::get_lowest_layer(stream_).expires_never();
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
        if constexpr (kPlain) {
            beast::error_code ignored;
            beast::get_lowest_layer(stream_).socket().shutdown(asio::ip::tcp::socket::shutdown_send,
                                                               ignored);
        } else {
            watch_->started();
            stream_.next_layer().async_shutdown(
                [self = this->shared_from_this()](beast::error_code) {
                    self->watch_->completed();
                });
        }
    }

    cloud::ErasedStream<Layer> stream_;
    const HttpServer::Handler handler_;
    const AcceptLoop::SlotPtr slot_;
    const std::chrono::milliseconds timeout_;
    std::shared_ptr<cloud::WriteStallWatch> watch_;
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
                                       std::move(slot), timeout_)
            ->start();
    } else {
        std::make_shared<Session<beast::tcp_stream>>(beast::tcp_stream(std::move(socket)), handler_,
                                                     std::move(slot), timeout_)
            ->start();
    }
}

}  // namespace vesk::terminator
