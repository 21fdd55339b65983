// The UDP channel: its datagrams, tags and time-out, and the handshake that switches to it.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <thread>

#include "platform/runtime/virtual_runtime.h"
#include "sdk/cloud/frames/ep_frame.h"
#include "sdk/cloud/udp/udp_handshake.h"
#include "sdk/cloud/udp/vsk_udp_manager.h"
#include "tests/sdk/cloud/udp/fake_udp_socket.h"

namespace vesk::cloud {
namespace {

using testing_support::FakeUdpSocket;
using testing_support::FakeUdpSockets;

// Each call to channel makes a new manager, and the factory appends that manager's socket to made.
// So socket() and sent() always refer to the latest channel, and a test that makes a second
// channel sees only that channel's datagrams.
class UdpChannelTest : public ::testing::Test {
protected:
    std::shared_ptr<VSKUDPManager> channel(std::string host = "udp.test",
                                           std::uint16_t port = 40000) {
        return VSKUDPManager::initWithHostAndPort(std::move(host), port, runtime_,
                                                  sockets_.factory());
    }
    FakeUdpSocket& socket() { return *sockets_.made.back(); }
    // The datagrams sent so far, once the send tasks have run.
    std::vector<FakeUdpSocket::Datagram> sent() {
        // Sends are queued as tasks on the virtual runtime, and the fake records nothing until
        // those tasks run.
        runtime_.runUntilIdle();
        return socket().sent;
    }

    platform::VirtualRuntime runtime_;
    FakeUdpSockets sockets_;
};

TEST_F(UdpChannelTest, EachDatagramIsOneFrameWhoseHandleIsItsTagsLowByte) {
    auto udp = channel();
    EXPECT_EQ(udp->send(R"({"a":1})"), 0u);
    const std::uint8_t compressed[] = {0x01, 0xAA, 0xBB};
    EXPECT_EQ(udp->sendData(compressed), 1u);
    EXPECT_EQ(udp->sendAppModifiedLocation("moved"), 0u);  // its own tag
    // The counter moved only for the two tagged sends: the location frame went out with tag 0
    // without advancing it.
    EXPECT_EQ(udp->getHandleCounter(), 2);

    const auto datagrams = sent();
    ASSERT_EQ(datagrams.size(), 3u);
    struct Expected {
        std::string_view subject;
        std::uint8_t handle;
        Bytes payload;
    };
    // All three frames have the subject ep-req, and each datagram goes to the channel's host and
    // port with a 2-second send time-out.
    const Expected expected[] = {
        {"ep-req", 0, Bytes{'{', '"', 'a', '"', ':', '1', '}'}},
        {"ep-req", 1, Bytes{0x01, 0xAA, 0xBB}},
        {"ep-req", 0, Bytes{'m', 'o', 'v', 'e', 'd'}},
    };
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto parsed = parseEpFrame(datagrams[i].bytes);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->subject, expected[i].subject);
        EXPECT_EQ(parsed->handle, expected[i].handle);
        EXPECT_EQ(Bytes(parsed->payload.begin(), parsed->payload.end()), expected[i].payload);
        EXPECT_EQ(datagrams[i].tag, expected[i].handle);  // socket tag and handle agree
        EXPECT_EQ(datagrams[i].host, "udp.test");
        EXPECT_EQ(datagrams[i].port, 40000);
        EXPECT_EQ(datagrams[i].timeout, 2.0);
    }
}

TEST_F(UdpChannelTest, TagsRunThroughAllByteValuesAndAreNeverShared) {
    auto udp = channel();
    // These 256 sends take tags 0 to 255, so the next send gets tag 256; the socket tag keeps
    // counting, while the frame's handle is its low byte.
    for (int i = 0; i < 256; ++i) udp->send("x");
    EXPECT_EQ(udp->send("x"), 256u);
    auto datagrams = sent();
    ASSERT_EQ(datagrams.size(), 257u);
    EXPECT_EQ(parseEpFrame(datagrams[200].bytes)->handle, 200);
    EXPECT_EQ(parseEpFrame(datagrams[256].bytes)->handle, 0);  // 256 wraps to handle 0

    // Senders on several threads at once never take the same tag.
    auto shared = channel();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 250; ++i) shared->send("y");
        });
    }
    for (auto& thread : threads) thread.join();
    // Tags are compared instead of handles, because handles repeat every 256 sends; 1000 distinct
    // tags from 4 threads of 250 sends each means no two sends shared one.
    std::set<std::int64_t> tags;
    for (const auto& d : sent()) tags.insert(d.tag);
    EXPECT_EQ(tags.size(), 1000u);
    EXPECT_EQ(shared->getHandleCounter(), 1000);
}

TEST_F(UdpChannelTest, TestDatagramCarriesTheAadBytesRightAfterItsJson) {
    struct Case {
        const char* name;
        nlohmann::json config;
        Bytes tail;
    };
    const Case cases[] = {
        {"aad 01 02 03", {{"aad", "AQID"}}, Bytes{0x01, 0x02, 0x03}},
        {"no aad", nlohmann::json::object(), Bytes{}},
        {"aad not Base64", {{"aad", "!!"}}, Bytes{}},
        {"aad not a text", {{"aad", 7}}, Bytes{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto udp = channel();
        udp->setUdpConfig(c.config);
        EXPECT_EQ(udp->sendUDPTest(), 0u);
        const auto datagrams = sent();
        ASSERT_EQ(datagrams.size(), 1u);
        // The JSON text is fixed, with its keys in sorted order. The decoded aad bytes follow the
        // whole encoded frame rather than sitting inside its payload: AQID decodes to 01 02 03. An
        // aad that is not Base64, or is not a string, adds no bytes and still lets the send
        // succeed.
        std::string json = R"({"blob":"aGVsbG8gd29ybGQh","reply":false,"version":3})";
        Bytes expected = encodeEpFrame("udp-test", 0, json);
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(datagrams[0].bytes, expected);
    }
}

TEST_F(UdpChannelTest, PortsAndTheLocalPortSetting) {
    // With only a host given, the channel uses remote port 443 and local port 3333, and listening
    // binds that local port.
    auto udp = VSKUDPManager::initWithHost("udp.test", runtime_, sockets_.factory());
    EXPECT_EQ(udp->port(), 443);
    EXPECT_EQ(udp->localPort(), 3333);
    ASSERT_TRUE(udp->listenDataWithError().ok());
    EXPECT_EQ(socket().bindPorts, std::vector<std::uint16_t>{3333});

    // The default local port is process-wide. It is restored as soon as other is made, yet other
    // still binds 0, so a channel keeps the value in force when it was made; restoring it keeps
    // later channels at 3333.
    VSKUDPManager::setDefaultLocalPort(0);
    auto other = channel();
    VSKUDPManager::setDefaultLocalPort(VSKUDPManager::kDefaultLocalPort);
    ASSERT_TRUE(other->listenDataWithError().ok());
    EXPECT_EQ(socket().bindPorts, std::vector<std::uint16_t>{0});

    // A refused bind fails listening, but checkValid still succeeds, so validity here does not
    // depend on a bind.
    socket().refuseBind = true;
    EXPECT_FALSE(other->listenDataWithError().ok());
    EXPECT_TRUE(other->checkValid().ok());
}

TEST_F(UdpChannelTest, SocketOutcomesReachTheDelegateThatImplementsThem) {
    struct Recorder final : VSKUDPManagerDelegate {
        // A delegate names in its constructor the operations it implements; only events for those
        // operations are forwarded to it.
        Recorder()
            : VSKUDPManagerDelegate({Op::DidSendDataWithTag, Op::DidNotSendDataWithTagDueToError}) {
        }
        void udpManagerDidSendDataWithTag(VSKUDPManager&, std::int64_t tag) override {
            events.push_back("sent " + std::to_string(tag));
        }
        void udpManagerDidNotSendDataWithTagDueToError(VSKUDPManager&, std::int64_t tag,
                                                       const platform::Error& e) override {
            events.push_back("not sent " + std::to_string(tag) + ": " + e.message);
        }
        std::vector<std::string> events;
    };
    auto udp = channel();
    auto recorder = std::make_shared<Recorder>();
    udp->setDelegate(recorder);
    udp->udpSocketDidSendDataWithTag(socket(), 4);
    udp->udpSocketDidNotSendDataWithTagDueToError(socket(), 5, platform::makeError("timed out"));
    udp->udpSocketDidCloseWithError(socket(), std::nullopt);  // not implemented: not called
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"sent 4", "not sent 5: timed out"}));

    // A tag and a reply handle match when their low bytes agree: 260 ends in byte 4, and -1 ends
    // in byte 0xFF, which is 255 and not 127.
    EXPECT_TRUE(VSKUDPManager::isReplyHandleOfTag(-1, 255));
    EXPECT_TRUE(VSKUDPManager::isReplyHandleOfTag(4, 260));
    EXPECT_FALSE(VSKUDPManager::isReplyHandleOfTag(-1, 127));
}

TEST_F(UdpChannelTest, EverySocketEventIsOneConsoleLineAndReachesTheDelegate) {
    struct Recorder final : VSKUDPManagerDelegate {
        Recorder()
            : VSKUDPManagerDelegate({Op::DidConnectToAddress, Op::DidNotConnect,
                                     Op::DidCloseWithError, Op::DidSendDataWithTag,
                                     Op::DidNotSendDataWithTagDueToError, Op::DidReceiveData}) {}
        void udpManagerDidConnectToAddress(VSKUDPManager&, const Bytes& address) override {
            events.push_back("connected " + std::to_string(address.size()));
        }
        void udpManagerDidNotConnect(VSKUDPManager&, const platform::Error& e) override {
            events.push_back("not connected: " + e.message);
        }
        void udpManagerDidCloseWithError(VSKUDPManager&,
                                         const std::optional<platform::Error>& e) override {
            events.push_back("closed" + (e ? ": " + e->message : std::string()));
        }
        void udpManagerDidSendDataWithTag(VSKUDPManager&, std::int64_t tag) override {
            events.push_back("sent " + std::to_string(tag));
        }
        void udpManagerDidNotSendDataWithTagDueToError(VSKUDPManager&, std::int64_t tag,
                                                       const platform::Error& e) override {
            events.push_back("not sent " + std::to_string(tag) + ": " + e.message);
        }
        void udpManagerDidReceiveData(VSKUDPManager&, const Bytes& data) override {
            events.push_back("received " + std::string(data.begin(), data.end()));
        }
        std::vector<std::string> events;
    };
    auto udp = channel();
    auto recorder = std::make_shared<Recorder>();
    udp->setDelegate(recorder);
    // Only the address's size reaches the recorder, so the connect event shows 8.
    const std::vector<std::uint8_t> address = {2, 0, 0x9c, 0x40, 127, 0, 0, 1};
    struct Case {
        std::function<void()> event;
        std::string line;
        std::string forwarded;
    };
    const Case cases[] = {
        {[&] { udp->udpSocketDidConnectToAddress(socket(), address); }, "didConnectToAddress",
         "connected 8"},
        {[&] { udp->udpSocketDidNotConnect(socket(), platform::makeError("refused")); },
         "didNotConnect", "not connected: refused"},
        {[&] { udp->udpSocketDidSendDataWithTag(socket(), 7); }, "didSendDataWithTag 7", "sent 7"},
        {[&] {
             udp->udpSocketDidNotSendDataWithTagDueToError(socket(), 8,
                                                           platform::makeError("timed out"));
         },
         "didNotSendDataWithTag = 8", "not sent 8: timed out"},
        {[&] {
             udp->udpSocketDidReceiveDataFromAddress(socket(), {'h', 'i'}, address);
         },
         "didReceiveData = hi", "received hi"},
        // Bytes that are not UTF-8 print as no text; the delegate still gets them.
        {[&] {
             udp->udpSocketDidReceiveDataFromAddress(socket(), {0xff, 'a'}, address);
         },
         "didReceiveData = (null)",
         "received \xff"
         "a"},
        {[&] { udp->udpSocketDidCloseWithError(socket(), std::nullopt); }, "udpSocketDidClose",
         "closed"},
    };
    for (const auto& c : cases) {
        // The events are cleared for each case, so each event must print exactly one console line
        // and forward exactly one call.
        recorder->events.clear();
        ::testing::internal::CaptureStderr();
        c.event();
        const std::string console = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(console, c.line + "\n");
        EXPECT_EQ(recorder->events, std::vector<std::string>{c.forwarded}) << c.line;
    }
}

TEST(UdpSetupAnswer, AddressMustBeOneHostAndAPortFrom1To65535) {
    struct Case {
        std::string address;
        bool ok;
        std::string host;
        std::uint16_t port;
    };
    // The address must split at exactly one colon into a host that is not empty and a port written
    // only in digits, from 1 to 65535; spaces, signs, suffixes and extra colons all fail.
    const Case cases[] = {
        {"udp.example:40000", true, "udp.example", 40000},
        {"127.0.0.1:1", true, "127.0.0.1", 1},
        {"h:65535", true, "h", 65535},
        {"udp.example", false, "", 0},
        {"a:b:40000", false, "", 0},
        {":40000", false, "", 0},
        {"h:0", false, "", 0},
        {"h:65536", false, "", 0},
        {"h:70000", false, "", 0},  // would wrap to 4464 if taken as 16 bits
        {"h:-1", false, "", 0},
        {"h: 80", false, "", 0},
        {"h:80x", false, "", 0},
        {"h:", false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        const nlohmann::json body = {
            {"aad", "AQID"}, {"address", c.address}, {"Protocol", 2}, {"version", 1}};
        const auto answer = readUdpSetupAnswer(body.dump());
        ASSERT_EQ(answer.ok(), c.ok);
        if (c.ok) {
            EXPECT_EQ(answer->host, c.host);
            EXPECT_EQ(answer->port, c.port);
            // On success, udpConfig is the answer's body, except that Protocol appears as
            // protocol.
            EXPECT_EQ(
                answer->udpConfig,
                (nlohmann::json{
                    {"aad", "AQID"}, {"address", c.address}, {"protocol", 2}, {"version", 1}}));
        } else {
            // The address as it was written, a text without quotes.
            EXPECT_EQ(answer.error().message,
                      "UDP: UDP host address is invalid. Should be hostname:port\n"
                      "UDP: host address is " +
                          c.address);
        }
    }
    // Text that is not JSON, and a JSON array, are both refused.
    EXPECT_FALSE(readUdpSetupAnswer("not json").ok());
    EXPECT_FALSE(readUdpSetupAnswer("[1]").ok());
    // A whole answer followed by a NUL byte and more is no JSON text: no channel from it.
    const std::string whole = R"({"aad": "AQID", "address": "127.0.0.1:4444"})";
    ASSERT_TRUE(readUdpSetupAnswer(whole).ok());
    EXPECT_FALSE(readUdpSetupAnswer(whole + std::string(1, '\0') + "junk").ok());
    EXPECT_FALSE(readUdpSetupAnswer(whole + std::string(1, '\0') + std::string(101, '[')).ok());
    // Nor from a host that holds a NUL character: the resolver would read only what precedes it.
    EXPECT_FALSE(
        readUdpSetupAnswer(R"({"aad": "AQID", "address": "127.0.0.1\u0000.example:4444"})").ok());
    // Undecodable too: nesting beyond the reader's depth.
    EXPECT_FALSE(readUdpSetupAnswer(std::string(10000, '[') + std::string(10000, ']')).ok());
    // An address that is not a string is printed as its JSON text, and a missing address is
    // printed as (null).
    const auto number = readUdpSetupAnswer(R"({"address": 40000})");
    ASSERT_FALSE(number.ok());
    EXPECT_TRUE(number.error().message.ends_with("host address is 40000"));
    const auto none = readUdpSetupAnswer(R"({"aad": "AQID"})");
    ASSERT_FALSE(none.ok());
    EXPECT_TRUE(none.error().message.ends_with("host address is (null)"));
}

TEST_F(UdpChannelTest, HandshakeMakesBindsAndTestsAChannelThenSwitches) {
    VeskUdpHandshake handshake(runtime_, sockets_.factory());
    handshake.reset();
    // An address without a port is refused before any socket is made.
    EXPECT_FALSE(handshake.didReceiveUDPSetup(R"({"address": "udp.example"})").ok());
    EXPECT_TRUE(sockets_.made.empty());
    // A test reply that arrives before any setup switches nothing.
    handshake.didReceiveUDPTest("{}");
    EXPECT_FALSE(handshake.isUsingUDP());  // no channel to switch to

    // A valid setup makes the channel, binds the default local port 3333 and sends one udp-test
    // datagram. isUsingUDP stays false until a test reply arrives, whatever that reply says.
    auto first = handshake.didReceiveUDPSetup(
        R"({"aad": "AQID", "address": "udp.example:40000", "Protocol": 2, "version": 1})");
    ASSERT_TRUE(first.ok());
    EXPECT_TRUE(handshake.isUDPSetup());
    EXPECT_FALSE(handshake.isUsingUDP());
    EXPECT_EQ((*first)->port(), 40000);
    EXPECT_EQ(socket().bindPorts, std::vector<std::uint16_t>{3333});
    const auto test = sent();
    ASSERT_EQ(test.size(), 1u);
    EXPECT_EQ(parseEpFrame(test[0].bytes)->subject, "udp-test");
    handshake.didReceiveUDPTest("whatever it says");
    EXPECT_TRUE(handshake.isUsingUDP());

    // A new answer replaces the channel and gives the old one's port up first.
    FakeUdpSocket& old = socket();
    ASSERT_TRUE(handshake.didReceiveUDPSetup(R"({"address": "other:1"})").ok());
    // The old socket is closed exactly once while the new channel takes over; its host is taken
    // from the new address.
    EXPECT_EQ(old.closes, 1);
    EXPECT_EQ(handshake.channel()->host(), "other");
    // Reset clears both the setup flag and the switch to UDP.
    handshake.reset();
    EXPECT_FALSE(handshake.isUDPSetup());
    EXPECT_FALSE(handshake.isUsingUDP());
}

}  // namespace
}  // namespace vesk::cloud
