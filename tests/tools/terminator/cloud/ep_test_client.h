// EpTestClient: a bare WebSocket client of the stand-in cloud that sends whatever a test asks for,
// the way a hostile local program could, and can take the client half of the authentication.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "sdk/cloud/frames/ep_frame.h"
#include "sdk/cloud/session/auth_crypto.h"
#include "sdk/cloud/session/auth_handshake.h"
#include "sdk/cloud/transport/tls_trust.h"
#include "tools/terminator/authenticator.h"

namespace vesk::terminator::testing {

// An upper bound for what a test waits for, never a timing.
inline constexpr auto kGenerousWait = std::chrono::seconds(60);

// One received EP frame.
struct ReceivedFrame {
    std::string subject;
    std::uint8_t handle = 0;
    std::string payload;
};

class EpTestClient {
public:
    // How far the client has taken its connection: TCP, TLS, the upgrade.
    enum class Stage { kConnected, kTlsDone, kUpgraded };

    // Connects and takes the connection to `stage`: TLS (the certificate is not checked), then the
    // upgrade to "/ws". A receive buffer size other than 0 is set on the socket before it connects
    // (a small one makes a client that does not read fill up sooner).
    explicit EpTestClient(std::uint16_t port, int receiveBufferBytes = 0,
                          Stage stage = Stage::kUpgraded)
        : tls_(boost::asio::ssl::context::tls_client), ws_(io_, tls_) {
        boost::beast::error_code ec;
        ws_.next_layer().set_verify_mode(boost::asio::ssl::verify_none, ec);
        auto& socket = boost::beast::get_lowest_layer(ws_).socket();
        socket.open(boost::asio::ip::tcp::v4(), ec);
        if (!ec && receiveBufferBytes > 0) {
            socket.set_option(boost::asio::socket_base::receive_buffer_size(receiveBufferBytes),
                              ec);
        }
        if (!ec) socket.connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
        open_ = !ec;
        ws_.binary(true);
        ws_.read_message_max(64u << 20);
        advanceTo(stage);
    }

    // Takes the connection on from where it stands to `stage`; whether it is open there.
    bool advanceTo(Stage stage) {
        namespace websocket = boost::beast::websocket;
        boost::beast::error_code ec;
        if (open_ && stage_ < Stage::kTlsDone && stage >= Stage::kTlsDone) {
            ws_.next_layer().handshake(boost::asio::ssl::stream_base::client, ec);
            stage_ = Stage::kTlsDone;
        }
        if (open_ && !ec && stage_ < Stage::kUpgraded && stage >= Stage::kUpgraded) {
            ws_.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
                request.set(boost::beast::http::field::sec_websocket_protocol, "vesk-ep-v0");
            }));
            ws_.handshake("127.0.0.1", "/ws", ec);
            stage_ = Stage::kUpgraded;
        }
        open_ = open_ && !ec;
        return open_;
    }

    bool isOpen() const { return open_; }

    // False once the server has gone.
    bool send(std::string_view subject, std::uint8_t handle, std::string_view payload) {
        boost::beast::error_code ec;
        ws_.write(boost::asio::buffer(cloud::encodeEpFrame(subject, handle, payload)), ec);
        return !ec;
    }
    bool sendBytes(const cloud::Bytes& message) {
        boost::beast::error_code ec;
        ws_.write(boost::asio::buffer(message), ec);
        return !ec;
    }

    // The next frame; nothing once the server has closed the connection (or after
    // kGenerousWait).
    std::optional<ReceivedFrame> receive() {
        std::optional<boost::beast::error_code> result;
        buffer_.clear();
        ws_.async_read(buffer_, [&](boost::beast::error_code ec, std::size_t) { result = ec; });
        io_.restart();
        io_.run_for(kGenerousWait);
        if (!result || *result) return std::nullopt;
        const auto data = buffer_.cdata();
        const cloud::Bytes bytes(static_cast<const std::uint8_t*>(data.data()),
                                 static_cast<const std::uint8_t*>(data.data()) + data.size());
        const auto frame = cloud::parseEpFrame(bytes);
        if (!frame) return ReceivedFrame{"(not an EP frame)", 0, {}};
        return ReceivedFrame{std::string(frame->subject), frame->handle,
                             std::string(frame->payloadText())};
    }

    // Takes up to `most` bytes raw off the TCP socket under TLS, waiting for some: what they hold
    // is not looked at, and the client speaks TLS no longer. 0 at the end of the stream (and, with
    // a test failure, when nothing came within kGenerousWait).
    std::size_t takeRaw(std::size_t most) {
        std::vector<std::uint8_t> bytes(most);
        std::optional<std::size_t> taken;
        boost::beast::get_lowest_layer(ws_).socket().async_read_some(
            boost::asio::buffer(bytes),
            [&](boost::beast::error_code, std::size_t n) { taken = n; });
        io_.restart();
        io_.run_for(kGenerousWait);
        if (!taken) ADD_FAILURE() << "nothing came, not even the end of the stream";
        return taken.value_or(0);
    }

    // Whether the server answers an EP ping next: what was sent before it and answered would
    // arrive first, since the server answers a connection's frames in order.
    bool nextIsPong() {
        if (!send(cloud::ep_subject::kPing, 9, "marker")) return false;
        const auto frame = receive();
        return frame && frame->subject == cloud::ep_subject::kPong && frame->payload == "marker";
    }

    // Sends the hello of client `clientId` ("ORG.DEVICE"); the server's answer.
    std::optional<ReceivedFrame> hello(const std::string& clientId) {
        clientId_ = clientId;
        challenge_ =
            cloud::auth_crypto::randomAlphanumeric(cloud::auth_handshake::kChallengeRandomLength) +
            "=";
        send(cloud::ep_subject::kAuth, 0,
             cloud::auth_handshake::helloDocument(clientId_, kCounter, challenge_).dump());
        return receive();
    }

    // After hello(): the client's answer to the hello response, computed with `secret` (spoilt
    // when `wrong`); the verdict.
    std::optional<ReceivedFrame> answer(const ReceivedFrame& helloResponse,
                                        const std::string& secret,
                                        const std::string& certificatePem, bool wrong = false) {
        const auto response = cloud::auth_handshake::parseHelloResponse(helloResponse.payload);
        if (!response) return std::nullopt;
        const std::string keyText = cloud::auth_crypto::keyTextForSecret(secret);
        const std::string certificate = certificateDerHex(certificatePem);
        cloud::auth_handshake::AnswerInputs in;
        in.keyText = keyText;
        in.counter = kCounter;
        in.clientChallenge = challenge_;
        in.serverChallenge = response->serverChallenge;
        in.clientId = clientId_;
        in.version = response->version;
        in.suite = response->suite;
        in.certificateHex = certificate;
        in.cipherSuite = cloud::negotiatedCipherSuite(ws_.next_layer().native_handle());
        in.serverTimeNs = response->serverTimeNs;
        std::string rc = cloud::auth_handshake::clientAnswer(in).value_or("");
        if (wrong && !rc.empty()) rc[0] = rc[0] == 'A' ? 'B' : 'A';
        send(cloud::ep_subject::kAuth, 0, cloud::auth_handshake::authReplyDocument(rc, 0.0).dump());
        return receive();
    }

    // The whole authentication with the right answer; whether the verdict accepted it.
    bool authenticate(const std::string& clientId, const std::string& secret,
                      const std::string& certificatePem) {
        const auto response = hello(clientId);
        if (!response) return false;
        const auto verdict = answer(*response, secret, certificatePem);
        return verdict && cloud::auth_handshake::verdictAccepts(verdict->payload);
    }

private:
    static constexpr std::int64_t kCounter = 7;

    boost::asio::io_context io_;
    boost::asio::ssl::context tls_;
    boost::beast::websocket::stream<boost::beast::ssl_stream<boost::beast::tcp_stream>> ws_;
    boost::beast::flat_buffer buffer_;
    bool open_ = false;
    Stage stage_ = Stage::kConnected;
    std::string clientId_;
    std::string challenge_;
};

}  // namespace vesk::terminator::testing
