// The stand-in cloud under floods of local clients: idle links give their places up to real
// clients, floods stopped at any one step of the handshake give theirs up before a slow client part
// way through it, and idle links are closed at the authentication's deadline; links that never read
// are cut at their queue (a small one before the authentication) or, past the server's budget,
// those that have left their output unread longest first, while a client that reads promptly is
// served for as long as it likes.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <optional>
#include <vector>

#include "tests/tools/terminator/cloud/cloud_fixture.h"

namespace vesk::terminator {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::EpTestClient;
using testing::eventually;
using testing::kGenerousWait;
using testing::kTestClientId;

// A client's receive buffer so small that what it does not read soon waits at the server.
constexpr int kSmallReceiveBuffer = 16 * 1024;

class Flood : public testing::CloudFixture {
protected:
    // A REST query answered with about 17 KB: the devices of the office site.
    std::string devicesQuery() const {
        return "/sites/" + cloud_->site()->floors().front().siteId + "/devices";
    }
};

// Whether the server ends the stream (within kGenerousWait) while the client sends nothing.
template <class Stream>
bool endedByServer(asio::io_context& io, Stream& stream) {
    char byte = 0;
    std::optional<boost::system::error_code> result;
    asio::async_read(stream, asio::buffer(&byte, 1),
                     [&](boost::system::error_code ec, std::size_t) { result = ec; });
    io.restart();
    io.run_for(kGenerousWait);
    return result && *result;
}

// The status line of the answer to "GET /" at `port` (over TLS when `tls`), or what went wrong.
std::string statusLineAt(std::uint16_t port, bool tls) {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    boost::system::error_code ec;
    socket.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
    if (ec) return "no connection";
    asio::ssl::context context(asio::ssl::context::tls_client);
    asio::ssl::stream<asio::ip::tcp::socket&> stream(socket, context);
    if (tls) stream.handshake(asio::ssl::stream_base::client, ec);
    if (ec) return "no TLS";
    const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    asio::streambuf answer;
    std::optional<std::string> line;
    const auto exchange = [&](auto& s) {
        asio::async_write(s, asio::buffer(request), [&](boost::system::error_code e, std::size_t) {
            if (e) return;
            asio::async_read_until(
                s, answer, "\r\n", [&](boost::system::error_code r, std::size_t n) {
                    if (!r)
                        line = std::string(asio::buffers_begin(answer.data()),
                                           asio::buffers_begin(answer.data()) + n - 2);
                });
        });
    };
    if (tls) {
        exchange(stream);
    } else {
        exchange(socket);
    }
    io.run_for(kGenerousWait);
    return line.value_or("no answer");
}

TEST_F(Flood, IdleLinksNeitherKeepARealClientOutNorTakeItsPlace) {
    StandInCloud::Limits limits;
    limits.listener.maxConnections = 6;
    limits.listener.maxUnconfirmed = 3;
    start(limits);

    // The unauthenticated limit's worth of idle links, then a real client: it takes the place of
    // the oldest, authenticates and is answered.
    std::vector<std::unique_ptr<EpTestClient>> idle;
    for (int i = 0; i < 3; ++i) idle.push_back(connect());
    auto real = connect();
    ASSERT_TRUE(authenticate(*real));
    ASSERT_TRUE(real->send("ep-rest", 5, "/sites"));
    const auto sites = real->receive();
    ASSERT_TRUE(sites);
    EXPECT_EQ(sites->subject, "ep-rest");
    EXPECT_FALSE(idle[0]->receive()) << "the oldest idle link kept its place";

    // Twice as many idle links as there are places: once the unauthenticated places are taken
    // again, they take each other's places, never the authenticated client's.
    for (int i = 0; i < 12; ++i) idle.push_back(connect());
    EXPECT_TRUE(real->nextIsPong());
    EXPECT_EQ(cloud_->terminator().displacedConnections(), 1u + 11u);
    EXPECT_TRUE(eventually([&] { return cloud_->terminator().openConnections() <= 1 + 3; }));
}

TEST_F(Flood, IdleConnectionsDoNotShutTheHttpServicesOut) {
    StandInCloud::Limits limits;
    limits.listener.maxConnections = 4;
    limits.listener.maxUnconfirmed = 2;
    start(limits);
    for (const auto& [port, tls] :
         {std::pair{cloud_->httpsPort(), true}, std::pair{cloud_->apPort(), false}}) {
        SCOPED_TRACE(tls ? "HTTPS" : "access point page");
        asio::io_context io;
        std::vector<asio::ip::tcp::socket> idle;
        for (int i = 0; i < 4; ++i) {
            idle.emplace_back(io);
            idle.back().connect({asio::ip::make_address("127.0.0.1"), port});
        }
        EXPECT_NE(statusLineAt(port, tls).find("HTTP/1.1 "), std::string::npos);
        EXPECT_TRUE(endedByServer(io, idle[0]));
    }
}

// Bare TCP connections, kept open, arrive while a client takes its time between the steps of its
// handshake, as a distant client's round trips make it: they displace each other, never the client.
TEST_F(Flood, BareConnectionsDoNotDisplaceASlowClientPartWayThroughItsHandshake) {
    StandInCloud::Limits limits;
    limits.listener.maxConnections = 8;
    limits.listener.maxUnconfirmed = 3;
    start(limits);
    asio::io_context io;
    std::vector<asio::ip::tcp::socket> bare;
    // Many times the unconfirmed places' worth of bare connections; returns once the server has
    // taken them all: beside the client, the places' worth of the newest keep them.
    const auto flood = [&] {
        for (int i = 0; i < 12; ++i) {
            bare.emplace_back(io);
            bare.back().connect({asio::ip::make_address("127.0.0.1"), cloud_->port()});
        }
        return eventually([&] {
            return cloud_->terminator().displacedConnections() ==
                   bare.size() - (limits.listener.maxUnconfirmed - 1);
        });
    };

    auto client = connect();  // TLS and the upgrade
    ASSERT_TRUE(flood());
    const auto helloResponse = client->hello(kTestClientId);
    ASSERT_TRUE(helloResponse);
    ASSERT_TRUE(flood());
    const auto verdict = client->answer(*helloResponse, testing::kTestSecret,
                                        cloud_->terminator().certificates().serverCertificatePem);
    ASSERT_TRUE(verdict);
    EXPECT_TRUE(cloud::auth_handshake::verdictAccepts(verdict->payload));
    ASSERT_TRUE(client->send("ep-rest", 5, "/sites"));
    const auto sites = client->receive();
    ASSERT_TRUE(sites);
    EXPECT_EQ(sites->subject, "ep-rest");
}

// The same on the HTTP listeners. A client answered once keeps its connection: with the TLS done
// (HTTPS), or with the first part of its next request sent along with the first (the access point's
// plain page, where a connection that has sent nothing is as far as a bare one), it keeps its place
// while bare connections displace each other, and its next request is answered.
TEST_F(Flood, BareConnectionsDoNotDisplaceASlowHttpClient) {
    StandInCloud::Limits limits;
    limits.listener.maxConnections = 8;
    limits.listener.maxUnconfirmed = 3;
    start(limits);
    const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    constexpr std::size_t kPart = 10;  // of the second request, sent with the first
    for (const bool tls : {true, false}) {
        SCOPED_TRACE(tls ? "HTTPS" : "access point page");
        asio::io_context io;
        const asio::ip::tcp::endpoint server(asio::ip::make_address("127.0.0.1"),
                                             tls ? cloud_->httpsPort() : cloud_->apPort());
        asio::ssl::context context(asio::ssl::context::tls_client);
        asio::ssl::stream<asio::ip::tcp::socket> client(io, context);
        client.next_layer().connect(server);
        if (tls) client.handshake(asio::ssl::stream_base::client);
        boost::beast::flat_buffer answers;
        // Sends `bytes` and reads one answer; its status, or 0.
        const auto exchange = [&](const std::string& bytes) {
            boost::system::error_code ec;
            boost::beast::http::response<boost::beast::http::string_body> answer;
            if (tls) {
                asio::write(client, asio::buffer(bytes), ec);
                if (!ec) boost::beast::http::read(client, answers, answer, ec);
            } else {
                asio::write(client.next_layer(), asio::buffer(bytes), ec);
                if (!ec) boost::beast::http::read(client.next_layer(), answers, answer, ec);
            }
            return ec ? 0u : answer.result_int();
        };
        // "/" is the access point's page; the HTTPS service knows no such path.
        const unsigned status = tls ? 404 : 200;
        EXPECT_EQ(exchange(tls ? request : request + request.substr(0, kPart)), status);

        // The unconfirmed places' worth of bare connections and two more: beside the client,
        // the newest two keep places; once the newest displaced has been ended, the server has
        // taken them all.
        std::vector<asio::ip::tcp::socket> bare;
        for (std::size_t i = 0; i < limits.listener.maxUnconfirmed + 2; ++i) {
            bare.emplace_back(io);
            bare.back().connect(server);
        }
        ASSERT_TRUE(endedByServer(io, bare[bare.size() - 3]));

        EXPECT_EQ(exchange(tls ? request : request.substr(kPart)), status);
    }
}

// Limits under which a flood of a few dozen connections fills the unauthenticated places many times
// over, while nothing ends a connection before the test does.
StandInCloud::Limits floodLimits() {
    StandInCloud::Limits limits;
    limits.listener.maxConnections = 16;
    limits.listener.maxUnconfirmed = 8;
    limits.connection.authenticationDeadline = std::chrono::minutes(10);
    return limits;
}

// Floods whose connections all stop at one step of the handshake (TLS, the upgrade, or a hello
// answered), while a real client takes its time at each other step, as a distant client's round
// trips make it: at each pause twice the unauthenticated places' worth of the flood arrive, and
// they displace each other, never the client, which authenticates and is served.
TEST_F(Flood, FloodsStoppedAtOneStepDoNotDisplaceAClientThatMovesOn) {
    using Stage = EpTestClient::Stage;
    // The steps of the handshake, in order.
    enum Step { kTcp, kTls, kUpgraded, kHelloAnswered };
    const auto limits = floodLimits();
    for (const Step floodStep : {kTls, kUpgraded, kHelloAnswered}) {
        SCOPED_TRACE("the flood stops at step " + std::to_string(floodStep));
        start(limits);
        std::vector<std::unique_ptr<EpTestClient>> flood;
        // At every step but the flood's: the flood arrives. Returns once the server has taken it.
        const auto pause = [&](Step at) {
            if (at == floodStep) return true;
            for (std::size_t i = 0; i < 2 * limits.listener.maxUnconfirmed; ++i) {
                flood.push_back(std::make_unique<EpTestClient>(
                    cloud_->port(), 0, floodStep == kTls ? Stage::kTlsDone : Stage::kUpgraded));
                // The answer shows that the server has seen the step (its displaced connections
                // give none).
                if (floodStep == kUpgraded) flood.back()->nextIsPong();
                if (floodStep == kHelloAnswered) flood.back()->hello(kTestClientId);
            }
            return eventually([&] {
                return cloud_->terminator().displacedConnections() ==
                       1 + flood.size() - limits.listener.maxUnconfirmed;
            });
        };

        EpTestClient client(cloud_->port(), 0, Stage::kConnected);
        ASSERT_TRUE(client.isOpen());
        ASSERT_TRUE(pause(kTcp));
        ASSERT_TRUE(client.advanceTo(Stage::kTlsDone));
        ASSERT_TRUE(pause(kTls));
        ASSERT_TRUE(client.advanceTo(Stage::kUpgraded));
        ASSERT_TRUE(pause(kUpgraded));
        const auto helloResponse = client.hello(kTestClientId);
        ASSERT_TRUE(helloResponse);
        ASSERT_TRUE(pause(kHelloAnswered));
        const auto verdict =
            client.answer(*helloResponse, testing::kTestSecret,
                          cloud_->terminator().certificates().serverCertificatePem);
        ASSERT_TRUE(verdict);
        EXPECT_TRUE(cloud::auth_handshake::verdictAccepts(verdict->payload));
        ASSERT_TRUE(client.send("ep-rest", 5, "/sites"));
        const auto sites = client.receive();
        ASSERT_TRUE(sites);
        EXPECT_EQ(sites->subject, "ep-rest");
    }
}

// The same on the HTTPS listener, with floods that stop after TLS or part way through a request,
// and a client that takes its time before its TLS, before its first request, in the middle of it,
// and between two requests on the kept-alive connection: both requests are answered.
TEST_F(Flood, FloodsStoppedAtOneStepDoNotDisplaceAnHttpsClientThatMovesOn) {
    // The steps of an HTTPS connection, in order.
    enum Step { kTcp, kTls, kRequestUnderWay };
    const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    constexpr std::size_t kPart = 10;  // of a request, sent before a pause
    const auto limits = floodLimits();
    for (const Step floodStep : {kTls, kRequestUnderWay}) {
        SCOPED_TRACE(floodStep == kTls ? "the flood stops after TLS"
                                       : "the flood stops mid-request");
        start(limits);
        const asio::ip::tcp::endpoint server(asio::ip::make_address("127.0.0.1"),
                                             cloud_->httpsPort());
        asio::io_context io;
        asio::ssl::context context(asio::ssl::context::tls_client);
        std::vector<std::unique_ptr<asio::ssl::stream<asio::ip::tcp::socket>>> flood;
        // At every step but the flood's: the flood arrives. Its TLS handshakes show that the
        // server has taken it.
        const auto pause = [&](Step at) {
            if (at == floodStep) return;
            for (std::size_t i = 0; i < 2 * limits.listener.maxUnconfirmed; ++i) {
                flood.push_back(
                    std::make_unique<asio::ssl::stream<asio::ip::tcp::socket>>(io, context));
                auto& stream = *flood.back();
                boost::system::error_code ec;
                stream.next_layer().connect(server, ec);
                if (!ec) stream.handshake(asio::ssl::stream_base::client, ec);
                if (!ec && floodStep == kRequestUnderWay)
                    asio::write(stream, asio::buffer(request.substr(0, kPart)), ec);
            }
        };

        asio::ssl::stream<asio::ip::tcp::socket> client(io, context);
        boost::beast::flat_buffer answers;
        // Sends `bytes` and reads one answer; its status, or 0.
        const auto exchange = [&](const std::string& bytes) {
            boost::system::error_code ec;
            boost::beast::http::response<boost::beast::http::string_body> answer;
            asio::write(client, asio::buffer(bytes), ec);
            if (!ec) boost::beast::http::read(client, answers, answer, ec);
            return ec ? 0u : answer.result_int();
        };
        client.next_layer().connect(server);
        pause(kTcp);
        boost::system::error_code ec;
        client.handshake(asio::ssl::stream_base::client, ec);
        ASSERT_FALSE(ec) << ec.message();
        pause(kTls);
        asio::write(client, asio::buffer(request.substr(0, kPart)), ec);
        ASSERT_FALSE(ec) << ec.message();
        pause(kRequestUnderWay);
        // The HTTPS service knows no "/".
        EXPECT_EQ(exchange(request.substr(kPart)), 404u);
        pause(kTls);  // the connection waits for the next request
        EXPECT_EQ(exchange(request), 404u);
    }
}

TEST_F(Flood, AnUnauthenticatedLinkThatNeverReadsIsCutAtItsSmallQueue) {
    // Only the queue before the authentication is small.
    StandInCloud::Limits limits;
    limits.connection.maxQueuedBytes = 1u << 30;
    limits.queuedOutputBytes = 1u << 30;
    start(limits);

    auto client = connect(kSmallReceiveBuffer);
    const std::string body(4096, 'p');
    constexpr std::size_t kBound = 64u << 20;  // far beyond what the sockets' buffers hold
    std::size_t sent = 0;
    while (sent < kBound && client->send("ping", 1, body)) sent += body.size();
    EXPECT_LT(sent, kBound) << "a link that never reads was not cut";
    EXPECT_TRUE(eventually([&] { return cloud_->terminator().openConnections() == 0; }));
    EXPECT_EQ(cloud_->terminator().connectionsLetGo(), 0u) << "cut by the budget, not its queue";
}

TEST_F(Flood, LinksThatHaveNotAuthenticatedAreClosedAtTheDeadline) {
    StandInCloud::Limits limits;
    limits.connection.authenticationDeadline = 1s;
    start(limits);
    const asio::ip::tcp::endpoint server(asio::ip::make_address("127.0.0.1"), cloud_->port());

    // Stopped at each step before the verdict: TCP without TLS, TLS without the upgrade, the
    // WebSocket without a hello, a hello without the answer.
    asio::io_context io;
    asio::ip::tcp::socket tcpOnly(io);
    tcpOnly.connect(server);
    asio::ssl::context tls(asio::ssl::context::tls_client);
    tls.set_verify_mode(asio::ssl::verify_none);
    asio::ssl::stream<asio::ip::tcp::socket> tlsOnly(io, tls);
    tlsOnly.next_layer().connect(server);
    tlsOnly.handshake(asio::ssl::stream_base::client);
    auto upgraded = connect();
    auto halfway = connect();
    ASSERT_TRUE(halfway->hello(kTestClientId));
    auto real = connect();
    ASSERT_TRUE(authenticate(*real));

    EXPECT_TRUE(endedByServer(io, tcpOnly));
    EXPECT_TRUE(endedByServer(io, tlsOnly));
    EXPECT_FALSE(upgraded->receive());
    EXPECT_FALSE(halfway->receive());
    // The authenticated link outlives its deadline.
    EXPECT_TRUE(real->nextIsPong());
    EXPECT_EQ(cloud_->terminator().openConnections(), 1u);
}

TEST_F(Flood, APromptReaderReceivesManyTimesItsQueueLimit) {
    StandInCloud::Limits limits;
    limits.connection.maxQueuedBytes = 64 * 1024;
    limits.queuedOutputBytes = 256 * 1024;
    start(limits);
    auto client = connect();
    ASSERT_TRUE(authenticate(*client));

    // A few answers asked for at once, so that some wait behind the one being written; all read
    // before the next few are asked for.
    const std::string query = devicesQuery();
    std::size_t received = 0;
    while (received < 20 * limits.connection.maxQueuedBytes) {
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(client->send("ep-rest", 1, query));
        for (int i = 0; i < 3; ++i) {
            const auto answer = client->receive();
            ASSERT_TRUE(answer) << "cut after " << received << " bytes";
            received += answer->payload.size();
        }
    }
    EXPECT_TRUE(client->nextIsPong());
    EXPECT_EQ(cloud_->terminator().connectionsLetGo(), 0u);
}

TEST_F(Flood, PastTheBudgetTheSlowestReaderIsCutAndAPromptOneServed) {
    // Each link may queue far more than all of them together.
    StandInCloud::Limits limits;
    limits.connection.maxQueuedBytes = 1u << 30;
    limits.queuedOutputBytes = 1u << 20;
    start(limits);
    auto prompt = connect();
    ASSERT_TRUE(authenticate(*prompt));
    auto slow = connect(kSmallReceiveBuffer);
    ASSERT_TRUE(authenticate(*slow));

    const std::string query = devicesQuery();
    for (int i = 0; i < 4000 && cloud_->terminator().connectionsLetGo() == 0; ++i) {
        if (!slow->send("ep-rest", 1, query)) break;
    }
    EXPECT_TRUE(eventually([&] { return cloud_->terminator().connectionsLetGo() == 1; }));
    EXPECT_TRUE(eventually([&] { return cloud_->terminator().openConnections() == 1; }));
    ASSERT_TRUE(prompt->send("ep-rest", 2, query));
    const auto answer = prompt->receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->handle, 2);
    EXPECT_LE(cloud_->terminator().queuedOutput(), limits.queuedOutputBytes);
}

}  // namespace
}  // namespace vesk::terminator
