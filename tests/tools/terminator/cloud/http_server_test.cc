// The stand-in cloud's HTTP server (HTTPS and the access point's plain page) waits on a client as
// long as it takes its answer: with the sockets' default buffers, an answer far larger than they
// hold goes out whole to a client that takes it slowly but steadily, although none of the
// server's writes completes for several time-outs (the kernel wakes a blocked write once a third
// of the send buffer, MiBs, has drained), while a client that takes nothing is cut. At the pace
// below, the client's stack acknowledges bytes several times in each time-out of two seconds, in
// steps of its receive buffer (about 128 KiB).
#include "tools/terminator/cloud/http_server.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/tools/terminator/cloud/ep_test_client.h"
#include "tools/terminator/test_certificates.h"

namespace vesk::terminator {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr auto kAnswerTimeout = 2000ms;
constexpr auto kReadTick = 60ms;
constexpr std::size_t kSteadyPiece = 16 * 1024;  // taken each tick: about 270 KB a second
constexpr std::size_t kAnswerBytes = 16u << 20;

// A client that asks the server at `port` for one answer (over TLS when `tls` is set), then takes
// raw bytes off its socket: what they hold is not looked at.
class RawReader {
public:
    RawReader(std::uint16_t port, asio::ssl::context* tls) : socket_(io_) {
        const std::string request =
            "GET /answer HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        boost::system::error_code ec;
        socket_.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
        if (tls != nullptr) {
            asio::ssl::stream<asio::ip::tcp::socket&> stream(socket_, *tls);
            if (!ec) stream.handshake(asio::ssl::stream_base::client, ec);
            if (!ec) asio::write(stream, asio::buffer(request), ec);
        } else if (!ec) {
            asio::write(socket_, asio::buffer(request), ec);
        }
        EXPECT_FALSE(ec) << ec.message();
    }

    // Up to `most` bytes, waiting for some; 0 at the end of the stream (and, with a test failure,
    // when nothing came within kGenerousWait).
    std::size_t take(std::size_t most) {
        std::vector<std::uint8_t> bytes(most);
        std::optional<std::size_t> taken;
        socket_.async_read_some(asio::buffer(bytes),
                                [&](boost::system::error_code, std::size_t n) { taken = n; });
        io_.restart();
        io_.run_for(testing::kGenerousWait);
        if (!taken) ADD_FAILURE() << "nothing came, not even the end of the stream";
        return taken.value_or(0);
    }

private:
    asio::io_context io_;
    asio::ip::tcp::socket socket_;
};

struct ReaderCase {
    const char* name;
    bool tls;
    std::size_t piece;  // taken each tick; 0: nothing
    bool cut;
};

void PrintTo(const ReaderCase& c, std::ostream* os) { *os << c.name; }

class HttpServerReaders : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(HttpServerReaders, AreCutOnlyWhenTheyTakeNothingForTheTimeout) {
    const ReaderCase& c = GetParam();
    auto certificates = generateTestCertificates("HTTP Server Test CA", nullptr);
    ASSERT_TRUE(certificates);
    asio::ssl::context serverTls(asio::ssl::context::tls_server);
    serverTls.use_certificate_chain(asio::buffer(certificates->serverCertificatePem));
    serverTls.use_private_key(asio::buffer(certificates->serverKeyPem), asio::ssl::context::pem);
    asio::ssl::context clientTls(asio::ssl::context::tls_client);
    asio::io_context io;
    HttpServer server(io, c.tls ? &serverTls : nullptr, [](const HttpRequest& request) {
        return makeResponse(request, 200, std::string(kAnswerBytes, 'a'),
                            "application/octet-stream");
    });
    server.setTimeout(kAnswerTimeout);
    const auto port = server.listen("127.0.0.1", 0);
    ASSERT_TRUE(port) << port.error().message;
    std::thread thread([&] { io.run(); });

    RawReader reader(*port, c.tls ? &clientTls : nullptr);
    std::size_t taken = 0;
    const auto end = std::chrono::steady_clock::now() + 3 * kAnswerTimeout;
    while (std::chrono::steady_clock::now() < end) {
        if (c.piece > 0) taken += reader.take(c.piece);
        std::this_thread::sleep_for(kReadTick);
    }
    // Then all that comes, at once: the whole answer, unless the server has cut the connection
    // (what its socket held still arrives, then the end of the stream).
    for (std::size_t got = 1; got > 0 && taken < kAnswerBytes;) {
        got = reader.take(1u << 20);
        taken += got;
    }
    if (c.cut) {
        EXPECT_LT(taken, kAnswerBytes);
    } else {
        EXPECT_GE(taken, kAnswerBytes);
        // The rest (the TLS records' overhead), then the end of the connection: over TLS, the
        // server's close waits for the client's TLS close, which never comes, for the time-out.
        std::size_t got = 1;
        for (std::size_t rest = 0; got > 0 && rest < (1u << 20); rest += got) {
            got = reader.take(64 * 1024);
        }
        EXPECT_EQ(got, 0u) << "the connection did not end";
    }

    asio::post(io, [&] { server.close(); });
    io.stop();
    thread.join();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HttpServerReaders,
    ::testing::Values(ReaderCase{"httpsTakesNothing", true, 0, true},
                      ReaderCase{"httpsTakesASteadyTrickle", true, kSteadyPiece, false},
                      ReaderCase{"plainTakesNothing", false, 0, true},
                      ReaderCase{"plainTakesASteadyTrickle", false, kSteadyPiece, false}),
    [](const ::testing::TestParamInfo<ReaderCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace vesk::terminator
