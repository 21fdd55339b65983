// The transport end to end over loopback TLS against the stand-in terminator.
#include "sdk/cloud/transport/kq_web_socket.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include "sdk/services/logging/console_logger.h"
#include "tests/sdk/cloud/transport/loopback_fixture.h"

namespace vesk::cloud {
namespace {

using namespace testing_support;

// Converts one PEM certificate to DER with OpenSSL. The first i2d_X509 call has a null output and
// only returns the length, which sizes `der`. The second call writes the bytes and advances `out`,
// so a copy of the data pointer is passed in and `der` itself keeps pointing at the start.
Bytes derOfPem(const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    Bytes der(static_cast<std::size_t>(i2d_X509(cert, nullptr)));
    unsigned char* out = der.data();
    i2d_X509(cert, &out);
    X509_free(cert);
    return der;
}

// A text message yields an empty vector, so comparing it with a frame fails the expectation
// instead of throwing, as std::get would.
Bytes messageBytes(const KQMessage& message) {
    const auto* bytes = std::get_if<Bytes>(&message);
    return bytes != nullptr ? *bytes : Bytes{};
}

using KQWebSocketLoopback = LoopbackTest;

// Registered during static initialisation, so the environment is set up before any test runs;
// gtest owns it, and the pointer is kept only so that the expression runs.
const auto* const kRoot = ::testing::AddGlobalTestEnvironment(new TemporaryRoot);

// Opens through a URL whose path is /anything. It checks the states CONNECTING then OPEN, the
// negotiated subprotocol, and that the recorded server certificate matches the server's own
// certificate byte for byte in DER.
TEST_F(KQWebSocketLoopback, OpensWithTheFixedUpgradeAndRecordsTheServerCertificate) {
    // The environment names the host and port only, so a socket URL with another path still
    // matches; the upgrade asks for /ws whatever the path.
    VeskCloudEnvironments::set(
        {"loopback", "wss://127.0.0.1:" + std::to_string(server_->port()), kLoopbackCa});
    auto socket = makeSocket(std::nullopt,
                             "wss://127.0.0.1:" + std::to_string(server_->port()) + "/anything");
    EXPECT_EQ(socket->readyState(), KQReadyState::CONNECTING);
    socket->open();
    ASSERT_TRUE(delegate_->waitFor(Event::Kind::Open));
    EXPECT_EQ(socket->readyState(), KQReadyState::OPEN);
    EXPECT_EQ(socket->protocol(), "vesk-ep-v0");
    EXPECT_EQ(socket->serverCertificate(), derOfPem(server_->certificates().serverCertificatePem));
    // Only nonzero is required, so any suite the TLS handshake settles on passes.
    EXPECT_NE(socket->cipherSuite(), 0);

    const auto upgrade = server_->lastUpgradeRequest();
    ASSERT_TRUE(upgrade);
    // The target is /ws although the socket's URL path is /anything. Origin is the https form of
    // host and port with a trailing slash, and the version header is 13.
    EXPECT_EQ(upgrade->target, "/ws");
    EXPECT_EQ(upgrade->host, "127.0.0.1:" + std::to_string(server_->port()));
    EXPECT_EQ(upgrade->origin, "https://127.0.0.1:" + std::to_string(server_->port()) + "/");
    EXPECT_EQ(upgrade->subprotocol, "vesk-ep-v0");
    EXPECT_EQ(upgrade->version, "13");
}

TEST_F(KQWebSocketLoopback, HostNameComesFromTheParsedUrl) {
    // "localhost" is in the certificate; any port works.
    const std::string url = "wss://localhost:" + std::to_string(server_->port()) + "/ws";
    VeskCloudEnvironments::set({"loopback", url, kLoopbackCa});
    auto socket = makeSocket(std::nullopt, url);
    socket->open();
    ASSERT_TRUE(delegate_->waitFor(Event::Kind::Open));
    // The Host header carries the name as the URL wrote it, with its port, not the address it
    // resolved to.
    EXPECT_EQ(server_->lastUpgradeRequest()->host, "localhost:" + std::to_string(server_->port()));
}

TEST_F(KQWebSocketLoopback, FramesSentBeforeOpeningAreHeldAndKeepTheirOrder) {
    auto socket = makeSocket();
    // Queued while the socket is CONNECTING; the server must receive all three in call order once
    // the upgrade completes.
    socket->sendEPPing("Connecting to Vesk Cloud");
    socket->sendRequestWithRequestSeqNumAndWebsocketCounter("{}", 1, 1);
    socket->sendLogs("log");
    socket->open();
    const auto frames = received_.waitFor(3);
    ASSERT_EQ(frames.size(), 3u);
    // sendEPPing puts this particular body under the subject ping. Other bodies go out as data, as
    // "after", "other" and "marker" show further down.
    EXPECT_EQ(frames[0], encodeEpFrame("ping", 0, std::string_view("Connecting to Vesk Cloud")));
    EXPECT_EQ(frames[1], encodeEpFrame("ep-req", 1, std::string_view("{}")));
    EXPECT_EQ(frames[2], encodeEpFrame("ep-telemetry", 1, std::string_view("log")));

    // The EP ping was answered with a pong echoing handle and body.
    const auto pong = delegate_->waitFor(Event::Kind::Message);
    ASSERT_TRUE(pong);
    const auto parsed = parseEpMessage(messageBytes(pong->message));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->subject, "pong");
    // The handle is compared as the string "0" because parseEpMessage yields it as text; the pong
    // echoes the ping's handle and body.
    EXPECT_EQ(parsed->handle, "0");
    EXPECT_EQ(parsed->msgBody, "Connecting to Vesk Cloud");
}

// The generic send: the message as it is, in its place among the frames queued around it, before
// the transport opens as after; dropped once the close has begun.
TEST_F(KQWebSocketLoopback, SendQueuesTheMessageAsItIsInItsPlace) {
    auto socket = makeSocket();
    socket->sendEPPing("Connecting to Vesk Cloud");
    socket->send("held text");  // held behind the ping until the upgrade
    // The generic send records the request family whether it carries text or bytes.
    EXPECT_EQ(socket->veskMessageType(), kFamilyRequest);
    socket->open();
    ASSERT_TRUE(delegate_->waitFor(Event::Kind::Open));
    socket->sendLogs("log");
    socket->send(Bytes{0x00, 0xFF});
    EXPECT_EQ(socket->veskMessageType(), kFamilyRequest);
    socket->sendEPPing("after");
    socket->close();
    // Comes after close() has begun, so it never reaches the server; the expected list has no
    // "dropped" frame.
    socket->send("dropped");
    const auto end = delegate_->waitForEnd();
    ASSERT_TRUE(end);
    EXPECT_EQ(end->kind, Event::Kind::Close);
    // The two generic sends arrive as their bare bytes with no EP wrapping, each between the EP
    // frames queued around it. Held text keeps its place behind the ping queued before open().
    const std::vector<Bytes> expected = {
        encodeEpFrame("ping", 0, std::string_view("Connecting to Vesk Cloud")),
        Bytes{'h', 'e', 'l', 'd', ' ', 't', 'e', 'x', 't'},
        encodeEpFrame("ep-telemetry", 1, std::string_view("log")),
        Bytes{0x00, 0xFF},
        encodeEpFrame("data", 0, std::string_view("after")),
    };
    EXPECT_EQ(received_.frames(), expected);
}

TEST_F(KQWebSocketLoopback, EverySenderPutsItsSubjectHandleAndPayloadOnTheWire) {
    auto socket = openSocket();
    const Bytes compressed = {0x01, 0xAB, 0xCD};
    // The trailing comments give each frame's subject and handle. A text sender and its Data form
    // carry handles 1 and 2, while sendAppLogs follows sendLogs and sendLogsData to 3.
    socket->sendHelloAuth("hello");                                       // ep-auth 0
    socket->sendAuthReply("reply");                                       // ep-auth 0
    socket->sendRequestWithRequestSeqNumAndWebsocketCounter("r1", 1, 1);  // ep-req 1
    // The UDP setup draws from the same counter as location requests, so it takes 2 between the
    // requests that take 1 and 3.
    socket->sendUDPSetup(Bytes{'{', '}'});  // udp-setup 2 (same counter)
    socket->sendRequestDataWithRequestSeqNumAndWebsocketCounter(compressed, 2, 2);  // ep-req 3
    socket->sendAppModifiedLocation("a");             // ep-telemetry 1
    socket->sendAppModifiedLocationData(compressed);  // ep-telemetry 2
    socket->sendDiags("d");                           // ep-telemetry 1
    socket->sendWalk("w");                            // ep-req 1
    socket->sendLogs("l");                            // ep-telemetry 1
    socket->sendLogsData(compressed);                 // ep-telemetry 2
    socket->sendAppLogs("al");                        // ep-telemetry 3 (log counter)
    socket->sendMetrics("m");                         // ep-telemetry 1
    socket->sendMetricsData(compressed);              // ep-telemetry 2
    socket->sendAlert("x");                           // ep-telemetry 1
    socket->sendAlertData(compressed);                // ep-telemetry 2
    socket->sendRestQuery("q");                       // ep-rest 1
    // Only the low byte of the handle reaches the wire: 300 is 0x12C, so the frame carries 0x2C,
    // that is 44.
    socket->sendRESTPayloadAndHandle("p", 300);       // ep-rest 0x2C
    socket->sendFullRESTPayloadAndHandle(nlohmann::json{{"k", 1}}, 7);  // ep-rest 7
    // A string holding the lone byte 0xFF is not valid UTF-8, so the JSON cannot be serialised.
    // The expected list shows the frame is still sent, with handle 8 and an empty body.
    socket->sendFullRESTPayloadAndHandle(nlohmann::json{{"k", std::string("\xFF")}},
                                         8);           // unserialisable
    socket->sendHealthCheckPing("Health Check Ping");  // ping 0
    socket->sendEPPing("other");                       // data 0

    const std::vector<Bytes> expected = {
        encodeEpFrame("ep-auth", 0, std::string_view("hello")),
        encodeEpFrame("ep-auth", 0, std::string_view("reply")),
        encodeEpFrame("ep-req", 1, std::string_view("r1")),
        encodeEpFrame("udp-setup", 2, std::string_view("{}")),
        encodeEpFrame("ep-req", 3, compressed),
        encodeEpFrame("ep-telemetry", 1, std::string_view("a")),
        encodeEpFrame("ep-telemetry", 2, compressed),
        encodeEpFrame("ep-telemetry", 1, std::string_view("d")),
        encodeEpFrame("ep-req", 1, std::string_view("w")),
        encodeEpFrame("ep-telemetry", 1, std::string_view("l")),
        encodeEpFrame("ep-telemetry", 2, compressed),
        encodeEpFrame("ep-telemetry", 3, std::string_view("al")),
        encodeEpFrame("ep-telemetry", 1, std::string_view("m")),
        encodeEpFrame("ep-telemetry", 2, compressed),
        encodeEpFrame("ep-telemetry", 1, std::string_view("x")),
        encodeEpFrame("ep-telemetry", 2, compressed),
        encodeEpFrame("ep-rest", 1, std::string_view("q")),
        encodeEpFrame("ep-rest", 0x2C, std::string_view("p")),
        encodeEpFrame("ep-rest", 7, std::string_view(R"({"k":1})")),
        encodeEpFrame("ep-rest", 8, std::string_view()),
        encodeEpFrame("ping", 0, std::string_view("Health Check Ping")),
        encodeEpFrame("data", 0, std::string_view("other")),
    };
    const auto frames = received_.waitFor(expected.size());
    ASSERT_EQ(frames.size(), expected.size());
    // Compared one by one so that a mismatch names the index of the frame that differs.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(frames[i], expected[i]) << "frame " << i;
    }
    // r1, the UDP setup and the compressed request took 1, 2 and 3. sendWalk went out as ep-req 1
    // without moving the counter, so it ends at 3.
    EXPECT_EQ(socket->getHandleCounter(), 3);
    // The last send was an EP ping, and each sender overwrites the family recorded before it.
    EXPECT_EQ(socket->veskMessageType(), kFamilyEPPing);
}

TEST_F(KQWebSocketLoopback, LocationRequestHandlesCycleOnTheWire) {
    auto socket = openSocket();
    for (int i = 0; i < 128; ++i) {
        socket->sendRequestWithRequestSeqNumAndWebsocketCounter("{}", i, i);
    }
    const auto frames = received_.waitFor(128);
    ASSERT_EQ(frames.size(), 128u);
    for (std::size_t i = 0; i < 127; ++i) {
        // The test reads the handle at byte 9 of each ep-req frame. Requests 1 to 127 carry 1 to
        // 127, and the 128th wraps back to 1, so 0 is never used.
        EXPECT_EQ(frames[i][9], i + 1);
    }
    EXPECT_EQ(frames[127][9], 1);
}

TEST_F(KQWebSocketLoopback, HealthCheckPingIsRefusedWhileConnecting) {
    auto socket = makeSocket();
    socket->sendHealthCheckPing("Health Check Ping");  // CONNECTING: nothing queued
    socket->open();
    ASSERT_TRUE(delegate_->waitFor(Event::Kind::Open));
    socket->sendHealthCheckPing("Health Check Ping");
    // A marker frame to wait on: had the ping sent while CONNECTING been held, it would have
    // arrived first and pushed this marker to the third frame.
    socket->sendEPPing("marker");
    const auto frames = received_.waitFor(2);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], encodeEpFrame("ping", 0, std::string_view("Health Check Ping")));
    EXPECT_EQ(frames[1], encodeEpFrame("data", 0, std::string_view("marker")));
}

TEST_F(KQWebSocketLoopback, WebSocketPingsBothWays) {
    auto socket = openSocket();
    const Bytes payload = {'C', 'l', 'i', 'e', 'n', 't', ' ', 'P', 'i', 'n', 'g'};
    // A WebSocket control ping, not an EP frame; the delegate gets the pong with the same payload.
    socket->sendPing(payload);
    const auto pong = delegate_->waitFor(Event::Kind::Pong);
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->pong, payload);

    // A ping from the server is answered with the same bytes.
    std::promise<std::string> answered;
    server_->setPongObserver([&](const std::string& body) { answered.set_value(body); });
    server_->sendPing("abc");
    auto future = answered.get_future();
    ASSERT_EQ(future.wait_for(kGenerousWait), std::future_status::ready);
    EXPECT_EQ(future.get(), "abc");
    // Cleared before `answered` goes out of scope, so a later pong cannot reach the destroyed
    // promise.
    server_->setPongObserver(nullptr);
}

TEST_F(KQWebSocketLoopback, ChosenPingAnswersAreLeftUnsent) {
    auto socket = openSocket();
    // The server answers none of the pings carrying this payload that {1, 3} selects. Of the four
    // sent below, two therefore get a pong.
    server_->losePingAnswers("Ping Loss Test", {1, 3});
    const Bytes lossTest = {'P', 'i', 'n', 'g', ' ', 'L', 'o', 's', 's', ' ', 'T', 'e', 's', 't'};
    for (int i = 0; i < 4; ++i) socket->sendPing(lossTest);
    // Other payloads are answered, and the server answers in order: once this pong is back, every
    // earlier ping has had its answer or lost it.
    const Bytes marker = {'m', 'a', 'r', 'k'};
    socket->sendPing(marker);
    // Index 2 is the third pong. With answers kept in order, the marker's pong arriving third
    // means the two remaining lossTest pings were lost, not late.
    const auto third = delegate_->waitFor(Event::Kind::Pong, 2);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->pong, marker);
    EXPECT_EQ(delegate_->waitFor(Event::Kind::Pong, 0)->pong, lossTest);
    EXPECT_EQ(delegate_->waitFor(Event::Kind::Pong, 1)->pong, lossTest);
    // Exactly three: two lossTest answers and the marker, with nothing straggling in after it.
    EXPECT_EQ(delegate_->count(Event::Kind::Pong), 3u);

    // Frames still flow both ways after a dropped pong.
    socket->sendEPPing("after");
    // Only the last received frame is checked; it is the single frame sent since the pings.
    EXPECT_EQ(textOf(received_.waitFor(1).back()),
              textOf(encodeEpFrame("data", 0, std::string_view("after"))));
    server_->sendFrame("ep-req", 1, "{}");
    ASSERT_TRUE(delegate_->waitFor(Event::Kind::Message));

    // With the fault switched off, the same payload is answered again and becomes the fourth pong,
    // at index 3.
    server_->resetFaults();
    socket->sendPing(lossTest);  // the fifth: answered again
    const auto fourth = delegate_->waitFor(Event::Kind::Pong, 3);
    ASSERT_TRUE(fourth);
    EXPECT_EQ(fourth->pong, lossTest);
}

TEST_F(KQWebSocketLoopback, ReceivesBinaryAndTextMessages) {
    auto socket = openSocket();
    server_->sendFrame("ep-req", 5, "{}");
    server_->sendTextMessage("plain text");
    const auto first = delegate_->waitFor(Event::Kind::Message, 0);
    const auto second = delegate_->waitFor(Event::Kind::Message, 1);
    ASSERT_TRUE(first && second);
    // The binary message arrives as the raw frame bytes, unparsed, and the text message as a
    // string.
    EXPECT_EQ(messageBytes(first->message), encodeEpFrame("ep-req", 5, std::string_view("{}")));
    EXPECT_EQ(std::get<std::string>(second->message), "plain text");
}

// ---- Fault switches
// -------------------------------------------------------------------------------

struct UpgradeFaultCase {
    const char* name;
    std::function<void(terminator::Terminator&)> arm;
    // Subprotocols offered by the socket; nullopt offers no list, and the server's answer is then
    // accepted as it is.
    std::optional<std::vector<std::string>> protocols;
    std::int64_t code;
    std::string description;
    // The HTTP status expected in the error; none where the server did answer 101 but the
    // handshake was wrong in another way.
    std::optional<std::int64_t> status;
};

void PrintTo(const UpgradeFaultCase& c, std::ostream* os) { *os << c.name; }

class UpgradeFaults : public LoopbackTest,
                      public ::testing::WithParamInterface<UpgradeFaultCase> {};

TEST_P(UpgradeFaults, FailTheTransport) {
    const UpgradeFaultCase& c = GetParam();
    c.arm(*server_);
    auto socket = makeSocket(c.protocols);
    const auto failure = openToFailure(*socket);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->domain, kKQWebSocketErrorDomain);
    EXPECT_EQ(failure->code, c.code);
    EXPECT_EQ(failure->localizedDescription, c.description);
    EXPECT_EQ(failure->httpResponseStatusCode, c.status);
    EXPECT_EQ(socket->readyState(), KQReadyState::CLOSED);
    // A failed upgrade reaches only the failure callback: never open, and never close as well.
    EXPECT_EQ(delegate_->count(Event::Kind::Open), 0u);
    EXPECT_EQ(delegate_->count(Event::Kind::Close), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Switches, UpgradeFaults,
    ::testing::Values(
        UpgradeFaultCase{
            "refused403",
            [](terminator::Terminator& server) { server.refuseUpgradesWithStatus(403); },
            std::nullopt, KQBadResponseCode, "received bad response code from server 403", 403},
        // The upgrade insists on 101: a 2xx answer does not open the socket.
        UpgradeFaultCase{
            "answered200",
            [](terminator::Terminator& server) { server.refuseUpgradesWithStatus(200); },
            std::nullopt, KQBadResponseCode, "received bad response code from server 200", 200},
        UpgradeFaultCase{"wrongAccept",
                         [](terminator::Terminator& server) { server.sendWrongAccept(true); },
                         std::nullopt, KQInvalidHandshake, "Invalid Sec-WebSocket-Accept response",
                         std::nullopt},
        UpgradeFaultCase{
            "unrequestedSubprotocol",
            [](terminator::Terminator& server) { server.answerSubprotocol("other-protocol"); },
            std::vector<std::string>{"vesk-ep-v0"}, KQInvalidHandshake,
            "Server specified Sec-WebSocket-Protocol that wasn't requested", std::nullopt}),
    [](const ::testing::TestParamInfo<UpgradeFaultCase>& p) { return std::string(p.param.name); });

// Paired with unrequestedSubprotocol: the same server answer fails a socket that offered a list,
// but is taken and reported by protocol() when none was offered.
TEST_F(KQWebSocketLoopback, AnySubprotocolIsTakenWithoutAList) {
    server_->answerSubprotocol("other-protocol");
    auto socket = makeSocket();
    socket->open();
    ASSERT_TRUE(delegate_->waitFor(Event::Kind::Open));
    EXPECT_EQ(socket->protocol(), "other-protocol");
}

struct CloseFaultCase {
    const char* name;
    std::function<void(terminator::Terminator&)> act;
    std::int64_t code;
    std::optional<std::string> reason;  // checked when set
    bool wasClean;
    // The code and reason of the transport's close frame as the server read it, when checked.
    std::optional<std::pair<std::uint16_t, std::string>> answer = std::nullopt;
};

// The last close frame a client sent to `server`, once it has read one (at most kGenerousWait).
std::optional<std::pair<std::uint16_t, std::string>> awaitClientClose(
    const terminator::Terminator& server) {
    // lastClientClose is read as it stands at that moment, so it is polled every 5 ms until the
    // deadline; nullopt on timeout makes the comparison fail with a readable value.
    const auto deadline = std::chrono::steady_clock::now() + kGenerousWait;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto close = server.lastClientClose()) return close;
        std::this_thread::sleep_for(5ms);
    }
    return std::nullopt;
}

void PrintTo(const CloseFaultCase& c, std::ostream* os) { *os << c.name; }

class CloseFaults : public LoopbackTest, public ::testing::WithParamInterface<CloseFaultCase> {};

TEST_P(CloseFaults, ReachTheCloseCallback) {
    const CloseFaultCase& c = GetParam();
    auto socket = openSocket();
    c.act(*server_);
    const auto end = delegate_->waitForEnd();
    ASSERT_TRUE(end);
    // If the connection ended in a failure instead, the error's description is printed.
    ASSERT_EQ(end->kind, Event::Kind::Close) << end->error.description();
    EXPECT_EQ(end->code, c.code);
    if (c.reason) {
        EXPECT_EQ(end->reason, c.reason);
    }
    EXPECT_EQ(end->wasClean, c.wasClean);
    EXPECT_EQ(socket->readyState(), KQReadyState::CLOSED);
    if (c.answer) {
        EXPECT_EQ(awaitClientClose(*server_), c.answer);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Switches, CloseFaults,
    ::testing::Values(
        // A close started by the server is reported as the server sent it and answered with 1000.
        CloseFaultCase{"serverClose4001",
                       [](terminator::Terminator& server) { server.closeConnections(4001, "bye"); },
                       4001, "bye", true, std::pair<std::uint16_t, std::string>{1000, ""}},
        // The whole reason, a NUL byte in it included.
        CloseFaultCase{"serverCloseReasonWithNul",
                       [](terminator::Terminator& server) {
                           // Built with an explicit length of 9 so the string keeps the NUL and
                           // the bytes after it; a plain literal would stop at the NUL.
                           server.closeConnections(4001, std::string("bye\0later", 9));
                       },
                       4001, std::string("bye\0later", 9), true},
        CloseFaultCase{"serverClose1000",
                       [](terminator::Terminator& server) { server.closeConnections(1000, ""); },
                       1000, std::nullopt, true},
        // The edges of the codes a server may send: 1003 and 1007, 1011, 3000 and 4999 are taken;
        // 1012, 1013, 2999 and 5000 up are protocol errors, answered with 1002 and the reason.
        CloseFaultCase{"closeCode1003",
                       [](terminator::Terminator& server) {
                           // 0x88 is a final close frame and 0x02 its unmasked payload length,
                           // followed by the code in big-endian: 0x03EB is 1003.
                           server.sendRaw({0x88, 0x02, 0x03, 0xEB});
                       },
                       1003, std::nullopt, true, std::pair<std::uint16_t, std::string>{1000, ""}},
        CloseFaultCase{"closeCode1007",
                       [](terminator::Terminator& server) {
                           // 0x03EF is 1007, taken as a valid code.
                           server.sendRaw({0x88, 0x02, 0x03, 0xEF});
                       },
                       1007, std::nullopt, true},
        CloseFaultCase{"closeCode1011",
                       [](terminator::Terminator& server) {
                           // 0x03F3 is 1011, the highest taken in the 1000 range.
                           server.sendRaw({0x88, 0x02, 0x03, 0xF3});
                       },
                       1011, std::nullopt, true},
        CloseFaultCase{"closeCode3000",
                       [](terminator::Terminator& server) {
                           // 0x0BB8 is 3000, the lowest of the upper range that is taken.
                           server.sendRaw({0x88, 0x02, 0x0B, 0xB8});
                       },
                       3000, std::nullopt, true},
        CloseFaultCase{"closeCode4999",
                       [](terminator::Terminator& server) {
                           // Payload length 5, a two-byte code 0x1387 (4999) followed by the
                           // reason "end".
                           server.sendRaw({0x88, 0x05, 0x13, 0x87, 'e', 'n', 'd'});
                       },
                       4999, "end", true, std::pair<std::uint16_t, std::string>{1000, ""}},
        CloseFaultCase{
            "closeCode1012",
            [](terminator::Terminator& server) {
                // 0x03F4 is 1012, which is refused; the transport closes with 1002, and both the
                // callback and its own close frame carry the reason naming the code.
                server.sendRaw({0x88, 0x02, 0x03, 0xF4});
            },
            1002, "Cannot have close code of 1012", false,
            std::pair<std::uint16_t, std::string>{1002, "Cannot have close code of 1012"}},
        CloseFaultCase{"closeCode1013",
                       [](terminator::Terminator& server) {
                           // 0x03F5 is 1013, refused like 1012.
                           server.sendRaw({0x88, 0x02, 0x03, 0xF5});
                       },
                       1002, "Cannot have close code of 1013", false},
        CloseFaultCase{"closeCode2999",
                       [](terminator::Terminator& server) {
                           // 0x0BB7 is 2999, just below the upper range; the case checks the code
                           // but no reason.
                           server.sendRaw({0x88, 0x02, 0x0B, 0xB7});
                       },
                       1002, std::nullopt, false},
        CloseFaultCase{
            "closeCode5000",
            [](terminator::Terminator& server) {
                // Code 0x1388 (5000) with the reason "no"; the transport reports its own reason
                // instead of the server's.
                server.sendRaw({0x88, 0x04, 0x13, 0x88, 'n', 'o'});
            },
            1002, "Cannot have close code of 5000", false,
            std::pair<std::uint16_t, std::string>{1002, "Cannot have close code of 5000"}},
        CloseFaultCase{"closeCode65535",
                       [](terminator::Terminator& server) {
                           // 0xFFFF is 65535, the largest value two bytes can hold.
                           server.sendRaw({0x88, 0x02, 0xFF, 0xFF});
                       },
                       1002, "Cannot have close code of 65535", false},
        CloseFaultCase{"cut", [](terminator::Terminator& server) { server.cutConnections(); }, 1001,
                       "Stream end encountered", false},
        // A masked frame from the server is a protocol error.
        CloseFaultCase{"maskedFrame",
                       [](terminator::Terminator& server) {
                           // 0x82 is a final binary frame. 0x81 sets the mask bit with a length of
                           // 1, followed by the mask key 1, 2, 3, 4 and the byte 'x' masked with
                           // the key's first byte.
                           server.sendRaw({0x82, 0x81, 1, 2, 3, 4, 'x' ^ 1});
                       },
                       1002, std::nullopt, false},
        // Reserved bits set.
        CloseFaultCase{"rsvBits",
                       [](terminator::Terminator& server) {
                           // 0xC2 is a final binary frame with RSV1 set; the header alone makes it
                           // a protocol error.
                           server.sendRaw({0xC2, 0x01, 'x'});
                       },
                       1002, std::nullopt, false},
        // A close frame carrying 1005, which may never be sent.
        CloseFaultCase{"closeCode1005",
                       [](terminator::Terminator& server) {
                           // 0x03ED is 1005, a code that may only be recorded locally, never sent
                           // in a frame.
                           server.sendRaw({0x88, 0x02, 0x03, 0xED});
                       },
                       1002, std::nullopt, false},
        CloseFaultCase{"closeOneByte",
                       [](terminator::Terminator& server) {
                           // A one-byte close payload cannot hold a two-byte code.
                           server.sendRaw({0x88, 0x01, 0x03});
                       },
                       1002, std::nullopt, false},
        // An empty close frame records 1005.
        CloseFaultCase{"emptyClose",
                       [](terminator::Terminator& server) {
                           // An empty close payload has no code, so 1005 is recorded; the
                           // transport still answers with 1000, and the close counts as clean.
                           server.sendRaw({0x88, 0x00});
                       },
                       1005, std::nullopt, true, std::pair<std::uint16_t, std::string>{1000, ""}},
        CloseFaultCase{"invalidUtf8Text",
                       [](terminator::Terminator& server) {
                           // 0x81 is a final text frame of one byte; 0xFF never occurs in valid
                           // UTF-8.
                           server.sendRaw({0x81, 0x01, 0xFF});
                       },
                       1007, "Text frames must be valid UTF-8", false},
        // A frame header that announces one byte more than the limit is refused as soon as it is
        // read, before any of its payload.
        CloseFaultCase{"messageAbove16MiB",
                       [](terminator::Terminator& server) {
                           // 0x7F announces a 64-bit length: 0x0000000001000001 is 16 MiB plus one
                           // (16777217). Only one payload byte follows, so the refusal must come
                           // from the header alone.
                           server.sendRaw({0x82, 0x7F, 0, 0, 0, 0, 0x01, 0x00, 0x00, 0x01, 'x'});
                       },
                       1009, "Message too big", false}),
    [](const ::testing::TestParamInfo<CloseFaultCase>& p) { return std::string(p.param.name); });

// The largest message: the delegate keeps only what it needs (its size and a few bytes), as copies
// of 16 MiB are slow under the sanitizers.
TEST_F(KQWebSocketLoopback, MessageOfExactly16MiBIsDelivered) {
    struct Sizes final : KQWebSocketDelegate {
        void webSocketDidReceiveMessage(KQWebSocket&, const KQMessage& message) override {
            // Text would make std::get throw; the server sends this message as binary.
            const auto& bytes = std::get<Bytes>(message);
            std::lock_guard lock(mutex);
            size = bytes.size();
            // Only the first and last byte are copied, not the message itself.
            ends = {bytes.front(), bytes.back()};
            changed.notify_all();
        }
        std::mutex mutex;
        std::condition_variable changed;
        std::optional<std::size_t> size;
        std::pair<std::uint8_t, std::uint8_t> ends;
    };
    auto socket = openSocket();
    auto sizes = std::make_shared<Sizes>();
    socket->setDelegate(sizes);
    // Exactly the limit, filled with 0x5A. The distinct ends show that the first and the last byte
    // both arrived in place.
    Bytes message(KQWebSocket::kMaxReceivedMessage, 0x5A);
    message.front() = 0x01;
    message.back() = 0x02;
    server_->sendMessage(message);
    // Waits under the same mutex the delegate writes under, with a predicate, so a callback that
    // came before the wait is not missed.
    std::unique_lock lock(sizes->mutex);
    ASSERT_TRUE(
        sizes->changed.wait_for(lock, kGenerousWait, [&] { return sizes->size.has_value(); }));
    EXPECT_EQ(*sizes->size, KQWebSocket::kMaxReceivedMessage);
    EXPECT_EQ(sizes->ends, (std::pair<std::uint8_t, std::uint8_t>{0x01, 0x02}));
}

// ---- Own close
// -----------------------------------------------------------------------------------

TEST_F(KQWebSocketLoopback, OwnCloseCompletesTheHandshakeAndDropsLaterFrames) {
    auto socket = openSocket();
    socket->sendEPPing("before");
    socket->close();
    // Queued after close() began, so the server never receives it.
    socket->sendEPPing("after");
    const auto end = delegate_->waitForEnd();
    ASSERT_TRUE(end);
    ASSERT_EQ(end->kind, Event::Kind::Close);
    // The server's answering close frame completes the handshake.
    EXPECT_EQ(end->code, 1000);
    EXPECT_TRUE(end->wasClean);
    // CLOSED only once the close handshake has finished.
    EXPECT_EQ(socket->readyState(), KQReadyState::CLOSED);
    const auto frames = received_.frames();
    // Only "before" reached the server.
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], encodeEpFrame("data", 0, std::string_view("before")));
}

// A message's write completion: written for one queued before the close, dropped for one queued
// after the close began.
TEST_F(KQWebSocketLoopback, AWriteCompletionTellsWrittenFromDropped) {
    auto socket = openSocket();
    std::promise<bool> before;
    std::promise<bool> after;
    // The lambdas capture the promises by reference; the test waits on both futures before they go
    // out of scope.
    socket->sendMetrics("before", [&](bool written) { before.set_value(written); });
    socket->close();
    socket->sendMetrics("after", [&](bool written) { after.set_value(written); });
    auto wroteBefore = before.get_future();
    auto wroteAfter = after.get_future();
    ASSERT_EQ(wroteBefore.wait_for(kGenerousWait), std::future_status::ready);
    ASSERT_EQ(wroteAfter.wait_for(kGenerousWait), std::future_status::ready);
    EXPECT_TRUE(wroteBefore.get());
    EXPECT_FALSE(wroteAfter.get());
    ASSERT_TRUE(delegate_->waitForEnd());
    // One frame written: the completion for "after" reports false, and the frame never reaches the
    // server.
    EXPECT_EQ(received_.frames().size(), 1u);
}

TEST_F(KQWebSocketLoopback, CloseWhileConnectingEndsWithoutOpening) {
    const SilentListener silent;
    auto socket = makeSocket(std::nullopt, silent.url());
    socket->open();
    // Sent while the silent server leaves the connection unanswered, so the socket never opens and
    // no close handshake can happen.
    socket->closeWithCodeReason(1000, "stop");
    const auto end = delegate_->waitForEnd();
    ASSERT_TRUE(end);
    EXPECT_EQ(end->kind, Event::Kind::Close);
    // Not clean, as no close frames were exchanged.
    EXPECT_FALSE(end->wasClean);
    EXPECT_EQ(delegate_->count(Event::Kind::Open), 0u);
    EXPECT_EQ(socket->readyState(), KQReadyState::CLOSED);
}

TEST_F(KQWebSocketLoopback, DelegateIsHeldWeakly) {
    auto socket = openSocket();
    auto passing = std::make_shared<RecordingDelegate>();
    socket->setDelegate(passing);
    const std::weak_ptr<RecordingDelegate> weak = passing;
    // Dropping the last strong reference expires the weak one, which shows that setDelegate kept
    // no owning reference.
    passing.reset();
    EXPECT_TRUE(weak.expired());
    server_->sendFrame("ep-req", 1, "{}");  // nobody to tell: dropped
    socket->setDelegate(delegate_);
    server_->sendFrame("ep-req", 2, "{}");
    const auto message = delegate_->waitFor(Event::Kind::Message);
    ASSERT_TRUE(message);
}

// The console lines written while it lives. What the sink writes to is shared with it, as a
// thread of the transport may still hold the sink as the capture ends.
class ConsoleCapture {
public:
    ConsoleCapture() {
        // The lambda captures its own copy of the shared pointer, so Lines stays alive while any
        // holder of the sink can still call it.
        services::VSKLogger::setSink([lines = lines_](std::string_view line) {
            std::lock_guard lock(lines->mutex);
            lines->written.emplace_back(line);
        });
    }
    // The sink is cleared so that later tests write to the console again.
    ~ConsoleCapture() { services::VSKLogger::setSink(nullptr); }
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    // Counts only whole lines equal to `line`.
    std::ptrdiff_t count(std::string_view line) const {
        std::lock_guard lock(lines_->mutex);
        return std::count(lines_->written.begin(), lines_->written.end(), line);
    }

private:
    struct Lines {
        std::mutex mutex;
        std::vector<std::string> written;
    };
    const std::shared_ptr<Lines> lines_ = std::make_shared<Lines>();
};

// "Connecting" goes to the console once the connection is made, before TLS and the upgrade; not
// when nothing answers.
TEST_F(KQWebSocketLoopback, ConnectingGoesToTheConsoleOnceTheConnectionIsMade) {
    const ConsoleCapture console;
    openSocket();
    // One connection made, so exactly one "Connecting" line is written.
    EXPECT_EQ(console.count("Connecting"), 1);

    // A port nobody listens on: the connection is refused and nothing is written.
    std::string refusedUrl;
    {
        // Binds an acceptor to port 0 to get a free port from the system, then closes it at the
        // end of the scope, leaving a port nobody listens on.
        boost::asio::io_context context;
        const boost::asio::ip::tcp::acceptor probe(context,
                                                   {boost::asio::ip::make_address("127.0.0.1"), 0});
        refusedUrl = "wss://127.0.0.1:" + std::to_string(probe.local_endpoint().port()) + "/ws";
    }
    VeskCloudEnvironments::set({"refused", refusedUrl, kLoopbackCa});
    delegate_ = std::make_shared<RecordingDelegate>();
    const auto failure = openToFailure(*makeSocket(std::nullopt, refusedUrl));
    // Removed right after the attempt so that the environment list is left as the fixture set it.
    VeskCloudEnvironments::remove("refused");
    ASSERT_TRUE(failure);
    // Still 1: the refused connection wrote nothing.
    EXPECT_EQ(console.count("Connecting"), 1);
}

// ---- Trust
// ---------------------------------------------------------------------------------------

TEST_F(KQWebSocketLoopback, CertificateAuthorityThatDoesNotMatchFailsTheTransport) {
    std::string error;
    const auto other = terminator::generateTestCertificates("Some Other CA", &error);
    ASSERT_TRUE(other) << error;
    // The environment now trusts only an authority that did not issue the server's certificate.
    installCa(other->caDer);
    auto socket = makeSocket();
    const auto failure = openToFailure(*socket);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code, KQTrustFailed);
    // No server certificate is recorded when trust fails.
    EXPECT_TRUE(socket->serverCertificate().empty());
    // The failure comes during TLS, before any HTTP request is written.
    EXPECT_EQ(server_->lastUpgradeRequest(), std::nullopt);  // no upgrade request was sent
}

TEST_F(KQWebSocketLoopback, MissingCaFileFailsTheTransport) {
    // caPath is where the fixture keeps the authority file.
    std::filesystem::remove(caPath());
    auto socket = makeSocket();
    const auto failure = openToFailure(*socket);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code, KQMissingCaCertificate);
}

// The certificate file is read for every connection: once a connection trusted it, a replaced file
// is taken by the next one, whatever the context made from the first.
TEST_F(KQWebSocketLoopback, ReplacedCaFileIsTakenByTheNextConnection) {
    // A first connection that trusts the file, so each case below runs after a context has already
    // been built from it.
    openSocket();
    const Bytes trusted = server_->certificates().caDer;
    // The trusted DER with one zero byte appended; the file must hold the certificate and nothing
    // more, and this fails as missing, not as untrusted.
    Bytes trailing = trusted;
    trailing.push_back(0);
    std::string error;
    const auto other = terminator::generateTestCertificates("Some Other CA", &error);
    ASSERT_TRUE(other) << error;
    const struct {
        const char* what;
        Bytes der;
        std::int64_t code;
    } cases[] = {
        {"not a certificate", Bytes{'n', 'o', 't', ' ', 'D', 'E', 'R'}, KQMissingCaCertificate},
        {"the trusted one and a byte more", trailing, KQMissingCaCertificate},
        {"another authority", other->caDer, KQTrustFailed},
    };
    // SCOPED_TRACE labels any failure with the case it came from.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        installCa(c.der);
        delegate_ = std::make_shared<RecordingDelegate>();
        const auto failure = openToFailure(*makeSocket());
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->code, c.code);
    }
    // The trusted file restored; the final openSocket shows the next connection reads it again and
    // opens.
    installCa(trusted);
    delegate_ = std::make_shared<RecordingDelegate>();
    openSocket();
}

TEST_F(KQWebSocketLoopback, UnknownEnvironmentFailsTheTransport) {
    VeskCloudEnvironments::remove("loopback");
    auto socket = makeSocket();
    const auto failure = openToFailure(*socket);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code, KQUnknownEnvironment);
    // The description names the socket's full URL between quotes.
    EXPECT_EQ(failure->localizedDescription,
              "Server certificate for URL: '" + server_->url() + "' not found");
}

TEST_F(KQWebSocketLoopback, PlainUrlFailsTheTransport) {
    auto socket =
        makeSocket(std::nullopt, "ws://127.0.0.1:" + std::to_string(server_->port()) + "/ws");
    const auto failure = openToFailure(*socket);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code, KQInvalidUrl);
}

// A certificate issued by the right authority for another host is refused.
class KQWebSocketOtherHost : public LoopbackTest {
protected:
    void SetUp() override { startTerminator(terminator::Terminator::Options{"127.0.0.2", 0}); }
};

TEST_F(KQWebSocketOtherHost, CertificateForAnotherHostFailsTheTransport) {
    auto socket = makeSocket();
    const auto failure = openToFailure(*socket);
    ASSERT_TRUE(failure);
    // A certificate for another host ends in the same trust failure code as one from the wrong
    // authority.
    EXPECT_EQ(failure->code, KQTrustFailed);
}

}  // namespace
}  // namespace vesk::cloud
