// HttpsReceiver: a local HTTPS server that records the requests it receives (webhook posts).
#pragma once

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/loopback_listener.h"
#include "tools/terminator/test_certificates.h"

namespace vesk::services::testing {

namespace https_receiver_detail {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// Accepts TLS connections on loopback, records each request and answers 200.
class HttpsReceiver {
public:
    // Both PEM blobs go into one server-side TLS context that every connection uses; these buffer
    // overloads take no error_code and throw if the certificate or key does not parse.
    explicit HttpsReceiver(const terminator::TestCertificates& certificates)
        : tls_(ssl::context::tls_server) {
        tls_.use_certificate_chain(asio::buffer(certificates.serverCertificatePem));
        tls_.use_private_key(asio::buffer(certificates.serverKeyPem), ssl::context::pem);
    }
    std::string url(const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(listener_.port()) + path;
    }
    // Waits (at most 20 s) for `n` requests and returns those received so far.
    std::vector<http::request<http::string_body>> waitFor(std::size_t n) {
        std::unique_lock lock(mutex_);
        // wait_for with a predicate also returns at the timeout, and the whole list is copied, so
        // the result can hold fewer or more than n requests; callers check its size.
        changed_.wait_for(lock, 20s, [&] { return requests_.size() >= n; });
        return requests_;
    }

private:
    // One request per connection.
    void serve(tcp::socket& socket) {
        boost::system::error_code ec;
        boost::beast::ssl_stream<tcp::socket> stream(std::move(socket), tls_);
        stream.handshake(ssl::stream_base::server, ec);
        // A failed handshake, like a failed read below, drops the connection without recording or
        // answering anything.
        if (ec) return;
        boost::beast::flat_buffer buffer;
        http::request<http::string_body> request;
        http::read(stream, buffer, request, ec);
        if (ec) return;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        // Notifying after the lock is released lets a woken waitFor take the mutex at once.
        changed_.notify_all();
        // The reply mirrors the request's HTTP version and closes the connection, since only one
        // request is read per connection; prepare_payload sets Content-Length for the "ok" body.
        http::response<http::string_body> response{http::status::ok, request.version()};
        response.body() = "ok";
        response.keep_alive(false);
        response.prepare_payload();
        // A failed write is not reported, because the request has already been recorded.
        http::write(stream, response, ec);
    }

    ssl::context tls_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<http::request<http::string_body>> requests_;
    // Declared last, so tls_, the mutex and the list that serve uses are constructed before the
    // listener and its callback.
    vesk::testing::LoopbackListener listener_{[this](tcp::socket& socket) { serve(socket); }};
};

}  // namespace https_receiver_detail

using https_receiver_detail::HttpsReceiver;

}  // namespace vesk::services::testing
