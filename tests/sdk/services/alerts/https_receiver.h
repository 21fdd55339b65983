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
    explicit HttpsReceiver(const terminator::TestCertificates& certificates)
        : tls_(ssl::context::tls_server), acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
        tls_.use_certificate_chain(asio::buffer(certificates.serverCertificatePem));
        tls_.use_private_key(asio::buffer(certificates.serverKeyPem), ssl::context::pem);
        thread_ = std::thread([this] { serve(); });
    }
    ~HttpsReceiver() {
        stopping_ = true;
        boost::system::error_code ignored;
        tcp::socket poke(io_);
        poke.connect(acceptor_.local_endpoint(), ignored);
        thread_.join();
    }
    std::string url(const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + path;
    }
    // Waits (at most 20 s) for `n` requests and returns those received so far.
    std::vector<http::request<http::string_body>> waitFor(std::size_t n) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 20s, [&] { return requests_.size() >= n; });
        return requests_;
    }

private:
    void serve() {
        while (!stopping_) {
            tcp::socket socket(io_);
            boost::system::error_code ec;
            acceptor_.accept(socket, ec);
            if (ec || stopping_) return;
            boost::beast::ssl_stream<tcp::socket> stream(std::move(socket), tls_);
            stream.handshake(ssl::stream_base::server, ec);
            if (ec) continue;
            boost::beast::flat_buffer buffer;
            {
                http::request<http::string_body> request;
                http::read(stream, buffer, request, ec);
                if (ec) continue;
                {
                    std::lock_guard lock(mutex_);
                    requests_.push_back(request);
                }
                changed_.notify_all();
                http::response<http::string_body> response{http::status::ok, request.version()};
                response.body() = "ok";
                response.keep_alive(
                    false);  // one request per connection: the loop serves one at a time
                response.prepare_payload();
                http::write(stream, response, ec);
            }
        }
    }

    asio::io_context io_;
    ssl::context tls_;
    tcp::acceptor acceptor_;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<http::request<http::string_body>> requests_;
    std::thread thread_;
};

}  // namespace https_receiver_detail

using https_receiver_detail::HttpsReceiver;

}  // namespace vesk::services::testing
