// The session against the terminator over loopback TLS, on the real runtime.
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "platform/storage/key_value_store.h"
#include "sdk/cloud/session/kq_cloud_transport.h"
#include "sdk/cloud/session/vesk_web_socket_manager.h"
#include "sdk/services/event_bus.h"
#include "tests/sdk/cloud/transport/loopback_fixture.h"
#include "tests/sdk/services/recording_listener.h"
#include "tools/terminator/authenticator.h"

namespace vesk::cloud::testing_support {
namespace {

using Op = services::VeskCommonDelegateOp;
// The organisation secret that SetUp registers for "org1" and that connect uses by default, so a
// plain connect() authenticates; the fault test passes another secret to make the client's check
// of the server fail.
constexpr const char* kLoopbackSecret = "loopback organisation secret";

// The SDK's directories (resources for the CA certificate) under a temporary folder.
[[maybe_unused]] const auto* const kTemporaryRoot =
    ::testing::AddGlobalTestEnvironment(new TemporaryRoot);

// Collects the connection delegate's calls and the message delegate's texts; the test waits on
// them.
class Waiter final : public VeskWebSocketManagerConnectionDelegate,
                     public VeskWebSocketManagerDelegate {
public:
    // Each base class is handed the op list the Waiter names for it: debug messages for the
    // connection delegate, received messages for the message delegate.
    Waiter()
        : VeskWebSocketManagerConnectionDelegate(
              {VeskWebSocketManagerConnectionDelegate::Op::DebugMessages}),
          VeskWebSocketManagerDelegate({VeskWebSocketManagerDelegate::Op::DidReceiveMessage}) {}
    // Every report is kept, in arrival order, so a test can ask for the n-th one; the push happens
    // under the lock so a waiting predicate never reads a vector being changed.
    void webSocketIsConnected(VeskWebSocketManager&, bool connected) override {
        std::lock_guard lock(mutex_);
        connected_.push_back(connected);
        changed_.notify_all();
    }
    // notify_all rather than notify_one, because debugLine, connected and countMessages may all be
    // waiting on the same condition at once.
    void webSocketDebugMessages(VeskWebSocketManager&, const std::string& text) override {
        std::lock_guard lock(mutex_);
        debug_.push_back(text);
        changed_.notify_all();
    }
    // Whether a debug line containing `part` arrived (waiting for it at most kGenerousWait).
    bool debugLine(const std::string& part) {
        std::unique_lock lock(mutex_);
        // With a predicate, wait_for checks before it blocks and returns the predicate's last
        // value, so a line that already came returns true at once and none within kGenerousWait
        // returns false.
        return changed_.wait_for(lock, kGenerousWait, [&] {
            return std::any_of(debug_.begin(), debug_.end(), [&](const std::string& line) {
                return line.find(part) != std::string::npos;
            });
        });
    }
    // Returns a copy taken under the lock and does not wait; the fault test uses it to check that
    // no isConnected report has come.
    std::vector<bool> connectedSoFar() {
        std::lock_guard lock(mutex_);
        return connected_;
    }
    void webSocketDidReceiveMessage(VeskWebSocketManager&,
                                    const platform::ReceivedJson& body) override {
        std::lock_guard lock(mutex_);
        // Only the body's text is kept; countMessages compares whole texts for equality.
        messages_.emplace_back(body.text());
        changed_.notify_all();
    }
    // The n-th isConnected report (0-based), or nothing after kGenerousWait.
    std::optional<bool> connected(std::size_t n) {
        std::unique_lock lock(mutex_);
        // After the wait the size is checked again, so a timeout gives nullopt instead of reading
        // past the end; connected(1) waits for the second report.
        changed_.wait_for(lock, kGenerousWait, [&] { return connected_.size() > n; });
        return connected_.size() > n ? std::optional<bool>(connected_[n]) : std::nullopt;
    }
    // Waits until at least atLeast messages equal body, then returns the real count. With atLeast
    // 0 the predicate already holds, so it returns the current count without waiting.
    std::size_t countMessages(const std::string& body, std::size_t atLeast) {
        std::unique_lock lock(mutex_);
        auto count = [&] {
            return static_cast<std::size_t>(std::count(messages_.begin(), messages_.end(), body));
        };
        changed_.wait_for(lock, kGenerousWait, [&] { return count() >= atLeast; });
        return count();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<bool> connected_;
    std::vector<std::string> debug_;
    std::vector<std::string> messages_;
};

class SessionLoopbackTest : public LoopbackTest {
protected:
    void SetUp() override {
        LoopbackTest::SetUp();
        // One store file per process id under the temporary directory, so concurrent test
        // processes do not share defaults; setStandard makes it the store the SDK code uses.
        defaults_ = platform::KeyValueStore::open(
            std::filesystem::temp_directory_path() /
            ("vesk-session-loopback-" + std::to_string(::getpid()) + ".plist"));
        platform::KeyValueStore::setStandard(defaults_);
        // The authenticator is installed on the loopback server's dispatch with the server's
        // certificate PEM and a function that reads the negotiated cipher suite of each
        // connection.
        auth_ = terminator::TerminatorAuthenticator::install(
            server_->dispatch(), server_->certificates().serverCertificatePem,
            [](terminator::Connection& c) { return c.negotiatedCipherSuite(); });
        // Registers the organisation connect() names, "org1", with the shared secret.
        auth_->setOrganisation("org1", kLoopbackSecret);
        // The listener is added here because callsOf reads what it records; the fault test
        // replaces bus_ and listener_ before calling SetUp again so this pairs the new ones.
        bus_->addDelegate(listener_);
    }
    void TearDown() override {
        // A session is present only once connect() ran; the sender-table test never creates one.
        if (session_) {
            session_->disconnectFromWebSocket();
            // The disconnection runs on the main queue: let it finish before the test (or the
            // process) goes on, so that nothing of it runs while the process exits.
            drainMainQueue();
        }
        // The session goes before LoopbackTest::TearDown, which tears down the server it is
        // connected to.
        session_.reset();
        LoopbackTest::TearDown();
        // The standard store is unset before its file is removed; the error_code overload keeps a
        // missing file from throwing.
        platform::KeyValueStore::setStandard(nullptr);
        std::error_code ec;
        std::filesystem::remove(defaults_->file(), ec);
        defaults_.reset();
    }

    // Bus and delegates are set before connectToWebSocket so that the first reports of the attempt
    // are not missed.
    void connect(const std::string& secret = kLoopbackSecret) {
        session_ = VeskWebSocketManager::initWithUrlWithVenueIDWithVenuePassword(server_->url(),
                                                                                 "org1", secret);
        session_->setVeskCommonDelegateManagerInstance(bus_);
        session_->setCommonDelegateManager();
        session_->setConnectionDelegate(waiter_);
        session_->setDelegate(waiter_);
        session_->connectToWebSocket();
    }
    // Keeps the arguments of the listener's calls for one op, in the order they were recorded.
    std::vector<std::string> callsOf(Op op) const {
        std::vector<std::string> out;
        for (const auto& call : listener_->calls()) {
            if (call.op == op) out.push_back(call.args);
        }
        return out;
    }

    std::shared_ptr<platform::KeyValueStore> defaults_;
    std::shared_ptr<terminator::TerminatorAuthenticator> auth_;
    std::shared_ptr<services::VeskCommonDelegateManager> bus_ =
        std::make_shared<services::VeskCommonDelegateManager>();
    std::shared_ptr<services::testing::RecordingListener> listener_ =
        std::make_shared<services::testing::RecordingListener>();
    std::shared_ptr<Waiter> waiter_ = std::make_shared<Waiter>();
    std::shared_ptr<VeskWebSocketManager> session_;
};

// Runs the full handshake against the real terminator and checks one accepted verdict, one
// statistics posting and a health ping answered over the link.
TEST_F(SessionLoopbackTest, FullHandshakeSucceeds) {
    connect();
    // ASSERT stops the test when no report comes, since the later checks need a connected session.
    ASSERT_EQ(waiter_->connected(0), true);
    EXPECT_TRUE(session_->isConnected());
    // Exactly one verdict, and it accepted: the session authenticated once.
    EXPECT_EQ(auth_->verdicts(), std::vector<bool>{true});
    const auto stats = callsOf(Op::DidUpdateConnectionStats);
    ASSERT_EQ(stats.size(), 1u);
    const auto posted = nlohmann::json::parse(stats[0]);
    EXPECT_EQ(posted.size(), 5u);
    EXPECT_EQ(posted["Status"], "Connected");
    EXPECT_EQ(callsOf(Op::DidUpdateTotalConnectionTime).size(), 1u);

    // The health ping is answered and sets its flag.
    session_->sendHealthCheckPing();
    // The health pong gives a second isConnected report, so the test waits for index 1.
    EXPECT_EQ(waiter_->connected(1), true);  // reported after the flag is set
    EXPECT_EQ(waiter_->countMessages("Health Check Ping", 1), 1u);
    EXPECT_TRUE(session_->didReceiveHealthCheckPingResponse());
}

// Each failure is the attempt's one reason and its final "Status". A failure the client finds
// (reasons 1 and 3) closes the connection, and the close adds nothing: the connection delegate is
// not told, so a caller that reconnects on "not connected" does not retry a wrong secret at once.
// A refusal by the server reaches the delegate as "not connected".
TEST_F(SessionLoopbackTest, ServerFaultsEndTheAttempt) {
    // clientSide selects how the end is observed: client-side failures give no isConnected report,
    // so the test waits for the close's debug line instead.
    struct Case {
        const char* name;
        terminator::TerminatorAuthenticator::Faults faults;
        const char* secret;
        const char* reason;
        bool clientSide;
    };
    const Case cases[] = {
        {"wrong server answer",
         {.wrongServerAnswer = true},
         kLoopbackSecret,
         "CLIENT_OCRA_AUTH_FAILED",
         true},
        {"client with another secret", {}, "another secret", "CLIENT_OCRA_AUTH_FAILED", true},
        {"missing fields",
         {.missingFields = true},
         kLoopbackSecret,
         "SERVER_AUTH_RESPONSE_NOT_RECEIVED",
         true},
        {"verdict refused",
         {.refuseVerdict = true},
         kLoopbackSecret,
         "SERVER_OCRA_AUTH_FAILED",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case rebuilds the fixture; the waiter, listener and bus are replaced between
        // TearDown and SetUp so no record carries over and SetUp adds the fresh listener to the
        // fresh bus.
        TearDown();
        waiter_ = std::make_shared<Waiter>();
        listener_ = std::make_shared<services::testing::RecordingListener>();
        bus_ = std::make_shared<services::VeskCommonDelegateManager>();
        SetUp();
        // Faults are set before connect so they apply from the first exchange.
        auth_->setFaults(c.faults);
        connect(c.secret);
        if (c.clientSide) {
            // The client closes the socket itself, so its ": WebSocket closed" debug line is the
            // sign that the attempt has ended.
            ASSERT_TRUE(waiter_->debugLine(": WebSocket closed"));
            EXPECT_TRUE(waiter_->connectedSoFar().empty());
            EXPECT_TRUE(session_->isConnecting());  // the closed transport is dropped
        } else {
            ASSERT_EQ(waiter_->connected(0), false);
        }
        EXPECT_FALSE(session_->isConnected());
        // Exactly one reason per attempt, whichever side failed.
        EXPECT_EQ(callsOf(Op::SocketDisconnectionReason), std::vector<std::string>{c.reason});
        const auto stats = callsOf(Op::DidUpdateConnectionStats);
        ASSERT_FALSE(stats.empty());
        // The last statistics posting carries the reason as its Status.
        EXPECT_EQ(nlohmann::json::parse(stats.back())["Status"], c.reason);
    }
}

// The seam's one send operation reaches the transport's sender of each name.
// Without an authenticator: the frames are read as they come, the ep-auth ones included.
using SenderTableTest = LoopbackTest;

// Drives a bare KQCloudTransport with no session, and compares the frames the server reads with
// the frames encodeEpFrame builds for each sender.
TEST_F(SenderTableTest, EachSendGoesThroughTheSenderItNames) {
    // Only the open is signalled; the other events are ignored because the test reads the result
    // on the server side.
    struct Opened final : VeskCloudTransportEvents {
        void transportDidOpen(VeskCloudTransport&) override { opened.set_value(); }
        void transportDidReceiveMessage(VeskCloudTransport&, const KQMessage&) override {}
        void transportDidReceivePong(VeskCloudTransport&, const Bytes&) override {}
        void transportDidFail(VeskCloudTransport&, const KQWebSocketError&) override {}
        void transportDidClose(VeskCloudTransport&, std::int64_t, const std::optional<std::string>&,
                               bool) override {}
        std::promise<void> opened;
    };
    auto events = std::make_shared<Opened>();
    auto transport = KQCloudTransport::make(server_->url());
    transport->setEvents(events);
    transport->open();
    // Sending starts only after the open is seen, so no frame goes out before the link exists.
    ASSERT_EQ(events->opened.get_future().wait_for(kGenerousWait), std::future_status::ready);

    const Bytes data = {0x01, 0xAB};
    const nlohmann::json document = {{"k", 1}};
    auto text = [](EpSender sender, std::string_view t) { return EpSend::text(sender, t); };
    auto bytes = [&](EpSender sender) { return EpSend::bytes(sender, data); };
    // A REST payload sent with restHandle 300 is expected with 0x2C in its frame; 300 is 0x12C, so
    // the expected value is its low byte.
    EpSend rest = text(EpSender::RESTPayload, "p");
    rest.restHandle = 300;
    // The full REST payload carries a JSON document instead of text, and its frame is expected
    // with the document serialised compactly and handle 7.
    EpSend full{EpSender::FullRESTPayload};
    full.document = &document;
    full.restHandle = 7;
    // Several senders share a subject and number, for example Diags, AppLogs, Metrics and Alert
    // all expect ep-telemetry 1, so only the table as a whole shows the mapping.
    const std::pair<EpSend, Bytes> cases[] = {
        {text(EpSender::HelloAuth, "h"), encodeEpFrame("ep-auth", 0, std::string_view("h"))},
        {text(EpSender::AuthReply, "r"), encodeEpFrame("ep-auth", 0, std::string_view("r"))},
        {text(EpSender::EPPing, "e"), encodeEpFrame("data", 0, std::string_view("e"))},
        {text(EpSender::HealthCheckPing, "c"), encodeEpFrame("ping", 0, std::string_view("c"))},
        {text(EpSender::Request, "q1"), encodeEpFrame("ep-req", 1, std::string_view("q1"))},
        {bytes(EpSender::RequestData), encodeEpFrame("ep-req", 2, data)},
        {text(EpSender::AppModifiedLocation, "a"),
         encodeEpFrame("ep-telemetry", 1, std::string_view("a"))},
        {bytes(EpSender::AppModifiedLocationData), encodeEpFrame("ep-telemetry", 2, data)},
        {bytes(EpSender::UDPSetup), encodeEpFrame("udp-setup", 3, data)},
        {text(EpSender::Diags, "d"), encodeEpFrame("ep-telemetry", 1, std::string_view("d"))},
        {text(EpSender::Walk, "w"), encodeEpFrame("ep-req", 1, std::string_view("w"))},
        {text(EpSender::AppLogs, "al"), encodeEpFrame("ep-telemetry", 1, std::string_view("al"))},
        {text(EpSender::Logs, "l"), encodeEpFrame("ep-telemetry", 2, std::string_view("l"))},
        {bytes(EpSender::LogsData), encodeEpFrame("ep-telemetry", 3, data)},
        {text(EpSender::Metrics, "m"), encodeEpFrame("ep-telemetry", 1, std::string_view("m"))},
        {bytes(EpSender::MetricsData), encodeEpFrame("ep-telemetry", 2, data)},
        {text(EpSender::Alert, "x"), encodeEpFrame("ep-telemetry", 1, std::string_view("x"))},
        {bytes(EpSender::AlertData), encodeEpFrame("ep-telemetry", 2, data)},
        {text(EpSender::RestQuery, "rq"), encodeEpFrame("ep-rest", 1, std::string_view("rq"))},
        {rest, encodeEpFrame("ep-rest", 0x2C, std::string_view("p"))},
        {full, encodeEpFrame("ep-rest", 7, std::string_view(R"({"k":1})"))},
    };
    // Frames the server had already received are counted and skipped, so only this test's sends
    // are compared.
    const std::size_t before = received_.frames().size();
    for (const auto& [message, frame] : cases) transport->send(message);
    const auto frames = received_.waitFor(before + std::size(cases));
    ASSERT_EQ(frames.size(), before + std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // Frames are compared by index, so this also checks that they arrive in the order they
        // were sent.
        EXPECT_EQ(frames[before + i], cases[i].second) << "case " << i;
    }
    EXPECT_EQ(transport->getHandleCounter(), 3);
    // Closed explicitly because no session owns this transport.
    transport->close();
}

// With the server withholding health pongs, the flag stays clear and no "Health Check Ping"
// message reaches the delegate.
TEST_F(SessionLoopbackTest, WithheldHealthPongLeavesTheFlagClear) {
    connect();
    ASSERT_EQ(waiter_->connected(0), true);
    // Set after the handshake so the authentication itself is not affected.
    auth_->setFaults({.withholdHealthPongs = true});
    const std::size_t before = received_.frames().size();
    session_->sendHealthCheckPing();
    // Waits until the server has received the ping before sending the marker.
    ASSERT_EQ(received_.waitFor(before + 1).size(), before + 1);
    // The server's frames leave in order: once this one is back, the ping has had its (withheld)
    // turn.
    server_->sendFrame("ep-req", 1, "marker");
    EXPECT_EQ(waiter_->countMessages("marker", 1), 1u);
    // atLeast 0 returns the current count without waiting; the marker has already shown the ping's
    // turn is over.
    EXPECT_EQ(waiter_->countMessages("Health Check Ping", 0), 0u);
    EXPECT_FALSE(session_->didReceiveHealthCheckPingResponse());
}

}  // namespace
}  // namespace vesk::cloud::testing_support
