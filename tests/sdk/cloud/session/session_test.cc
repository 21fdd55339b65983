/*
 * Unit tests of VeskWebSocketManager, run with the SessionTest harness: a FakeTransport records
 * each send and close, and a runtime_ whose clock the test advances runs timers and queued work.
 * The tests play the transport's side by calling the session's transport event methods directly
 * (open, received frames through deliver, fail, close) and by the harness steps openUpToHello and
 * authenticate. They then check the frames the fake recorded, the connection_ and messages_
 * delegates' records, the bus calls that callsOf filters, and statsDictionary. Tests with several
 * cases call TearDown and SetUp for each one, so every case starts from a new session and
 * transport.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "platform/text/bounded_text.h"
#include "sdk/services/logging/console_logger.h"
#include "sdk/services/logging/sdk_logger.h"
#include "tests/sdk/cloud/session/session_harness.h"

namespace vesk::cloud::testing_support {
namespace {

using Op = services::VeskCommonDelegateOp;

// authenticate plays the whole opening, so the four sends below are the entire opening sequence.
TEST_F(SessionTest, FullHandshakeFollowsTheOpeningSequenceAndFillsTheStatistics) {
    authenticate();

    const auto& sent = transport().sent;
    // The order is fixed: client ping, EP ping, hello, then the reply carrying the client's
    // answer.
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].kind, "ping");
    EXPECT_EQ(sent[0].text, "Client Ping Message");
    EXPECT_EQ(sent[1].kind, "epPing");
    EXPECT_EQ(sent[1].text, "Connecting to Vesk Cloud");
    EXPECT_EQ(sent[2].kind, "hello");
    EXPECT_EQ(sent[3].kind, "reply");

    const auto hello = nlohmann::json::parse(sent[2].text);
    // The hello's id joins the organisation and the session's unique id with a dot; the expected
    // value comes from the harness's fixed inputs.
    EXPECT_EQ(hello["id"], "org1.0e1f0000aaaabbbbcccc123456789abc");
    EXPECT_EQ(hello["counter"], 1767225600);
    EXPECT_EQ(hello["QC"], session_->qChallenge());
    EXPECT_EQ(hello["version"], 2);
    const auto reply = nlohmann::json::parse(sent[3].text);
    // expectedClientAnswer_ is the answer the harness works out for the hello response it sends.
    EXPECT_EQ(reply["RC"], expectedClientAnswer_);
    EXPECT_EQ(reply["authed"], true);

    const auto& stats = session_->statsDictionary();
    EXPECT_EQ(stats.size(), 5u);
    EXPECT_EQ(stats["ConnectStartDate"], "2026-01-01 00:00:00 +0000");
    // Pong, ServerRspChallenge and AuthStatus are 20, 30 and 40 under the harness's clock; their
    // sum, 90, is the total connection time checked below.
    EXPECT_NEAR(stats["Pong"].get<double>(), 20.0, 1e-6);
    EXPECT_NEAR(stats["ServerRspChallenge"].get<double>(), 30.0, 1e-6);
    EXPECT_NEAR(stats["AuthStatus"].get<double>(), 40.0, 1e-6);
    EXPECT_EQ(stats["Status"], "Connected");
    EXPECT_NEAR(session_->totalConnectionTime(), 90.0, 1e-6);

    EXPECT_TRUE(session_->isConnected());
    // One isConnected report, true, and no close of the transport.
    EXPECT_EQ(connection_->isConnected, std::vector<bool>{true});
    EXPECT_EQ(connection_->debug,
              (std::vector<std::string>{"Sending Ping", ": Sending Ping to EP Terminator"}));
    EXPECT_EQ(messages_->calls, std::vector<std::string>{"message:Connecting to Vesk Cloud"});
    EXPECT_EQ(callsOf(Op::SocketConnectionStatus), std::vector<std::string>{"true"});
    ASSERT_EQ(callsOf(Op::DidUpdateConnectionStats).size(), 1u);
    EXPECT_EQ(callsOf(Op::DidUpdateTotalConnectionTime).size(), 1u);
    EXPECT_TRUE(callsOf(Op::SocketDisconnectionReason).empty());
    EXPECT_EQ(transport().closes, 0);
}

// A cloud that opens the web socket but leaves the opening unanswered: past the deadline from the
// transport's opening the attempt ends as a lost link, which its caller reconnects from. Each step
// left unanswered ends the same way; an attempt that has authenticated is not touched.
TEST_F(SessionTest, AnOpeningWithoutAVerdictEndsAtTheDeadline) {
    // The same constant the session uses, so the test tracks any change to it.
    const double deadline = VeskWebSocketManager::kAuthenticationTimeoutSeconds;
    struct Case {
        const char* name;
        std::function<void()> play;  // how far the server answers
        bool authenticated;
    };
    const Case cases[] = {
        {"no pong",
         [this] {
             // Connects and lets the start run, then marks the fake open and reports the open: the
             // deadline begins here while nothing else is answered.
             session_->connectToWebSocket();
             runtime_.runUntilIdle();
             transport().state = KQReadyState::OPEN;
             session_->transportDidOpen(transport());
         },
         false},
        {"no hello response", [this] { openUpToHello(); }, false},
        {"no verdict",
         [this] {
             openUpToHello();
             // The hello response is answered but the verdict is withheld.
             deliver("ep-auth", 0, helloResponseFor(kSecret).dump());
         },
         false},
        {"authenticated", [this] { authenticate(); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        c.play();
        // One second short of the deadline nothing is closed; the remaining second triggers the
        // close, so the deadline is exact.
        runtime_.advance(deadline - 1.0);
        EXPECT_EQ(transport().closes, 0);
        runtime_.advance(1.0);
        if (c.authenticated) {
            EXPECT_EQ(transport().closes, 0);
            EXPECT_TRUE(session_->isConnected());
            continue;
        }
        EXPECT_EQ(transport().closes, 1);
        EXPECT_EQ(connection_->isConnected, std::vector<bool>{false});
        // The reason posted on the bus is OTHER_ERROR_ISSUES while the Status in the statistics is
        // SERVER_AUTH_RESPONSE_NOT_RECEIVED.
        EXPECT_EQ(callsOf(Op::SocketDisconnectionReason),
                  std::vector<std::string>{"OTHER_ERROR_ISSUES"});
        EXPECT_EQ(session_->statsDictionary()["Status"], "SERVER_AUTH_RESPONSE_NOT_RECEIVED");
        // A verdict that comes late is not taken; the transport's end adds no second report.
        deliver("ep-auth", 0, R"({"authed": true})");
        EXPECT_FALSE(session_->isConnected());
        // The transport's end after the timeout neither adds a false report nor a second reason.
        session_->transportDidClose(transport(), 1000, std::nullopt, true);
        runtime_.runUntilIdle();
        EXPECT_EQ(connection_->isConnected, std::vector<bool>{false});
        EXPECT_EQ(callsOf(Op::SocketDisconnectionReason).size(), 1u);
        // The next attempt has a deadline of its own.
        session_->connectToWebSocket();
        // A full deadline passes after the new connect without an open, and nothing is closed.
        runtime_.advance(deadline);
        EXPECT_EQ(transport().closes, 0) << "an unopened transport has no deadline";
    }
}

TEST_F(SessionTest, ClientChallengeIsStablePerSessionAndNewPerSession) {
    // 64 characters ending in '='; a second read returns the same text, so the challenge is made
    // once per session.
    const std::string challenge = session_->qChallenge();
    ASSERT_EQ(challenge.size(), 64u);
    EXPECT_EQ(challenge.back(), '=');
    EXPECT_EQ(session_->qChallenge(), challenge);
    // A second session with the same inputs gets its own challenge.
    auto other = VeskWebSocketManager::initWithUrlWithVenueIDWithVenuePassword(
        "wss://x/ws", "org1", kSecret, runtime_,
        [](const std::string&) { return std::make_shared<FakeTransport>(); });
    EXPECT_NE(other->qChallenge(), challenge);
    // An empty organisation ID makes uniqueUUID false.
    auto noOrg = VeskWebSocketManager::initWithUrlWithVenueIDWithVenuePassword(
        "wss://x/ws", "", kSecret, runtime_,
        [](const std::string&) { return std::make_shared<FakeTransport>(); });
    EXPECT_FALSE(noOrg->uniqueUUID());
}

// Each failure of the attempt is reported once and closes the transport; no verdict is accepted on
// that connection afterwards, and the end of the transport that follows leaves the failure as the
// attempt's only reason and its "Status", and tells the connection delegate nothing.
TEST_F(SessionTest, FailedAttemptsCloseTheTransportAndStayTheAttemptsLastReport) {
    // serverSecret is the secret the hello response is built with, change alters it before
    // delivery, and failureText tells whether the message delegate's last call should be the
    // failure text.
    struct Case {
        const char* name;
        const char* serverSecret;
        std::function<void(nlohmann::json&)> change;
        const char* reason;
        bool failureText;
    };
    const Case cases[] = {
        {"wrong server answer", kSecret,
         [](nlohmann::json& r) {
             // Swaps the first character of RS between 'A' and 'B', so the answer surely differs
             // while its length stays the same.
             std::string rs = r["RS"];
             rs[0] = rs[0] == 'A' ? 'B' : 'A';
             r["RS"] = rs;
         },
         "CLIENT_OCRA_AUTH_FAILED", false},
        {"server with another secret", "another secret", [](nlohmann::json&) {},
         "CLIENT_OCRA_AUTH_FAILED", false},
        {"server challenge not base64", kSecret, [](nlohmann::json& r) { r["QS"] = "***"; },
         "CLIENT_OCRA_AUTH_FAILED", false},
        {"no datetime_ns", kSecret, [](nlohmann::json& r) { r.erase("datetime_ns"); },
         "SERVER_AUTH_RESPONSE_NOT_RECEIVED", true},
        {"no RS", kSecret, [](nlohmann::json& r) { r.erase("RS"); },
         "SERVER_AUTH_RESPONSE_NOT_RECEIVED", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        openUpToHello();
        auto response = helloResponseFor(c.serverSecret);
        c.change(response);
        deliver("ep-auth", 0, response.dump());
        // A failed check sends no reply and closes the transport once.
        EXPECT_TRUE(transport().sentOf("reply").empty());
        EXPECT_EQ(transport().closes, 1);
        EXPECT_EQ(session_->authState(), VeskWebSocketManager::kAuthFailed);
        EXPECT_EQ(callsOf(Op::SocketDisconnectionReason), std::vector<std::string>{c.reason});
        EXPECT_EQ(session_->statsDictionary()["Status"], c.reason);
        // Only the last message call is compared; only the missing-field cases expect the failure
        // text.
        const bool toldDelegate = !messages_->calls.empty() &&
                                  messages_->calls.back() ==
                                      "fail:Server didn't send an auth response due to some issues";
        EXPECT_EQ(toldDelegate, c.failureText);

        // A verdict after the failure is ignored on this connection.
        deliver("ep-auth", 0, R"({"authed": true})");
        EXPECT_FALSE(session_->isConnected());

        // The transport's end keeps the first failure as the only reason and Status, posts no
        // second statistics and tells the connection delegate nothing.
        session_->transportDidClose(transport(), 1000, std::nullopt, true);
        runtime_.runUntilIdle();
        EXPECT_EQ(callsOf(Op::SocketDisconnectionReason), std::vector<std::string>{c.reason});
        EXPECT_EQ(session_->statsDictionary()["Status"], c.reason);
        EXPECT_EQ(callsOf(Op::DidUpdateConnectionStats).size(), 1u);
        EXPECT_TRUE(callsOf(Op::SocketConnectionStatus).empty());
        EXPECT_TRUE(connection_->isConnected.empty());
        // The debug line's close reason prints as "(null)" when the close has no reason text.
        EXPECT_EQ(connection_->debug.back(), "2026-01-01 00:00:00 +0000: WebSocket closed (null)");
        EXPECT_FALSE(session_->isConnected());
        EXPECT_TRUE(session_->isConnecting());  // the transport is dropped
    }
}

// Any verdict other than the boolean true is a refusal: false, the string "yes", a missing key and
// text that is not JSON.
TEST_F(SessionTest, AVerdictOtherThanAuthedTrueIsARefusal) {
    for (const char* verdict :
         {R"({"authed": false})", R"({"authed": "yes"})", R"({})", "not json"}) {
        SCOPED_TRACE(verdict);
        TearDown();
        SetUp();
        openUpToHello();
        deliver("ep-auth", 0, helloResponseFor(kSecret).dump());
        deliver("ep-auth", 0, verdict);
        EXPECT_FALSE(session_->isConnected());
        EXPECT_EQ(callsOf(Op::SocketDisconnectionReason),
                  std::vector<std::string>{"SERVER_OCRA_AUTH_FAILED"});
        EXPECT_EQ(session_->statsDictionary()["Status"], "SERVER_OCRA_AUTH_FAILED");
        // Unlike the client-side failures, a refusal posts status false on the bus and reports
        // false to the connection delegate.
        EXPECT_EQ(callsOf(Op::SocketConnectionStatus), std::vector<std::string>{"false"});
        EXPECT_EQ(connection_->isConnected, std::vector<bool>{false});

        // A server that closes after refusing adds nothing to the refusal.
        session_->transportDidClose(transport(), 1000, std::nullopt, true);
        runtime_.runUntilIdle();
        EXPECT_EQ(callsOf(Op::SocketDisconnectionReason),
                  std::vector<std::string>{"SERVER_OCRA_AUTH_FAILED"});
        EXPECT_EQ(session_->statsDictionary()["Status"], "SERVER_OCRA_AUTH_FAILED");
        EXPECT_EQ(connection_->isConnected, std::vector<bool>{false});
    }
}

TEST_F(SessionTest, ForwardingSendersReachTheirTransportSenders) {
    authenticate();
    // The handshake's sends are cleared so that only the forwarded ones are compared.
    transport().sent.clear();
    const Bytes data = {0x01, 0xAB};
    // The fake keeps byte payloads as text, so the data is compared as a string of the same bytes.
    const std::string dataText(data.begin(), data.end());
    session_->sendWithRequestSeqNumAndWebsocketCounter("r", 7, 8);
    session_->sendDataWithRequestSeqNumAndWebsocketCounter(data, -1, 9);
    session_->sendAppModifiedLocation("a");
    session_->sendAppModifiedLocationData(data);
    session_->sendDiags("d");
    session_->sendMetrics("m");
    session_->sendMetricsData(data);
    session_->sendLogs("l");
    session_->sendLogsData(data);
    session_->sendAlert("x");
    session_->sendAlertData(data);
    session_->sendDataCollection("w");
    session_->sendAppLogs("al");
    session_->sendRestQuery("q");
    session_->sendHealthCheckPing();

    std::vector<std::string> sent;
    for (const auto& s : transport().sent) sent.push_back(s.kind + ":" + s.text);
    EXPECT_EQ(sent,
              (std::vector<std::string>{"request:r", "requestData:" + dataText, "appModified:a",
                                        "appModifiedData:" + dataText, "diags:d", "metrics:m",
                                        "metricsData:" + dataText, "logs:l", "logsData:" + dataText,
                                        "alert:x", "alertData:" + dataText, "walk:w", "appLogs:al",
                                        "restQuery:q", "health:Health Check Ping"}));
    // Sequence number and counter are passed through unchanged, -1 included.
    EXPECT_EQ(transport().sent[0].requestSeqNum, 7);
    EXPECT_EQ(transport().sent[0].websocketCounter, 8);
    EXPECT_EQ(transport().sent[1].requestSeqNum, -1);
    EXPECT_EQ(transport().sent[1].websocketCounter, 9);
    EXPECT_EQ(session_->getHandleCounter(), 2);
}

TEST_F(SessionTest, ReceiveDispatchBySubject) {
    authenticate();
    messages_->calls.clear();
    const std::string location =
        R"({"MapName":"m","VeskID":"v","X":1.5,"Y":2.5,"Radius":3,"ReplyPath":"r"})";
    // The location with Radius reaches both the message delegate and the bus's location response;
    // the one without Radius reaches only the message delegate.
    deliver("ep-req", 5, location);
    deliver("ep-req", 6,
            R"({"MapName":"m","VeskID":"v","X":1.5,"Y":2.5,"ReplyPath":"r"})");  // no Radius
    deliver("ep-client-msg", 1, "zone entered");
    // The first two bytes of an encoded frame are overwritten; the session still reads its subject
    // and body.
    Bytes otherLead = encodeEpFrame("ep-client-msg", 2, std::string_view("other lead bytes"));
    otherLead[0] = 0xFF;
    otherLead[1] = 0x00;
    session_->transportDidReceiveMessage(transport(), otherLead);  // read past the lead bytes
    // An ep-closing frame gives the delegate a failure named after the subject.
    deliver("ep-closing", 1, "bye");
    // A pong with other text, a REST reply with no query under its handle and a two-byte frame too
    // short to parse give no call that is checked below.
    deliver("pong", 0, "something else");
    deliver("ep-rest", 3, "[]");  // no query was sent under handle 3
    session_->transportDidReceiveMessage(transport(), Bytes{0x01, 0x02});  // malformed
    // Runs queued work so every delivery's effects are in place before the checks.
    runtime_.runUntilIdle();

    EXPECT_EQ(
        messages_->calls,
        (std::vector<std::string>{
            "message:" + location,
            "message:{\"MapName\":\"m\",\"VeskID\":\"v\",\"X\":1.5,\"Y\":2.5,\"ReplyPath\":\"r\"}",
            "fail:ep-closing"}));
    const auto responses = callsOf(Op::DidReceiveLocationResponseAndHandle);
    ASSERT_EQ(responses.size(), 1u);
    // The bus receives the response re-serialised, then "|", then the handle of its frame.
    EXPECT_EQ(responses[0], nlohmann::json::parse(location).dump() + "|5");
    EXPECT_EQ(callsOf(Op::DidReceiveClientMsg),
              (std::vector<std::string>{"zone entered", "other lead bytes"}));
}

// A location response or a client message is read once: the message delegate and, after it, the
// bus listeners are handed the same document, and the text exactly as it came.
TEST_F(SessionTest, ResponsesAndClientMessagesAreReadOnceForTheDelegateAndTheBus) {
    // Records each body's text, whether it parsed as JSON, and the address of its parsed document.
    struct Delegate final : VeskWebSocketManagerDelegate {
        Delegate()
            : VeskWebSocketManagerDelegate({Op::DidReceiveMessage, Op::DidReceiveClientMsg}) {}
        void webSocketDidReceiveMessage(VeskWebSocketManager&,
                                        const platform::ReceivedJson& body) override {
            see(body);
        }
        void webSocketDidReceiveClientMsg(VeskWebSocketManager&,
                                          const platform::ReceivedJson& body) override {
            see(body);
        }
        void see(const platform::ReceivedJson& body) {
            texts.emplace_back(body.text());
            isJson.push_back(!body.document().is_discarded());
            // The address is only compared, never read later: the listener runs after the delegate
            // during the same delivery.
            document = &body.document();
        }
        std::vector<std::string> texts;
        std::vector<bool> isJson;
        const nlohmann::json* document = nullptr;  // of the message being handed over
    };
    struct Listener final : services::VeskCommonDelegateProtocol {
        // The op list is derived from the Listener type, so it matches the methods it overrides.
        explicit Listener(const Delegate& d)
            : VeskCommonDelegateProtocol(services::implementedCommonDelegateOps<Listener>()),
              delegate(d) {}
        void managerDidReceiveLocationResponseAndHandle(services::VeskCommonDelegateManager&,
                                                        const platform::ReceivedJson& response,
                                                        std::int32_t) override {
            see(response);
        }
        void managerDidReceiveClientMsg(services::VeskCommonDelegateManager&,
                                        const platform::ReceivedJson& message) override {
            see(message);
        }
        void see(const platform::ReceivedJson& message) {
            texts.emplace_back(message.text());
            // The addresses are equal only when the bus listener gets the very document object the
            // delegate got, which shows the text was parsed once.
            sameDocument.push_back(&message.document() == delegate.document);
        }
        const Delegate& delegate;
        std::vector<std::string> texts;
        std::vector<bool> sameDocument;
    };
    authenticate();
    auto delegate = std::make_shared<Delegate>();
    auto listener = std::make_shared<Listener>(*delegate);
    session_->setDelegate(delegate);
    bus_->addDelegate(listener);

    // Spaces are kept so the check shows the text is handed on exactly as it came, not
    // re-serialised.
    const std::string location =
        R"({ "MapName": "m", "VeskID": "v", "X": 1.5, "Y": 2.5, "Radius": 3, "ReplyPath": "r" })";
    const std::string zone = R"({"type": "zone-event", "message": {"Zone": "lobby"}})";
    deliver("ep-req", 5, location);
    deliver("ep-client-msg", 1, zone);
    // Text that is not JSON is still handed to both, with a discarded document.
    deliver("ep-client-msg", 2, "not json");

    const std::vector<std::string> texts{location, zone, "not json"};
    EXPECT_EQ(delegate->texts, texts);
    EXPECT_EQ(delegate->isJson, (std::vector<bool>{true, true, false}));
    EXPECT_EQ(listener->texts, texts);
    EXPECT_EQ(listener->sameDocument, (std::vector<bool>{true, true, true}));
}

// A message without a subject is logged, to the console and to the persisted SDK log, as a bounded
// prefix: a 2 MiB message must not make a 2 MiB log entry.
TEST_F(SessionTest, AMessageWithNoSubjectIsLoggedAsABoundedPrefix) {
    // The logger's level is set before the message is received.
    services::VeskSDKLogger::setLoggingLevel(3);
    authenticate();
    std::vector<std::string> console;
    // The sink captures console lines during the delivery; an empty function is set afterwards so
    // the captured vector is not used after the test.
    services::VSKLogger::setSink([&](std::string_view line) { console.emplace_back(line); });
    const std::string body(2 * 1024 * 1024, 'x');
    // An empty subject with a 2 MiB body.
    deliver("", 7, body);
    services::VSKLogger::setSink({});

    // The handle is logged as the string "7" and the body starts right after msgBody.
    const std::string_view start =
        R"(Received a message with no subject {"handle":"7","msgBody":"xxx)";
    const nlohmann::json stored =
        services::VeskSDKLogger::retrieveLogs().value_or(nlohmann::json::object());
    std::vector<std::string> logged;
    for (const auto& entry : stored) {
        const std::string msg = entry.value("msg", "");
        // rfind at position 0 tests for a prefix.
        if (msg.rfind("Received a message with no subject", 0) == 0) logged.push_back(msg);
    }
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].rfind(start, 0), 0u);
    // The stored entry stays under twice kOutsideTextShown and notes the total size, so the body
    // is cut instead of copied.
    EXPECT_LT(logged[0].size(), 2 * platform::kOutsideTextShown);
    EXPECT_NE(logged[0].find("bytes in all]"), std::string::npos);
    ASSERT_EQ(console.size(), 1u);
    // The console line is the same entry behind a "WARN: = " prefix.
    EXPECT_EQ(console[0], "WARN: = " + logged[0]);
}

TEST_F(SessionTest, UdpAnswersGoToTheUdpDelegate) {
    struct Udp final : VeskWebSocketManagerUDPDelegate {
        void webSocketDidReceiveUDPSetup(VeskWebSocketManager&, const std::string& b) override {
            calls.push_back("setup:" + b);
        }
        void webSocketDidReceiveUDPTest(VeskWebSocketManager&, const std::string& b) override {
            calls.push_back("test:" + b);
        }
        std::vector<std::string> calls;
    };
    auto udp = std::make_shared<Udp>();
    // The UDP delegate is set before the handshake.
    session_->setUdpDelegate(udp);
    authenticate();
    session_->sendUDPSetup();
    // sendUDPSetup sends a fixed JSON offer.
    EXPECT_EQ(transport().sentOf("udpSetup"),
              std::vector<std::string>{R"({"Protocols":[2],"Version":1})"});
    // udp-setup and udp-test bodies go to their own UDP delegate methods as text.
    deliver("udp-setup", 1, R"({"address":"h:1"})");
    deliver("udp-test", 1, "{}");
    EXPECT_EQ(udp->calls, (std::vector<std::string>{R"(setup:{"address":"h:1"})", "test:{}"}));
}

// A typed REST query whose reply has not come within the time-out, counted from its own send, is
// failed and its handle freed: a reply that comes later finds no query. A new connection's empty
// table leaves nothing to fail.
TEST_F(SessionTest, RestQueriesUnansweredWithinTheTimeOutFailAndLateRepliesFindNothing) {
    struct Rest final : VeskWebSocketManagerDelegate {
        Rest()
            : VeskWebSocketManagerDelegate({Op::DidReceiveRestResponseAndType,
                                            Op::DidFailWithMessage, Op::DidFailRestQuery}) {}
        void webSocketDidReceiveRestResponseAndType(VeskWebSocketManager&, const std::string& body,
                                                    const std::string& type) override {
            calls.push_back("rest:" + type + ":" + body);
        }
        void webSocketDidFailWithMessage(VeskWebSocketManager&, const std::string& text) override {
            calls.push_back("fail:" + text);
        }
        void webSocketDidFailRestQueryOfType(VeskWebSocketManager&,
                                             const std::string& type) override {
            calls.push_back("failed:" + type);
        }
        std::vector<std::string> calls;
    };
    auto rest = std::make_shared<Rest>();
    session_->setDelegate(rest);
    authenticate();
    // The default time-out is the manager's constant.
    EXPECT_EQ(session_->restReplyTimeout(), VeskWebSocketManager::kRestReplyTimeoutSeconds);
    // Handle 0 is sent at 0 s, handles 1 and 2 at 20 s; at 59 s the reply for handle 2 comes and
    // at 60 s handle 0 times out, leaving only handle 1 in the table.
    session_->sendRESTQueryAndType("/sites", "sites");  // handle 0
    runtime_.advance(20.0);
    session_->sendRESTQueryAndType("/sites/s1/devices", "beacons");                     // 1
    session_->sendFullRESTQueryAndType({{"method", "GET"}, {"url", "/self"}}, "self");  // 2
    runtime_.advance(39.0);
    deliver("ep-rest", 2, "{}");
    EXPECT_EQ(rest->calls, std::vector<std::string>{"rest:self:{}"});
    runtime_.advance(1.0);
    EXPECT_EQ(rest->calls,
              (std::vector<std::string>{
                  "rest:self:{}",
                  "fail:REST query \"sites\" failed: no reply came within 60 s (handle 0)",
                  "failed:sites"}));
    EXPECT_EQ(session_->RESTHandlerToTypeMapping(),
              (std::map<std::string, std::string>{{"1", "beacons"}}));
    // The reply for handle 0 comes after its time-out and produces no call.
    deliver("ep-rest", 0, "[]");  // too late
    EXPECT_EQ(rest->calls.size(), 3u);
    // At 80 s, 60 s after its own send, handle 1 fails too, adding two calls and emptying the
    // table.
    runtime_.advance(20.0);
    ASSERT_EQ(rest->calls.size(), 5u);
    EXPECT_EQ(rest->calls.back(), "failed:beacons");
    EXPECT_TRUE(session_->RESTHandlerToTypeMapping().empty());

    // A time-out that is no positive number is not taken; a shorter one applies to later queries.
    for (double bad : {0.0, -1.0, std::nan("")}) session_->setRestReplyTimeout(bad);
    EXPECT_EQ(session_->restReplyTimeout(), VeskWebSocketManager::kRestReplyTimeoutSeconds);
    session_->setRestReplyTimeout(5.0);
    rest->calls.clear();
    // The next query takes handle 3 and fails after 5 s under the new time-out.
    session_->sendRESTQueryAndType("/sites", "sites");
    runtime_.advance(5.0);
    EXPECT_EQ(rest->calls,
              (std::vector<std::string>{
                  "fail:REST query \"sites\" failed: no reply came within 5 s (handle 3)",
                  "failed:sites"}));

    // The replies of a connection that has been replaced cannot come: the new connection starts
    // with an empty table, and the time-out finds nothing of the old one to fail.
    rest->calls.clear();
    // A query is sent and a new connection started; 10 s later, past the 5 s time-out, nothing is
    // failed.
    session_->sendRESTQueryAndType("/sites", "sites");
    session_->connectToWebSocket();
    runtime_.advance(10.0);
    EXPECT_TRUE(rest->calls.empty());
}

TEST_F(SessionTest, TransportFailureReportsAndTheNextAttemptUsesANewTransport) {
    authenticate();
    // A reference to the first transport is kept to show it gets nothing after the failure.
    FakeTransport& first = transport();
    session_->transportDidFail(
        first, KQWebSocketError{"system", 104, "Connection reset by peer", std::nullopt});
    EXPECT_FALSE(session_->isConnected());
    EXPECT_EQ(connection_->isConnected, (std::vector<bool>{true, false}));
    // The debug line shows the error's domain, code and text after the date the harness supplies.
    EXPECT_EQ(connection_->debug.back(),
              "2026-01-01 00:00:00 +0000: Websocket Failed With Error system 104: Connection reset "
              "by peer");
    EXPECT_EQ(callsOf(Op::SocketDisconnectionReason),
              std::vector<std::string>{"OTHER_ERROR_ISSUES"});
    EXPECT_EQ(session_->statsDictionary()["Status"], "OTHER_ERROR_ISSUES");
    // The failure resets the handle counter to 0 and leaves the session connecting.
    EXPECT_EQ(session_->getHandleCounter(), 0);
    EXPECT_TRUE(session_->isConnecting());
    // A send after the failure does not reach the failed transport.
    session_->sendWithRequestSeqNumAndWebsocketCounter("{}", 1, 1);
    EXPECT_TRUE(first.sentOf("request").empty());

    session_->connectToWebSocket();
    runtime_.runUntilIdle();
    // The new attempt creates a second transport, gives it the bus, opens it once and resets the
    // statistics to a single entry.
    ASSERT_EQ(transports_.size(), 2u);
    EXPECT_EQ(transport().bus, bus_);
    EXPECT_EQ(transport().opens, 1);
    EXPECT_EQ(session_->statsDictionary().size(), 1u);
    session_->sendWithRequestSeqNumAndWebsocketCounter("{}", 1, 1);
    // The counter starts again from 0, so one send after reconnecting gives 1.
    EXPECT_EQ(session_->getHandleCounter(), 1);
}

TEST_F(SessionTest, DisconnectPostsReasonAndStatisticsThenTheCloseFollows) {
    authenticate();
    // The shared pointer keeps the dropped transport alive so its close can be delivered
    // afterwards.
    auto dropped = transports_.back();
    // Disconnecting runs through queued work; runUntilIdle lets it close the transport and post
    // its reason and statistics.
    session_->disconnectFromWebSocket();
    runtime_.runUntilIdle();
    EXPECT_EQ(dropped->closes, 1);
    EXPECT_EQ(callsOf(Op::SocketDisconnectionReason),
              std::vector<std::string>{"CLIENT_WILLFUL_TERMINATION"});
    auto stats = callsOf(Op::DidUpdateConnectionStats);
    // Two statistics postings: one from the connection, one from the disconnection.
    ASSERT_EQ(stats.size(), 2u);
    EXPECT_TRUE(session_->isConnected());  // unchanged until the close arrives
    // The transport's close clears isConnected and adds OTHER_ERROR_ISSUES as a second reason.
    session_->transportDidClose(*dropped, 1000, std::nullopt, true);
    EXPECT_FALSE(session_->isConnected());
    EXPECT_EQ(callsOf(Op::SocketDisconnectionReason),
              (std::vector<std::string>{"CLIENT_WILLFUL_TERMINATION", "OTHER_ERROR_ISSUES"}));
}

// A new attempt while the transport of an earlier one has not reported its end: by connecting again
// on an open transport (which is closed and replaced), or after disconnectFromWebSocket. The
// earlier transport's late close touches nothing of the new attempt; it clears isConnected only
// while that still stems from the earlier connection.
TEST_F(SessionTest, TheLateCloseOfAnEarlierTransportLeavesTheNewAttemptAlone) {
    struct Case {
        const char* name;
        bool disconnectFirst;
        bool closeBeforeVerdict;
    };
    // Four cases: the first transport is either replaced by connecting again or disconnected
    // first, and its close comes before or after the new attempt's verdict.
    for (const Case& c : {Case{"replaced, closed before the verdict", false, true},
                          Case{"replaced, closed after the verdict", false, false},
                          Case{"disconnected, closed before the verdict", true, true},
                          Case{"disconnected, closed after the verdict", true, false}}) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        authenticate();
        const auto first = transports_.back();
        if (c.disconnectFirst) session_->disconnectFromWebSocket();
        // Connecting again closes the first transport once and opens a new one with the bus.
        session_->connectToWebSocket();
        runtime_.runUntilIdle();
        ASSERT_EQ(transports_.size(), 2u);
        EXPECT_EQ(first->closes, 1);
        EXPECT_EQ(transport().opens, 1);
        EXPECT_EQ(transport().bus, bus_);
        EXPECT_EQ(session_->statsDictionary().size(), 1u);  // the new attempt's

        // Only the disconnecting cases post a reason, CLIENT_WILLFUL_TERMINATION; the late close
        // adds none.
        const std::vector<std::string> reasons =
            c.disconnectFirst ? std::vector<std::string>{"CLIENT_WILLFUL_TERMINATION"}
                              : std::vector<std::string>{};
        if (c.closeBeforeVerdict) {
            // Before the new verdict, the old close clears isConnected, since that state still
            // comes from the first connection, yet sends no false report.
            session_->transportDidClose(*first, 1000, std::nullopt, true);
            EXPECT_FALSE(session_->isConnected());
            EXPECT_EQ(connection_->isConnected, std::vector<bool>{true});
        }
        authenticate(false);
        // After the new verdict the old close changes nothing: still connected, Status
        // "Connected", two true reports and the connection ready.
        if (!c.closeBeforeVerdict) session_->transportDidClose(*first, 1000, std::nullopt, true);
        runtime_.runUntilIdle();

        EXPECT_TRUE(session_->isConnected());
        EXPECT_EQ(session_->statsDictionary()["Status"], "Connected");
        EXPECT_EQ(callsOf(Op::SocketDisconnectionReason), reasons);
        EXPECT_EQ(connection_->isConnected, (std::vector<bool>{true, true}));
        EXPECT_TRUE(session_->isConnectionReady());
        // The new attempt's hello went to the new transport only.
        EXPECT_EQ(first->sentOf("hello").size(), 1u);
    }
}

TEST_F(SessionTest, HealthPongMarksConnectedOnlyWhenAuthenticated) {
    // Before authentication a health pong sets the flag but does not connect; the connection
    // delegate gets false.
    openUpToHello();
    session_->sendHealthCheckPing();
    EXPECT_EQ(transport().sentOf("health"), std::vector<std::string>{"Health Check Ping"});
    deliver("pong", 0, "Health Check Ping");
    EXPECT_TRUE(session_->didReceiveHealthCheckPingResponse());
    EXPECT_FALSE(session_->isConnected());
    EXPECT_EQ(connection_->isConnected, std::vector<bool>{false});

    deliver("ep-auth", 0, helloResponseFor(kSecret).dump());
    deliver("ep-auth", 0, R"({"authed": true})");
    // The flag is cleared by hand so the second pong is seen to set it again.
    session_->setDidReceiveHealthCheckPingResponse(false);
    deliver("pong", 0, "Health Check Ping");
    EXPECT_TRUE(session_->didReceiveHealthCheckPingResponse());
    EXPECT_TRUE(session_->isConnected());
    // Reports in order: false from the early pong, true from the verdict, true from the pong after
    // it.
    EXPECT_EQ(connection_->isConnected, (std::vector<bool>{false, true, true}));
}

}  // namespace
}  // namespace vesk::cloud::testing_support
