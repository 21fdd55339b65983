// What the transport waits for from the server once open, and how long: writes that the server no
// longer takes, and the end of a close. Against a server of the test's own that completes TLS and
// the upgrade, then does what the case asks (stops reading, reads slowly, goes quiet).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "sdk/cloud/transport/kq_web_socket.h"
#include "tests/sdk/cloud/transport/loopback_fixture.h"

namespace vesk::cloud {
namespace {

using namespace testing_support;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using Tcp = asio::ip::tcp;

// The time-outs the tests give a transport: short, so that a case takes a second or two.
constexpr auto kShortTimeout = std::chrono::milliseconds(1000);

// Makes the send buffer of this process's socket from local port `localPort` to `peerPort` small.
// That is the transport's own socket, which a test reaches no other way; with it small, a server
// that stops reading stalls the transport's writes after a few KiB instead of a few MiB.
bool shrinkSendBuffer(std::uint16_t localPort, std::uint16_t peerPort, int bytes) {
    const auto portOf = [](int fd, auto query) -> int {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        if (query(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
            address.sin_family != AF_INET) {
            return -1;
        }
        return ntohs(address.sin_port);
    };
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        const int fd = std::atoi(entry.path().filename().c_str());
        if (portOf(fd, ::getsockname) == localPort && portOf(fd, ::getpeername) == peerPort) {
            return ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) == 0;
        }
    }
    return false;
}

// A TLS WebSocket server for one connection, on a thread of its own: it accepts, completes TLS and
// the upgrade with the loopback certificate, then runs the case's behaviour on the stream.
class PeerServer {
public:
    using Stream = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;
    using Behaviour = std::function<void(Stream&, PeerServer&)>;

    // `receiveBufferBytes` other than 0 is set on the listening socket, so that the accepted one
    // advertises a small window from the start.
    PeerServer(const terminator::TestCertificates& certificates, int receiveBufferBytes,
               Behaviour behaviour)
        : tls_(asio::ssl::context::tls_server), acceptor_(io_) {
        tls_.use_certificate_chain(asio::buffer(certificates.serverCertificatePem));
        tls_.use_private_key(asio::buffer(certificates.serverKeyPem), asio::ssl::context::pem);
        acceptor_.open(Tcp::v4());
        if (receiveBufferBytes > 0) {
            acceptor_.set_option(asio::socket_base::receive_buffer_size(receiveBufferBytes));
        }
        acceptor_.bind({asio::ip::make_address("127.0.0.1"), 0});
        acceptor_.listen();
        port_ = acceptor_.local_endpoint().port();
        thread_ = std::thread([this, behaviour = std::move(behaviour)] { serve(behaviour); });
    }

    ~PeerServer() {
        {
            // Ends the blocking calls of the server's thread. Under the lock, so that the
            // connection's descriptor is not closed (and its number taken again) meanwhile.
            std::lock_guard lock(mutex_);
            stopping_ = true;
            ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
            if (connectionFd_ >= 0) ::shutdown(connectionFd_, SHUT_RDWR);
        }
        changed_.notify_all();
        thread_.join();
    }

    std::string url() const { return "wss://127.0.0.1:" + std::to_string(port_) + "/ws"; }
    std::uint16_t port() const { return port_; }

    // The client's port, once the upgrade is done (0 before; waits at most kGenerousWait).
    std::uint16_t waitForClientPort() {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, kGenerousWait, [&] { return clientPort_ != 0; });
        return clientPort_;
    }

    // For the behaviour: returns once the test is over.
    void waitUntilStopped() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stopping_; });
    }
    // For the behaviour: waits at most `wait` for the end of the test; whether it has come.
    bool stoppedWithin(std::chrono::milliseconds wait) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, wait, [&] { return stopping_; });
    }

    // For the behaviour: a message it received; for the test, waits for it.
    void deliver(Bytes message) {
        std::lock_guard lock(mutex_);
        received_ = std::move(message);
        changed_.notify_all();
    }
    std::optional<Bytes> waitForMessage() {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, kGenerousWait, [&] { return received_.has_value(); });
        return received_;
    }

private:
    void serve(const Behaviour& behaviour) {
        Tcp::socket socket(io_);
        beast::error_code ec;
        acceptor_.accept(socket, ec);
        if (ec) return;
        const std::uint16_t clientPort = socket.remote_endpoint(ec).port();
        {
            std::lock_guard lock(mutex_);
            connectionFd_ = socket.native_handle();
        }
        Stream stream(std::move(socket), tls_);
        stream.next_layer().handshake(asio::ssl::stream_base::server, ec);
        if (!ec) stream.accept(ec);
        if (!ec) {
            {
                std::lock_guard lock(mutex_);
                clientPort_ = clientPort;
            }
            changed_.notify_all();
            behaviour(stream, *this);
        }
        std::lock_guard lock(mutex_);
        connectionFd_ = -1;
        beast::get_lowest_layer(stream).close();
    }

    asio::io_context io_;
    asio::ssl::context tls_;
    Tcp::acceptor acceptor_;
    std::uint16_t port_ = 0;
    std::mutex mutex_;
    int connectionFd_ = -1;
    std::condition_variable changed_;
    bool stopping_ = false;
    std::uint16_t clientPort_ = 0;
    std::optional<Bytes> received_;
    std::thread thread_;
};

class KQWebSocketPeerWaits : public LoopbackTest {
protected:
    // Starts the server and points the loopback environment at it.
    PeerServer& startPeer(int receiveBufferBytes, PeerServer::Behaviour behaviour) {
        peer_ = std::make_unique<PeerServer>(server_->certificates(), receiveBufferBytes,
                                             std::move(behaviour));
        VeskCloudEnvironments::set({"loopback", peer_->url(), kLoopbackCa});
        return *peer_;
    }

    // A transport with short time-outs, opened.
    std::shared_ptr<KQWebSocket> openShortWaits(std::chrono::milliseconds timeout = kShortTimeout) {
        auto socket = makeSocket(std::nullopt, peer_->url());
        socket->setWriteStallTimeout(timeout);
        socket->setCloseTimeout(timeout);
        socket->open();
        EXPECT_TRUE(delegate_->waitFor(Event::Kind::Open)) << "the socket did not open";
        return socket;
    }

    // Lets go of the transport and waits until nothing else holds it; if something still does,
    // the fixture takes it back, to close it.
    bool isLetGo(std::shared_ptr<KQWebSocket> socket) {
        const std::weak_ptr<KQWebSocket> weak = socket;
        std::erase(sockets_, socket);
        socket.reset();
        const auto deadline = std::chrono::steady_clock::now() + kGenerousWait;
        while (!weak.expired() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (auto held = weak.lock()) {
            sockets_.push_back(std::move(held));
            return false;
        }
        return true;
    }

    void TearDown() override {
        LoopbackTest::TearDown();
        peer_.reset();
    }

    std::unique_ptr<PeerServer> peer_;
};

const auto quiet = [](PeerServer::Stream&, PeerServer& server) { server.waitUntilStopped(); };

// A server that stops reading: the transport's writes stall once the socket buffers are full.
// Past the write time-out the transport fails with a write error and drops what it queued (the
// close frame too, when a close waits behind the stalled write), and nothing holds it any longer.
struct StallCase {
    const char* name;
    bool closeBehindTheStall;
};

void PrintTo(const StallCase& c, std::ostream* os) { *os << c.name; }

class StalledWrites : public KQWebSocketPeerWaits,
                      public ::testing::WithParamInterface<StallCase> {};

TEST_P(StalledWrites, FailTheTransportAndLetItGo) {
    PeerServer& peer = startPeer(4096, quiet);
    std::shared_ptr<KQWebSocket> socket = openShortWaits();
    ASSERT_TRUE(shrinkSendBuffer(peer.waitForClientPort(), peer.port(), 4096));
    // Far more than the two socket buffers hold.
    auto lastWritten = std::make_shared<std::promise<bool>>();
    for (int i = 0; i < 15; ++i) socket->send(Bytes(64 * 1024, 0x5A));
    socket->sendMetricsData(Bytes(64 * 1024, 0x5B),
                            [lastWritten](bool written) { lastWritten->set_value(written); });
    if (GetParam().closeBehindTheStall) socket->close();

    const auto end = delegate_->waitForEnd();
    ASSERT_TRUE(end);
    ASSERT_EQ(end->kind, Event::Kind::Fail);
    EXPECT_EQ(end->error.domain, kKQWebSocketErrorDomain);
    EXPECT_EQ(end->error.code, KQWriteFailed);
    EXPECT_EQ(end->error.localizedDescription, "Error writing to stream");
    EXPECT_EQ(socket->readyState(), KQReadyState::CLOSED);
    auto written = lastWritten->get_future();
    ASSERT_EQ(written.wait_for(kGenerousWait), std::future_status::ready);
    EXPECT_FALSE(written.get());

    EXPECT_TRUE(isLetGo(std::move(socket)));
}

INSTANTIATE_TEST_SUITE_P(Cases, StalledWrites,
                         ::testing::Values(StallCase{"writeStalls", false},
                                           StallCase{"closeBehindTheStall", true}),
                         [](const ::testing::TestParamInfo<StallCase>& p) {
                             return std::string(p.param.name);
                         });

// Servers that take what the transport sends at a pace of their own, with a write time-out of two
// seconds and the transport's default buffers. The kernel wakes a blocked write only once a third
// of the send buffer (MiBs) has drained, which a steady reader of either pace below does once in
// several time-outs. Its stack acknowledges what it takes in steps of its receive buffer (a Linux
// peer reopens the window that unread bytes closed once it has read them out: about 128 KiB by
// default), so a reader must take a receive buffer within the time-out for anything to show: at
// the default buffer about 270 KB a second; at a few KB a second, a server whose receive buffer is
// a few KiB. (With the default time-out of 30 s, the default buffer shows 4 KB a second.)
constexpr auto kReaderTimeout = std::chrono::milliseconds(2000);
constexpr auto kReadTick = std::chrono::milliseconds(60);
constexpr std::size_t kSteadyPiece = 16 * 1024;  // taken each tick: about 270 KB a second
constexpr std::size_t kTricklePiece = 512;       // about 8 KB a second
constexpr int kSmallReceiveBuffer = 4096;

// Takes up to `piece` bytes each tick, raw off the server's TCP socket (what they hold does not
// matter), until the test is over; `taken` counts them.
PeerServer::Behaviour takeRawEachTick(std::size_t piece,
                                      std::shared_ptr<std::atomic<std::size_t>> taken) {
    return [piece, taken](PeerServer::Stream& stream, PeerServer& server) {
        std::vector<std::uint8_t> buffer(piece);
        beast::error_code ec;
        while (!ec && !server.stoppedWithin(kReadTick)) {
            *taken += beast::get_lowest_layer(stream).socket().read_some(asio::buffer(buffer), ec);
        }
        server.waitUntilStopped();
    };
}

struct ReaderCase {
    const char* name;
    std::size_t piece;  // taken each tick; 0: nothing
    int receiveBuffer;  // the server's receive buffer; 0: the default
    bool cut;
};

void PrintTo(const ReaderCase& c, std::ostream* os) { *os << c.name; }

class ServerReaders : public KQWebSocketPeerWaits,
                      public ::testing::WithParamInterface<ReaderCase> {};

// A message far larger than the socket buffers and than what the reader takes meanwhile: its
// write is under way throughout. A server that takes none of it fails the transport at the write
// time-out; one that takes it steadily is not cut over three time-outs, in which the write never
// completes.
TEST_P(ServerReaders, AreCutOnlyWhenTheyTakeNothingForTheWriteTimeout) {
    const ReaderCase& c = GetParam();
    auto taken = std::make_shared<std::atomic<std::size_t>>(0);
    startPeer(c.receiveBuffer, c.piece == 0 ? quiet : takeRawEachTick(c.piece, taken));
    std::shared_ptr<KQWebSocket> socket = openShortWaits(kReaderTimeout);
    auto written = std::make_shared<std::promise<bool>>();
    socket->sendMetricsData(Bytes(16u << 20, 0x5A),
                            [written](bool done) { written->set_value(done); });
    auto outcome = written->get_future();

    if (c.cut) {
        const auto end = delegate_->waitForEnd();
        ASSERT_TRUE(end);
        ASSERT_EQ(end->kind, Event::Kind::Fail);
        EXPECT_EQ(end->error.code, KQWriteFailed);
        ASSERT_EQ(outcome.wait_for(kGenerousWait), std::future_status::ready);
        EXPECT_FALSE(outcome.get());
        return;
    }
    std::this_thread::sleep_for(3 * kReaderTimeout);
    EXPECT_EQ(delegate_->count(Event::Kind::Fail), 0u);
    EXPECT_EQ(socket->readyState(), KQReadyState::OPEN);
    EXPECT_EQ(outcome.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "the message was written whole: the reader was not slow";
    EXPECT_GT(taken->load(), 10 * c.piece) << "the reader hardly read";
    // The server goes, which ends the write at once.
    peer_.reset();
    EXPECT_TRUE(delegate_->waitForEnd());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServerReaders,
    ::testing::Values(ReaderCase{"takesNothing", 0, 0, true},
                      ReaderCase{"takesNothingIntoASmallBuffer", 0, kSmallReceiveBuffer, true},
                      ReaderCase{"takesASteadyStream", kSteadyPiece, 0, false},
                      ReaderCase{"takesAFewKBASecond", kTricklePiece, kSmallReceiveBuffer, false}),
    [](const ::testing::TestParamInfo<ReaderCase>& p) { return std::string(p.param.name); });

// Closes behind a message that the server takes slowly (a piece of plaintext each tick) with the
// default buffers: the close waits while the server takes what was sent before the close frame,
// however many close time-outs it takes over it, and ends as the server sees it through (its
// answering close frame, the end of its stream), not by a cut of ours while it still reads.
constexpr std::size_t kMessageBeforeClose = 1u << 20;

// Reads the plaintext under the WebSocket, a piece each tick, until `enough` bytes or the end of
// the stream; `taken` counts them.
void takePlaintextEachTick(PeerServer::Stream& stream, PeerServer& server, std::size_t enough,
                           std::atomic<std::size_t>& taken) {
    std::vector<std::uint8_t> buffer(kSteadyPiece);
    beast::error_code ec;
    while (!ec && taken < enough && !server.stoppedWithin(kReadTick)) {
        // A read returns one TLS record at most: a few KiB of the transport's.
        for (std::size_t piece = 0; !ec && piece < kSteadyPiece && taken < enough;) {
            const std::size_t got = stream.next_layer().read_some(
                asio::buffer(buffer.data(), std::min(kSteadyPiece - piece, enough - taken)), ec);
            piece += got;
            taken += got;
        }
    }
}

struct SlowCloseCase {
    const char* name;
    bool serverCloses;  // else the transport does, right after the message
    std::int64_t code;
    std::optional<std::string> reason;
};

void PrintTo(const SlowCloseCase& c, std::ostream* os) { *os << c.name; }

class SlowServerCloses : public KQWebSocketPeerWaits,
                         public ::testing::WithParamInterface<SlowCloseCase> {};

TEST_P(SlowServerCloses, WaitWhileTheServerTakesWhatWasSentBefore) {
    const SlowCloseCase& c = GetParam();
    auto taken = std::make_shared<std::atomic<std::size_t>>(0);
    startPeer(0, [c, taken](PeerServer::Stream& stream, PeerServer& server) {
        const auto writeRaw = [&](const Bytes& bytes) {
            beast::error_code ec;
            asio::write(stream.next_layer(), asio::buffer(bytes), ec);
        };
        if (c.serverCloses) {
            // Once the message is on its way: a close frame (4001 "bye"), then everything up to
            // the end of the stream.
            takePlaintextEachTick(stream, server, 1, *taken);
            writeRaw({0x88, 0x05, 0x0F, 0xA1, 'b', 'y', 'e'});
            takePlaintextEachTick(stream, server, SIZE_MAX, *taken);
        } else {
            // The message (a 14-byte header) and the close frame (8 bytes), then the answer.
            takePlaintextEachTick(stream, server, kMessageBeforeClose + 14 + 8, *taken);
            writeRaw({0x88, 0x02, 0x03, 0xE8});
        }
        beast::error_code ignored;
        beast::get_lowest_layer(stream).socket().shutdown(Tcp::socket::shutdown_both, ignored);
        server.waitUntilStopped();
    });
    std::shared_ptr<KQWebSocket> socket = openShortWaits(kReaderTimeout);
    socket->send(ByteView(Bytes(kMessageBeforeClose, 0x5A)));
    if (!c.serverCloses) socket->close();

    const auto end = delegate_->waitForEnd();
    ASSERT_TRUE(end);
    ASSERT_EQ(end->kind, Event::Kind::Close) << end->error.description();
    EXPECT_EQ(end->code, c.code);
    EXPECT_EQ(end->reason, c.reason);
    EXPECT_TRUE(end->wasClean);
    EXPECT_GE(taken->load(), kMessageBeforeClose)
        << "the connection ended while the server was still taking the message";
}

INSTANTIATE_TEST_SUITE_P(Cases, SlowServerCloses,
                         ::testing::Values(SlowCloseCase{"ownClose", false, 1000, std::nullopt},
                                           SlowCloseCase{"serverClose", true, 4001, "bye"}),
                         [](const ::testing::TestParamInfo<SlowCloseCase>& p) {
                             return std::string(p.param.name);
                         });

// A close that the server does not see through: it ends at the close time-out, reported as far as
// it got, and nothing holds the transport any longer.
struct UnendedCloseCase {
    const char* name;
    // What the server does once open (the transport's close frame, if any, is never answered).
    PeerServer::Behaviour behaviour;
    bool closeFirst;  // the transport starts the close
    Event::Kind kind;
    std::int64_t code;
    std::optional<std::string> reason;  // checked when set
    bool wasClean;
};

void PrintTo(const UnendedCloseCase& c, std::ostream* os) { *os << c.name; }

class UnendedCloses : public KQWebSocketPeerWaits,
                      public ::testing::WithParamInterface<UnendedCloseCase> {};

TEST_P(UnendedCloses, EndAtTheCloseTimeout) {
    const UnendedCloseCase& c = GetParam();
    startPeer(0, c.behaviour);
    std::shared_ptr<KQWebSocket> socket = openShortWaits();
    if (c.closeFirst) socket->close();

    const auto end = delegate_->waitForEnd();
    ASSERT_TRUE(end);
    ASSERT_EQ(end->kind, c.kind) << end->error.description();
    EXPECT_EQ(end->code, c.code);
    if (c.reason) {
        EXPECT_EQ(end->reason, c.reason);
    }
    EXPECT_EQ(end->wasClean, c.wasClean);
    EXPECT_EQ(socket->readyState(), KQReadyState::CLOSED);

    EXPECT_TRUE(isLetGo(std::move(socket)));
}

// Writes bytes onto the server's TLS stream outside WebSocket framing, then goes quiet: it neither
// reads nor ends TLS or TCP.
PeerServer::Behaviour sendThenQuiet(Bytes bytes) {
    return [bytes = std::move(bytes)](PeerServer::Stream& stream, PeerServer& server) {
        beast::error_code ec;
        asio::write(stream.next_layer(), asio::buffer(bytes), ec);
        server.waitUntilStopped();
    };
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnendedCloses,
    ::testing::Values(
        // Our close frame goes out and is never answered.
        UnendedCloseCase{"ownCloseUnanswered", quiet, true, Event::Kind::Close, 1001,
                         "Stream end encountered", false},
        // The server's close frame is read and answered; the server never ends TLS or TCP.
        UnendedCloseCase{"serverCloseThenQuiet",
                         sendThenQuiet({0x88, 0x05, 0x0F, 0xA1, 'b', 'y', 'e'}), false,
                         Event::Kind::Close, 4001, "bye", true},
        // A masked frame: the transport closes with 1002; the server never ends TLS or TCP.
        UnendedCloseCase{"protocolErrorThenQuiet", sendThenQuiet({0x82, 0x81, 1, 2, 3, 4, 'x' ^ 1}),
                         false, Event::Kind::Close, 1002, std::nullopt, false}),
    [](const ::testing::TestParamInfo<UnendedCloseCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace vesk::cloud
