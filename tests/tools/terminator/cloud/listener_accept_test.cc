// Every listener of the stand-in cloud goes on accepting after accepts fail. The failures are
// injected (the path a real one takes: nothing is taken from the listening socket's queue), so the
// test runs in every build; terminator_accept_test.cc runs the WebSocket listener out of real
// descriptors where the build allows.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "tests/tools/terminator/cloud/ep_test_client.h"
#include "tools/terminator/cloud/http_server.h"
#include "tools/terminator/terminator.h"
#include "tools/terminator/test_certificates.h"

namespace vesk::terminator {
namespace {

namespace asio = boost::asio;

using testing::kGenerousWait;
// Each listener is told to fail this many accepts before it takes a real one, and the test then
// expects its failure count to equal this number exactly.
constexpr std::size_t kFailures = 3;

// The first line a listener at `port` answers a client with: the status line of an HTTP answer
// (over TLS when `tls`), or "TLS" once a TLS handshake alone has succeeded (`handshakeOnly`).
std::string firstAnswer(std::uint16_t port, bool tls, bool handshakeOnly) {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    boost::system::error_code ec;
    socket.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
    if (ec) return "no connection: " + ec.message();
    // The client context is built even for plain HTTP because the stream declared next needs one,
    // but the stream is used only when `tls` is set.
    asio::ssl::context context(asio::ssl::context::tls_client);
    // The stream wraps the socket by reference, so the plain branch can still write to and read
    // from the bare socket.
    asio::ssl::stream<asio::ip::tcp::socket&> stream(socket, context);
    const std::string request = "GET /nothing HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    asio::streambuf answer;
    // Stays empty until a handler sets it, so if `run_for` runs out first the function returns "no
    // answer" rather than blocking.
    std::optional<std::string> result;
    // A generic lambda, so one body serves both the TLS stream and the raw socket.
    auto readLine = [&](auto& s) {
        asio::async_write(s, asio::buffer(request), [&](boost::system::error_code e, std::size_t) {
            if (e) {
                result = "write failed: " + e.message();
                return;
            }
            // The read starts only after the whole request is written. A failure at either step is
            // reported with its stage and message.
            asio::async_read_until(
                s, answer, "\r\n", [&](boost::system::error_code r, std::size_t size) {
                    if (r) {
                        result = "read failed: " + r.message();
                        return;
                    }
                    // `size` counts up to and including the "\r\n" delimiter, so `size - 2` drops
                    // it. Any bytes the streambuf holds past the first line are ignored.
                    result = std::string(asio::buffers_begin(answer.data()),
                                         asio::buffers_begin(answer.data()) + size - 2);
                });
        });
    };
    if (tls) {
        stream.async_handshake(asio::ssl::stream_base::client, [&](boost::system::error_code e) {
            if (e) {
                result = "handshake failed: " + e.message();
            } else if (handshakeOnly) {
                result = "TLS";
            } else {
                readLine(stream);
            }
        });
    } else {
        readLine(socket);
    }
    // Bounds the whole exchange, so a listener that never accepts again yields "no answer" instead
    // of hanging the test.
    io.run_for(kGenerousWait);
    return result.value_or("no answer");
}

TEST(ListenerAccept, EveryListenerGoesOnAcceptingAfterAcceptsFail) {
    auto certificates = generateTestCertificates("Listener Test CA", nullptr);
    ASSERT_TRUE(certificates);
    asio::ssl::context tls(asio::ssl::context::tls_server);
    tls.use_certificate_chain(asio::buffer(certificates->serverCertificatePem));
    tls.use_private_key(asio::buffer(certificates->serverKeyPem), asio::ssl::context::pem);

    struct Listener {
        const char* name;
        bool tls;
        bool handshakeOnly;
        std::string expected;
    };
    for (const Listener& l : {Listener{"WebSocket", true, true, "TLS"},
                              Listener{"HTTPS", true, false, "HTTP/1.1 200 OK"},
                              Listener{"plain HTTP", false, false, "HTTP/1.1 200 OK"}}) {
        SCOPED_TRACE(l.name);
        // Declared inside the loop, so each listener gets a fresh io_context, thread and server.
        // Only one of `terminator` or `http` is set per pass.
        std::uint16_t port = 0;
        std::function<std::size_t()> failures;
        std::function<void()> stop;
        std::unique_ptr<Terminator> terminator;
        asio::io_context io;
        std::optional<HttpServer> http;
        std::thread thread;
        if (std::string(l.name) == "WebSocket") {
            terminator = std::make_unique<Terminator>();
            // Set before `start`, so the first accepts after listening are the injected failures.
            terminator->failNextAccepts(kFailures);
            std::string error;
            ASSERT_TRUE(terminator->start(&error)) << error;
            port = terminator->port();
            // These lambdas capture locals of this pass by reference. They are called only before
            // the pass ends.
            failures = [&] { return terminator->acceptFailures(); };
            stop = [&] { terminator->stop(); };
        } else {
            http.emplace(io, l.tls ? &tls : nullptr, [](const HttpRequest& request) {
                return makeResponse(request, 200, "{}");
            });
            // Set before `listen`, so the failures come before any real client is taken.
            http->failNextAccepts(kFailures);
            auto bound = http->listen("127.0.0.1", 0);
            ASSERT_TRUE(bound) << bound.error().message;
            port = *bound;
            // The io_context runs on its own thread from here, since `firstAnswer` blocks this
            // thread with its own loop.
            thread = std::thread([&] { io.run(); });
            failures = [&] { return http->acceptFailures(); };
            stop = [&] {
                // `close` is posted to run on the io thread; then the loop is stopped and the
                // thread joined.
                asio::post(io, [&] { http->close(); });
                io.stop();
                thread.join();
            };
        }
        // An answer can only arrive if the listener accepted again after the injected failures.
        EXPECT_EQ(firstAnswer(port, l.tls, l.handshakeOnly), l.expected);
        // Checked after the answer, so all injected failures must already have been consumed by
        // then.
        EXPECT_EQ(failures(), kFailures);
        // Must run before the pass ends: destroying a joinable std::thread calls std::terminate.
        stop();
    }
}

}  // namespace
}  // namespace vesk::terminator
