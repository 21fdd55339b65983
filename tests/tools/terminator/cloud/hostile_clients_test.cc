// The stand-in cloud against local programs that do not play by the rules: it serves nothing but
// the authentication and pings before a connection has authenticated, lets a refused client go,
// survives documents nested without end, holds no more for a client than its limits allow (an
// admin session in use outlasting log-ins beyond their cap), and drops messages that do not start
// with 01 02.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <optional>

#include "sdk/cloud/session/ocra.h"
#include "tests/tools/terminator/cloud/cloud_fixture.h"

namespace vesk::terminator {
namespace {

using nlohmann::json;
using testing::EpTestClient;
using testing::eventually;
using testing::kTestClientId;
using testing::kTestSecret;

class HostileClients : public testing::CloudFixture {
protected:
    // A location request that the office site answers: one of its devices heard loud.
    json locationRequest() const {
        const auto& device = cloud_->site()->devices().front();
        return {{"VeskID", "0e1f0000-aaaa-bbbb-cccc-123456789abc"},
                {"Beacon",
                 {{{"UUID", device.uuid},
                   {"Major", device.major},
                   {"Minor", device.minors.front()},
                   {"RSSIs", {-60}}}}}};
    }
};

// Each subject that an authenticated client is served, and what it is answered.
struct Subject {
    const char* subject;
    std::string payload;
    bool answered;  // once authenticated
};

std::vector<Subject> subjectsOf(const json& locationRequest) {
    return {
        {"ep-rest", "/sites", true},
        {"ep-rest", R"({"method": "PUT", "url": "/self", "payload": {"name": "mine"}})", true},
        {"ep-req", locationRequest.dump(), true},
        {"udp-setup", "{}", true},
        {"ep-telemetry", R"({"Topic": "sdk-logs", "1": "entry"})", false},
        {"data", "x", false},
    };
}

TEST_F(HostileClients, NothingButTheAuthenticationAndPingsBeforeIt) {
    for (const auto& s : subjectsOf(locationRequest())) {
        SCOPED_TRACE(std::string(s.subject) + " " + s.payload);
        auto client = connect();
        ASSERT_TRUE(client->send(s.subject, 3, s.payload));
        EXPECT_TRUE(client->nextIsPong()) << "answered before the authentication";

        // The same frame once the client has authenticated.
        ASSERT_TRUE(authenticate(*client));
        ASSERT_TRUE(client->send(s.subject, 3, s.payload));
        if (s.answered) {
            const auto answer = client->receive();
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->subject, s.subject);
            EXPECT_EQ(answer->handle, 3);
        } else {
            EXPECT_TRUE(client->nextIsPong());
        }
    }
    // Nothing sent before an authentication was counted as served.
    const auto counts = cloud_->counts();
    EXPECT_EQ(counts.restQueries, 2u);
    EXPECT_EQ(counts.locationRequests, 1u);
    EXPECT_EQ(counts.uploads, 1u);
}

// The stand-in cloud holds its clients to the lead bytes 01 02, on the WebSocket and over UDP: a
// message with others is dropped unanswered, on a link that has authenticated too.
TEST_F(HostileClients, MessagesWithOtherLeadBytesGoUnanswered) {
    const auto withLead = [](cloud::Bytes frame, std::uint8_t first, std::uint8_t second) {
        frame[0] = first;
        frame[1] = second;
        return frame;
    };
    const std::pair<std::uint8_t, std::uint8_t> leads[] = {
        {0x00, 0x02}, {0x01, 0x01}, {0xFF, 0xFF}};
    auto client = connect();
    ASSERT_TRUE(authenticate(*client));
    for (const auto& [first, second] : leads) {
        for (const char* subject : {"ping", "ep-rest"}) {
            ASSERT_TRUE(client->sendBytes(withLead(
                cloud::encodeEpFrame(subject, 3, std::string_view("/sites")), first, second)));
        }
    }
    EXPECT_TRUE(client->nextIsPong());
    EXPECT_EQ(cloud_->counts().restQueries, 0u);

    // The UDP test datagram, which carries the connection's "aad" after its text.
    ASSERT_TRUE(client->send("udp-setup", 1, "{}"));
    const auto setup = client->receive();
    ASSERT_TRUE(setup);
    ASSERT_EQ(setup->subject, "udp-setup");
    const std::string aadText = json::parse(setup->payload).value("aad", "");
    const auto aad = cloud::OCRA::dataFromBase64String(aadText);
    ASSERT_TRUE(aad && !aad->empty()) << aadText;
    const auto testDatagram = [&](std::uint8_t handle) {
        cloud::Bytes test = cloud::encodeEpFrame("udp-test", handle, std::string_view("{}"));
        test.insert(test.end(), aad->begin(), aad->end());
        return test;
    };
    boost::asio::io_context io;
    boost::asio::ip::udp::socket udp(io, boost::asio::ip::udp::v4());
    const boost::asio::ip::udp::endpoint to(boost::asio::ip::make_address("127.0.0.1"),
                                            cloud_->udpPort());
    for (const auto& [first, second] : leads) {
        udp.send_to(boost::asio::buffer(withLead(testDatagram(1), first, second)), to);
    }
    udp.send_to(boost::asio::buffer(testDatagram(2)), to);
    // The first answer is the last datagram's: those before it were dropped.
    const auto answer = client->receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->subject, "udp-test");
    EXPECT_EQ(answer->handle, 2);
    EXPECT_EQ(cloud_->counts().udpTests, 1u);
}

// A refused authentication (no hello, a hello of an organisation the cloud does not know, a wrong
// answer) is told to the client and ends the connection.
TEST_F(HostileClients, ARefusedAuthenticationServesNothingAndEndsTheConnection) {
    const std::string certificate = cloud_->terminator().certificates().serverCertificatePem;
    struct Case {
        const char* name;
        std::function<std::optional<testing::ReceivedFrame>(EpTestClient&)> refusal;
        const char* refusalText;
    };
    const Case cases[] = {
        {"unknown organisation",
         [](EpTestClient& c) { return c.hello("5e1f0c3a-0000-4000-8000-00000000bbbb.phone"); },
         R"({"error":"unknown client"})"},
        {"hello that is no hello",
         [](EpTestClient& c) {
             c.send(cloud::ep_subject::kAuth, 0, "[1, 2]");
             return c.receive();
         },
         R"({"error":"unknown client"})"},
        {"wrong client answer",
         [&](EpTestClient& c) {
             const auto response = c.hello(kTestClientId);
             if (!response) return response;
             return c.answer(*response, kTestSecret, certificate, /*wrong=*/true);
         },
         R"({"authed":false})"},
        {"answer with another secret",
         [&](EpTestClient& c) {
             const auto response = c.hello(kTestClientId);
             if (!response) return response;
             return c.answer(*response, "another secret", certificate);
         },
         R"({"authed":false})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = connect();
        const auto refusal = c.refusal(*client);
        ASSERT_TRUE(refusal);
        EXPECT_EQ(refusal->subject, "ep-auth");
        EXPECT_EQ(refusal->payload, c.refusalText);
        // Every refusal ends the link: nothing more is read from it.
        client->send("ep-rest", 1, "/sites");
        EXPECT_FALSE(client->receive());
        EXPECT_TRUE(eventually([&] { return cloud_->terminator().openConnections() == 0; }));
    }
    EXPECT_EQ(cloud_->authenticator()->verdicts(), (std::vector<bool>{false, false}));
    EXPECT_EQ(cloud_->counts().restQueries, 0u);

    // The right answer is accepted, and the client served.
    auto client = connect();
    ASSERT_TRUE(authenticate(*client));
    client->send("ep-rest", 1, "/sites");
    const auto sites = client->receive();
    ASSERT_TRUE(sites);
    EXPECT_EQ(sites->subject, "ep-rest");
}

TEST_F(HostileClients, DocumentsNestedWithoutEndAreUndecodableOnEverySubject) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const std::string deepObject = R"({"Topic": "sdk-logs", "1": )" + deep + "}";

    // Before the authentication: the hello itself (within the smaller message limit that holds
    // until then).
    {
        auto client = connect();
        ASSERT_TRUE(client->send("ep-auth", 0, std::string(20000, '[') + std::string(20000, ']')));
        const auto refusal = client->receive();
        ASSERT_TRUE(refusal);
        EXPECT_EQ(refusal->payload, R"({"error":"unknown client"})");
    }
    auto client = connect();
    ASSERT_TRUE(authenticate(*client));
    for (const auto& [subject, payload] : std::vector<std::pair<std::string, std::string>>{
             {"ep-rest", deep},
             {"ep-rest", R"({"method": "PUT", "url": "/self", "payload": )" + deep + "}"},
             {"ep-req", deep},
             {"ep-req", deepObject},
             {"ep-telemetry", deepObject},
             {"udp-setup", deep}}) {
        SCOPED_TRACE(subject + " " + payload.substr(0, 60));
        ASSERT_TRUE(client->send(subject, 4, payload));
        if (subject == "ep-rest") {  // answered as unreadable
            const auto answer = client->receive();
            ASSERT_TRUE(answer);
            EXPECT_EQ(json::parse(answer->payload)["status"], 400);
        } else if (subject == "udp-setup") {  // its body is not read
            const auto answer = client->receive();
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->subject, "udp-setup");
        }
        EXPECT_TRUE(client->nextIsPong());
    }
    // The upload is kept as the text it came as, not as a document.
    const auto uploads = cloud_->uploads();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_TRUE(uploads[0].body.is_string());
}

TEST_F(HostileClients, AClientIsHeldToItsLimits) {
    StandInCloud::Limits limits;
    limits.listener.maxConnections = 2;
    limits.connection.maxMessageBytes = 64 * 1024;
    limits.connection.maxQueuedBytes = 256 * 1024;
    limits.connection.maxMessageBytesBeforeAuthentication = 16 * 1024;
    limits.journalBytes = 4000;
    start(limits);

    // A message above the largest accepted ends the connection; before the authentication, one
    // above the smaller limit that holds until then.
    {
        auto client = connect();
        client->send("ping", 1,
                     std::string(limits.connection.maxMessageBytesBeforeAuthentication, 'x'));
        EXPECT_FALSE(client->receive());
    }
    EXPECT_TRUE(eventually([&] { return cloud_->terminator().openConnections() == 0; }));
    {
        auto client = connect();
        ASSERT_TRUE(authenticate(*client));
        client->send("ping", 1, std::string(32 * 1024, 'x'));
        ASSERT_TRUE(client->receive()) << "a message the authenticated limit allows";
        client->send("ping", 1, std::string(64 * 1024, 'x'));
        EXPECT_FALSE(client->receive());
    }
    EXPECT_TRUE(eventually([&] { return cloud_->terminator().openConnections() == 0; }));

    // A client that sends and never reads is let go once its answers wait beyond the limit
    // (after the sockets' own buffers have filled).
    {
        auto client = connect();
        ASSERT_TRUE(authenticate(*client));
        const std::string payload(60 * 1024, 'p');
        bool sent = true;
        for (int i = 0; i < 4096 && sent; ++i) {
            sent = client->send("ping", 1, payload);
            if (cloud_->terminator().openConnections() == 0) break;
        }
        EXPECT_TRUE(eventually([&] { return cloud_->terminator().openConnections() == 0; }));
    }

    // At the limit, a new connection takes the place of the oldest one that has not
    // authenticated; once every place is held by an authenticated one, it is closed at once. (The
    // places of the connections above are freed once the server has let go of them.)
    std::unique_ptr<EpTestClient> first;
    ASSERT_TRUE(eventually([&] {
        first = std::make_unique<EpTestClient>(cloud_->port());
        return first->isOpen() && first->nextIsPong();
    }));
    ASSERT_TRUE(authenticate(*first));
    auto second = connect();
    ASSERT_TRUE(second->nextIsPong());
    auto third = connect();
    ASSERT_TRUE(third->nextIsPong());
    EXPECT_FALSE(second->receive()) << "the oldest unauthenticated connection keeps its place";
    ASSERT_TRUE(authenticate(*third));
    EpTestClient fourth(cloud_->port());
    EXPECT_FALSE(fourth.isOpen());
    EXPECT_TRUE(first->nextIsPong());
    first.reset();
    EXPECT_TRUE(eventually([&] { return EpTestClient(cloud_->port()).isOpen(); }));

    // The journal keeps the newest uploads that fit in its bytes.
    const std::string upload =
        json{{"Topic", "diagnostics"}, {"text", std::string(1500, 'd')}}.dump();
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(third->send("ep-telemetry", 1, upload));
    ASSERT_TRUE(third->nextIsPong());
    EXPECT_EQ(cloud_->counts().uploads, 5u);
    EXPECT_EQ(cloud_->uploads().size(), 2u);
}

// A client that stops reading but keeps its TCP stack acknowledging (a zero window) leaves a write
// pending that TCP never ends. Past the write stall time-out the link is cut, although what it
// holds is within every limit. A client that takes its answers slowly but steadily is not cut,
// although none of the server's writes completes for several time-outs: with the server's default
// buffers, the kernel wakes a blocked write once a third of the send buffer (MiBs) has drained,
// while the client's stack acknowledges what it takes in steps of its receive buffer, so a client
// must take a receive buffer within the time-out of two seconds for anything to show: about
// 270 KB a second at the default buffer (about 128 KiB), a few KB a second at a buffer of 4 KiB.
TEST_F(HostileClients, AClientIsCutOnlyOnceItTakesNothingForTheWriteStallTimeout) {
    using namespace std::chrono_literals;
    constexpr auto kTimeout = 2000ms;
    constexpr auto kTick = 60ms;
    struct Case {
        const char* name;
        std::size_t piece;  // taken raw off the socket each tick; 0: nothing
        int receiveBuffer;  // the client's; 0: the default
        bool cut;
    };
    const Case cases[] = {{"takes nothing", 0, 0, true},
                          {"takes a steady stream", 16 * 1024, 0, false},
                          {"takes a few KB a second", 512, 4096, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StandInCloud::Limits limits;
        limits.connection.writeStallTimeout = kTimeout;
        start(limits);
        auto client = connect(c.receiveBuffer);
        ASSERT_TRUE(authenticate(*client));
        // More than the sockets' buffers hold and than the client takes meanwhile, far less than
        // the queue limit and the budget.
        for (int i = 0; i < 8; ++i) cloud_->terminator().sendMessage(cloud::Bytes(1u << 20, 0x5A));
        if (c.cut) {
            EXPECT_TRUE(eventually([&] { return cloud_->terminator().openConnections() == 0; }));
            EXPECT_EQ(cloud_->terminator().connectionsLetGo(), 0u);
            continue;
        }
        std::size_t taken = 0;
        const auto end = std::chrono::steady_clock::now() + 3 * kTimeout;
        while (std::chrono::steady_clock::now() < end) {
            taken += client->takeRaw(c.piece);
            std::this_thread::sleep_for(kTick);
        }
        EXPECT_EQ(cloud_->terminator().openConnections(), 1u);
        EXPECT_GT(taken, 10 * c.piece) << "the client hardly read";
    }
}

// One request to the HTTPS service at `port`, on a connection of its own; its answer.
std::optional<boost::beast::http::response<boost::beast::http::string_body>> httpsExchange(
    std::uint16_t port, boost::beast::http::request<boost::beast::http::string_body> request) {
    namespace asio = boost::asio;
    namespace http = boost::beast::http;
    asio::io_context io;
    asio::ssl::context context(asio::ssl::context::tls_client);
    asio::ssl::stream<asio::ip::tcp::socket> stream(io, context);
    boost::system::error_code ec;
    stream.next_layer().connect({asio::ip::make_address("127.0.0.1"), port}, ec);
    if (!ec) stream.handshake(asio::ssl::stream_base::client, ec);
    request.set(http::field::host, "127.0.0.1");
    request.prepare_payload();
    if (!ec) http::write(stream, request, ec);
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> answer;
    if (!ec) http::read(stream, buffer, answer, ec);
    if (ec) return std::nullopt;
    return answer;
}

// Log-ins beyond the cap on admin sessions end the sessions unused longest: one in use is kept
// however many log-ins follow, while those not used since their log-in go.
TEST_F(HostileClients, LogInsBeyondTheCapEndTheSessionsUnusedLongest) {
    namespace http = boost::beast::http;
    StandInCloud::Limits limits;
    limits.adminSessions = 3;
    start(limits);
    cloud_->addAdminAccount("admin@example.com", "the admin's password");
    struct Session {
        std::string id;
        std::string csrf;
    };
    const auto logIn = [&] {
        http::request<http::string_body> request(http::verb::post, "/api/v1/login", 11);
        request.set(http::field::content_type, "application/json");
        request.body() =
            json{{"email", "admin@example.com"}, {"password", "the admin's password"}}.dump();
        Session session;
        const auto answer = httpsExchange(cloud_->httpsPort(), std::move(request));
        if (!answer) return session;
        for (const auto& field : *answer) {
            if (field.name() != http::field::set_cookie) continue;
            const std::string cookie(field.value());
            const auto equals = cookie.find('=');
            const std::string value = cookie.substr(equals + 1, cookie.find(';') - equals - 1);
            if (cookie.starts_with("sessionid=")) session.id = value;
            if (cookie.starts_with("csrftoken=")) session.csrf = value;
        }
        return session;
    };
    // The status of a statistics request that the session authorises (0: no answer).
    const std::string stats =
        "/api/v1/sites/" + cloud_->site()->floors().front().siteId + "/stats/sdkclients";
    const auto statsWith = [&](const Session& session) {
        http::request<http::string_body> request(http::verb::get, stats, 11);
        request.set("sessionid", session.id);
        request.set("csrftoken", session.csrf);
        const auto answer = httpsExchange(cloud_->httpsPort(), std::move(request));
        return answer ? answer->result_int() : 0u;
    };

    const Session inUse = logIn();
    ASSERT_FALSE(inUse.id.empty());
    ASSERT_EQ(statsWith(inUse), 200u);
    std::vector<Session> others;
    for (std::size_t i = 0; i < 2 * limits.adminSessions; ++i) {
        others.push_back(logIn());
        ASSERT_EQ(statsWith(inUse), 200u) << "ended after " << i + 1 << " more log-ins";
    }
    // Beside the session in use, the newest keep theirs.
    for (std::size_t i = 0; i < others.size(); ++i) {
        const bool kept = i + limits.adminSessions - 1 >= others.size();
        EXPECT_EQ(statsWith(others[i]), kept ? 200u : 403u) << "log-in " << i;
    }
}

TEST_F(HostileClients, SdkLogEntriesAreRememberedAsLongAsTheirUploadIsInTheJournal) {
    auto client = connect();
    ASSERT_TRUE(authenticate(*client));
    const std::string entry = R"({"Topic": "sdk-logs", "1": "first entry"})";
    ASSERT_TRUE(client->send("ep-telemetry", 1, entry));
    ASSERT_TRUE(client->send("ep-telemetry", 1, entry));
    ASSERT_TRUE(client->nextIsPong());
    EXPECT_EQ(cloud_->counts().duplicateSdkLogEntries, 1u);

    // Once both uploads have left the journal, the entry is no longer remembered.
    for (std::size_t i = 0; i < StandInCloud::kMaxJournal; ++i) {
        ASSERT_TRUE(client->send("ep-telemetry", 1, R"({"Topic": "diagnostics"})"));
    }
    ASSERT_TRUE(client->send("ep-telemetry", 1, entry));
    ASSERT_TRUE(client->nextIsPong());
    const auto counts = cloud_->counts();
    EXPECT_EQ(counts.sdkLogEntries, 3u);
    EXPECT_EQ(counts.duplicateSdkLogEntries, 1u);
    EXPECT_EQ(cloud_->uploads().size(), StandInCloud::kMaxJournal);
}

}  // namespace
}  // namespace vesk::terminator
