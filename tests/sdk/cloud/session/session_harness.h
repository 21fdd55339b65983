// The cloud session on the virtual runtime over fake transports: the fixture of its unit tests.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/runtime/virtual_runtime.h"
#include "platform/storage/key_value_store.h"
#include "sdk/cloud/session/auth_crypto.h"
#include "sdk/cloud/session/auth_handshake.h"
#include "sdk/cloud/session/vesk_web_socket_manager.h"
#include "sdk/services/event_bus.h"
#include "sdk/services/logging/log_event.h"
#include "tests/sdk/services/recording_listener.h"

namespace vesk::cloud::testing_support {

// A transport that records what the session sends and lets the test play the server.
class FakeTransport final : public VeskCloudTransport {
public:
    // One record per ping or EP send, in order. requestSeqNum and websocketCounter are copied from
    // the EpSend, and stay 0 for a ping.
    struct Sent {
        std::string kind;  // "ping" for a WebSocket ping, else kindOf(the EP sender)
        std::string text;
        std::int64_t requestSeqNum = 0;
        std::int64_t websocketCounter = 0;
    };

    std::vector<Sent> sent;
    // The fake never opens itself: tests set OPEN by hand, and close() moves only OPEN to CLOSING.
    KQReadyState state = KQReadyState::CONNECTING;
    int opens = 0;
    int closes = 0;
    // helloResponseFor hexes these bytes into the server's answer, so the session must read the
    // same certificate to agree.
    Bytes certificate{0x30, 0x82, 0x01, 0x0a, 0x02, 0x82, 0x01, 0x01};
    // Also read by helloResponseFor as the cipher suite of the expected answers.
    std::uint16_t suite = 0xC02F;
    // Counts only Request, RequestData and UDPSetup sends, and is reported back through
    // getHandleCounter.
    std::int32_t handleCounter = 0;
    // The transport has begun to close before the writes queued now: they are dropped.
    bool dropsWrites = false;

    std::vector<std::string> sentOf(const std::string& kind) const {
        std::vector<std::string> out;
        for (const auto& s : sent) {
            if (s.kind == kind) out.push_back(s.text);
        }
        return out;
    }

    void setEvents(std::weak_ptr<VeskCloudTransportEvents> e) override { events = std::move(e); }
    void setVeskCommonDelegateManagerInstance(
        std::shared_ptr<services::VeskCommonDelegateManager> b) override {
        bus = std::move(b);
    }
    void open() override { ++opens; }
    // Any state other than OPEN is left as it is, so the fake never reaches CLOSED by itself.
    void close() override {
        ++closes;
        if (state == KQReadyState::OPEN) state = KQReadyState::CLOSING;
    }
    KQReadyState readyState() const override { return state; }
    std::vector<std::uint8_t> serverCertificate() const override { return certificate; }
    std::uint16_t cipherSuite() const override { return suite; }
    void sendPing(const Bytes& p) override { record("ping", std::string(p.begin(), p.end())); }
    // Sends by the three senders that take a handle raise handleCounter before the send is
    // recorded.
    void send(const EpSend& m) override {
        if (m.sender == EpSender::Request || m.sender == EpSender::RequestData ||
            m.sender == EpSender::UDPSetup) {
            ++handleCounter;
        }
        // A FullRESTPayload that carries a document is recorded as its dump; any other send is
        // recorded as its payload text.
        record(kindOf(m.sender), m.sender == EpSender::FullRESTPayload && m.document != nullptr
                                     ? m.document->dump()
                                     : std::string(m.payloadText()));
        // back() is the entry record() has just pushed.
        sent.back().requestSeqNum = m.requestSeqNum;
        sent.back().websocketCounter = m.websocketCounter;
        // The write succeeds only on an OPEN transport that is not dropping writes; the callback
        // runs before send returns.
        if (m.written) m.written(state == KQReadyState::OPEN && !dropsWrites);
    }
    std::int32_t getHandleCounter() const override { return handleCounter; }

    // The name each EP sender is recorded under.
    static std::string kindOf(EpSender sender) {
        static const char* const kNames[] = {
            "hello",       "reply",           "epPing",   "health",      "request", "requestData",
            "appModified", "appModifiedData", "udpSetup", "diags",       "walk",    "appLogs",
            "logs",        "logsData",        "metrics",  "metricsData", "alert",   "alertData",
            "restQuery",   "restPayload",     "fullRest"};
        // This indexes by the enumerator's numeric value, so the order of these 21 names has to
        // follow EpSender's order.
        return kNames[static_cast<std::size_t>(sender)];
    }

    std::weak_ptr<VeskCloudTransportEvents> events;
    std::shared_ptr<services::VeskCommonDelegateManager> bus;

private:
    void record(std::string kind, std::string_view text) {
        sent.push_back({std::move(kind), std::string(text)});
    }
};

class RecordingConnectionDelegate final : public VeskWebSocketManagerConnectionDelegate {
public:
    // Declares DebugMessages as implemented, so the session's debug texts land in `debug`.
    RecordingConnectionDelegate() : VeskWebSocketManagerConnectionDelegate({Op::DebugMessages}) {}
    void webSocketIsConnected(VeskWebSocketManager&, bool connected) override {
        isConnected.push_back(connected);
    }
    void webSocketDebugMessages(VeskWebSocketManager&, const std::string& text) override {
        debug.push_back(text);
    }
    std::vector<bool> isConnected;
    std::vector<std::string> debug;
};

class RecordingMessageDelegate final : public VeskWebSocketManagerDelegate {
public:
    // Declares the three optional callbacks it records; each one is stored as one prefixed string
    // in `calls`.
    RecordingMessageDelegate()
        : VeskWebSocketManagerDelegate(
              {Op::DidReceiveMessage, Op::DidReceiveRestResponseAndType, Op::DidFailWithMessage}) {}
    void webSocketDidReceiveMessage(VeskWebSocketManager&,
                                    const platform::ReceivedJson& body) override {
        calls.push_back("message:" + std::string(body.text()));
    }
    void webSocketDidReceiveRestResponseAndType(VeskWebSocketManager&, const std::string& body,
                                                const std::string& type) override {
        calls.push_back("rest:" + type + ":" + body);
    }
    void webSocketDidFailWithMessage(VeskWebSocketManager&, const std::string& text) override {
        calls.push_back("fail:" + text);
    }
    std::vector<std::string> calls;
};

// Stored under "vesk_uuid" in SetUp, before the session is created.
inline constexpr const char* kDeviceUuid = "0e1f0000-aaaa-bbbb-cccc-123456789abc";
inline constexpr const char* kSecret = "organisation-secret";

// A session on the virtual runtime over fake transports, with a bus, a recording listener and both
// delegates. The test plays the server, computing its answers as the terminator does.
class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The directory is named from the process id and the test name, so tests in different
        // processes and different tests get separate stores.
        root_ = std::filesystem::temp_directory_path() /
                ("vesk-session-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(root_);
        defaults_ = platform::KeyValueStore::open(root_ / "defaults.plist");
        // The store becomes the process-wide standard one; TearDown clears it again before
        // removing the directory.
        platform::KeyValueStore::setStandard(defaults_);
        defaults_->set("vesk_uuid", kDeviceUuid);
        // Log events take their time from the virtual clock, so advance() moves their timestamps
        // too.
        services::VeskLogEvent::setClock(&runtime_.clock());
        bus_ = std::make_shared<services::VeskCommonDelegateManager>();
        listener_ = std::make_shared<services::testing::RecordingListener>();
        connection_ = std::make_shared<RecordingConnectionDelegate>();
        messages_ = std::make_shared<RecordingMessageDelegate>();
        // Cleared because a test may run TearDown and SetUp again inside itself, and transport()
        // must then see only this session's transports.
        transports_.clear();
        bus_->addDelegate(listener_);
        session_ = VeskWebSocketManager::initWithUrlWithVenueIDWithVenuePassword(
            "wss://terminator.test/ws", "org1", kSecret, runtime_, [this](const std::string&) {
                transports_.push_back(std::make_shared<FakeTransport>());
                return transports_.back();
            });
        session_->setVeskCommonDelegateManagerInstance(bus_);
        session_->setCommonDelegateManager();
        session_->setConnectionDelegate(connection_);
        session_->setDelegate(messages_);
    }
    void TearDown() override {
        // The session goes first, while the clock and the store it may still use are in place.
        session_.reset();
        services::VeskLogEvent::setClock(nullptr);
        platform::KeyValueStore::setStandard(nullptr);
        defaults_.reset();
        std::filesystem::remove_all(root_);
    }

    // Valid only once the session has made a transport; before that, back() is called on an empty
    // vector.
    FakeTransport& transport() { return *transports_.back(); }

    // Delivers a frame from the server to the session, as the transport would.
    void deliver(std::string_view subject, std::uint8_t handle, std::string_view body) {
        // runUntilIdle lets the work the frame starts finish before the test checks its effects.
        session_->transportDidReceiveMessage(transport(), encodeEpFrame(subject, handle, body));
        runtime_.runUntilIdle();
    }
    void deliverPong(std::string_view payload) {
        session_->transportDidReceivePong(transport(), Bytes(payload.begin(), payload.end()));
        runtime_.runUntilIdle();
    }

    // Connects and plays the opening up to the hello; `connect` false plays it on a transport
    // that connectToWebSocket has already opened.
    void openUpToHello(bool connect = true) {
        // The sequence is: connect, run until the transport exists, mark it OPEN and report the
        // open, then after 10 ms a WebSocket pong and after 20 ms an EP "pong" frame. With connect
        // false, the transport already made by connectToWebSocket is used.
        if (connect) session_->connectToWebSocket();
        runtime_.runUntilIdle();
        transport().state = KQReadyState::OPEN;
        session_->transportDidOpen(transport());
        runtime_.advance(0.010);
        deliverPong("Client Ping Message");
        runtime_.advance(0.020);
        deliver("pong", 0, "Connecting to Vesk Cloud");
    }

    // The hello response a terminator holding `secret` would send to the last hello.
    nlohmann::json helloResponseFor(const std::string& secret) {
        // This reads the last hello the session sent, so openUpToHello must have run first.
        const auto hello = nlohmann::json::parse(transport().sentOf("hello").back());
        const std::string key = auth_crypto::keyTextForSecret(secret);
        const std::string qc = hello["QC"].get<std::string>();
        const std::string id = hello["id"].get<std::string>();
        const std::string certificate = auth_crypto::hexOf(transport().certificate);
        auth_handshake::AnswerInputs in;
        in.keyText = key;
        in.counter = hello["counter"].get<std::int64_t>();
        in.clientChallenge = qc;
        in.serverChallenge = kServerChallenge;
        in.clientId = id;
        in.version = 2;
        in.suite = 1;
        in.certificateHex = certificate;
        in.cipherSuite = transport().suite;
        in.serverTimeNs = kServerTime;
        // Kept so a test can compare it with the reply the client sends. If an answer cannot be
        // computed, it becomes the empty string, as does RS.
        expectedClientAnswer_ = auth_handshake::clientAnswer(in).value_or("");
        return {{"QS", kServerChallenge},
                {"RS", auth_handshake::serverAnswer(in).value_or("")},
                {"datetime_ns", kServerTime},
                {"suite", 1},
                {"version", 2}};
    }

    void authenticate(bool connect = true) {
        openUpToHello(connect);
        runtime_.advance(0.030);
        // The first ep-auth frame carries the server's answer; after 40 more ms the second one
        // gives the verdict, and only "authed": true is acceptance.
        deliver("ep-auth", 0, helloResponseFor(kSecret).dump());
        runtime_.advance(0.040);
        deliver("ep-auth", 0, R"({"authed": true})");
    }

    // The args of each listener call with this op, in the order they were posted.
    std::vector<std::string> callsOf(services::VeskCommonDelegateOp op) const {
        std::vector<std::string> out;
        for (const auto& call : listener_->calls()) {
            if (call.op == op) out.push_back(call.args);
        }
        return out;
    }

    // 64 base64 characters ending in '=' decode to a 47-byte question, the same length as the
    // client's QC.
    static constexpr const char* kServerChallenge =
        "zyxwvutsrqponmlkjihgfedcbaZYXWVUTSRQPONMLKJIHGFEDCBA9876543210z=";
    static constexpr std::int64_t kServerTime = 1767225600000000000;

    std::filesystem::path root_;
    std::shared_ptr<platform::KeyValueStore> defaults_;
    platform::VirtualRuntime runtime_;
    std::shared_ptr<services::VeskCommonDelegateManager> bus_;
    std::shared_ptr<services::testing::RecordingListener> listener_;
    std::shared_ptr<RecordingConnectionDelegate> connection_;
    std::shared_ptr<RecordingMessageDelegate> messages_;
    // Holds every transport made during the test, so the newest stays reachable after the session
    // reconnects.
    std::vector<std::shared_ptr<FakeTransport>> transports_;
    std::shared_ptr<VeskWebSocketManager> session_;
    // Filled only by helloResponseFor; it stays empty until that has run.
    std::string expectedClientAnswer_;
};

}  // namespace vesk::cloud::testing_support
