/*
 * Runs HttpClient against servers on loopback inside the test process and checks both what goes
 * over the wire and what comes back. LoopbackServer puts a request handler on top of
 * LoopbackListener. Its thread parses each request, records it under a mutex and writes the
 * handler's answer, so a test can compare the recorded requests with the HttpResponse that
 * sendAndWait returns. Servers that must stall hold their handler on a shared future. The test
 * releases that future once the client has given up, so the listener thread can finish before the
 * server is destroyed.
 */
#include "platform/network/http_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <future>
#include <thread>

#include "tests/platform/loopback_listener.h"
#include "tests/platform/send_and_wait.h"

namespace vesk::platform {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// A one-thread HTTP server on loopback that records each request and answers with `respond`.
class LoopbackServer {
public:
    using Handler =
        std::function<http::response<http::string_body>(const http::request<http::string_body>&)>;

    explicit LoopbackServer(Handler respond) : respond_(std::move(respond)) {}
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(listener_.port()) + path;
    }
    // Returns a copy taken under the lock, because the server thread may still be appending while
    // the test reads.
    std::vector<http::request<http::string_body>> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void serve(tcp::socket& socket) {
        boost::system::error_code error;
        // The buffer lives across iterations, since a read may pull in bytes that belong to the
        // next request on the same connection.
        boost::beast::flat_buffer buffer;
        for (;;) {
            http::request<http::string_body> request;
            http::read(socket, buffer, request, error);
            // Any read error, including the client closing the connection, ends this connection
            // and sends the listener back to accepting.
            if (error) break;
            {
                std::lock_guard lock(mutex_);
                // The request is recorded before the handler runs, so a test can see it arrive
                // even while the handler is blocked.
                requests_.push_back(request);
            }
            auto response = respond_(request);
            // Sets Content-Length from whatever body the handler left, so handlers only fill in
            // the body.
            response.prepare_payload();
            http::write(socket, response, error);
            // The connection is kept for another request only if this one asked for keep-alive and
            // the answer went out.
            if (error || !request.keep_alive()) break;
        }
    }

    Handler respond_;
    std::mutex mutex_;
    std::vector<http::request<http::string_body>> requests_;
    // Declared last, so the serving thread starts only after the handler, mutex and list exist. It
    // is also destroyed first, so the thread is joined before they go.
    vesk::testing::LoopbackListener listener_{[this](tcp::socket& socket) { serve(socket); }};
};

using vesk::testing::sendAndWait;

TEST(HttpClient, PostsMethodHeadersAndBodyAndReadsTheAnswer) {
    LoopbackServer server([](const auto& request) {
        http::response<http::string_body> response{http::status::created, request.version()};
        response.set("X-Answer", "yes");
        response.body() = "got " + request.body();
        return response;
    });
    HttpClient client({});
    HttpRequest request;
    request.method = "POST";
    request.url = server.url("/hook");
    request.headers = {{"Content-Type", "application/json"}};
    request.body = R"({"text":"hi"})";
    HttpResponse response = sendAndWait(client, request);

    EXPECT_EQ(response.error, "");
    // The server answered 201 Created, so the status must come back as sent.
    EXPECT_EQ(response.status, 201);
    EXPECT_EQ(response.body, R"(got {"text":"hi"})");
    // Asked for in lower case though the server wrote X-Answer, so the lookup is expected to
    // ignore case.
    EXPECT_EQ(response.header("x-answer"), "yes");
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method(), http::verb::post);
    EXPECT_EQ(seen[0].target(), "/hook");
    EXPECT_EQ(seen[0][http::field::content_type], "application/json");
}

TEST(HttpClient, KeepsCookiesThatAnswersSetForLaterRequests) {
    LoopbackServer server([](const auto& request) {
        http::response<http::string_body> response{http::status::ok, request.version()};
        // Only the login answer sets the cookie, so the later request to /stats can carry it only
        // if the client stored it.
        if (request.target() == "/login")
            response.set(http::field::set_cookie, "session=abc123; Path=/");
        return response;
    });
    HttpClient client({});
    sendAndWait(client, {.method = "POST", .url = server.url("/login")});
    sendAndWait(client, {.method = "GET", .url = server.url("/stats")});
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    // Only the name and value go back, without the Path attribute the server sent along with them.
    EXPECT_EQ(seen[1][http::field::cookie], "session=abc123");
    ASSERT_EQ(client.cookies().size(), 1u);
    EXPECT_NE(client.cookies()[0].find("abc123"), std::string::npos);
}

TEST(HttpClient, FailuresCompleteWithAnErrorAndNoStatus) {
    HttpClient client({});
    // Nothing listens on this port: the listener is closed before the request goes out.
    std::uint16_t port;
    {
        asio::io_context context;
        // Binding to port 0 makes the system choose a free port. Closing the acceptor at the end
        // of the scope leaves that port with no listener, so the connection is refused.
        tcp::acceptor acceptor(context, {asio::ip::make_address("127.0.0.1"), 0});
        port = acceptor.local_endpoint().port();
    }
    HttpResponse refused =
        sendAndWait(client, {.url = "http://127.0.0.1:" + std::to_string(port) + "/"});
    EXPECT_EQ(refused.status, 0);
    EXPECT_NE(refused.error, "");

    std::promise<void> release;
    auto released = release.get_future().share();
    LoopbackServer slow([released](const auto& request) {
        // Holds the answer for up to 5 s, far beyond the 0.2 s time-out, unless released first.
        released.wait_for(5s);
        return http::response<http::string_body>{http::status::ok, request.version()};
    });
    HttpResponse timedOut = sendAndWait(client, {.url = slow.url("/slow"), .timeoutSeconds = 0.2});
    // Released only after the client has given up, so the handler returns and the server's
    // destructor does not wait the full 5 s.
    release.set_value();
    EXPECT_EQ(timedOut.status, 0);
    EXPECT_NE(timedOut.error, "");
}

// The time-out counts what the server sends, not the whole exchange: an answer that keeps coming
// is not cut, however many time-outs it takes over all of it; one that stops coming is abandoned
// (libcurl notices a few seconds late).
TEST(HttpClient, TheTimeOutCountsWhatTheServerSends) {
    // The body is 30 pieces of 100 bytes, 3000 bytes in all. At 100 ms apart the whole answer
    // takes about 3 s, three times the 1 s time-out.
    constexpr std::size_t kPieces = 30;
    constexpr std::size_t kPiece = 100;
    struct Case {
        const char* name;
        std::size_t sent;  // pieces sent, one every 100 ms, before the server falls silent
    };
    for (const Case& c : {Case{"keeps coming", kPieces}, Case{"stops coming", 3}}) {
        SCOPED_TRACE(c.name);
        std::promise<void> release;
        auto released = release.get_future().share();
        vesk::testing::LoopbackListener server([&c, released](tcp::socket& socket) {
            boost::system::error_code error;
            boost::beast::flat_buffer buffer;
            http::request<http::string_body> request;
            http::read(socket, buffer, request, error);
            // The head announces all 3000 bytes, so a server that stops early leaves the client
            // waiting for more rather than holding a complete answer.
            const std::string head =
                "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kPieces * kPiece) +
                "\r\nConnection: close\r\n\r\n";
            asio::write(socket, asio::buffer(head), error);
            for (std::size_t i = 0; i < c.sent && !error; ++i) {
                std::this_thread::sleep_for(100ms);
                asio::write(socket, asio::buffer(std::string(kPiece, 'b')), error);
            }
            // Keeps the connection open after the last piece, so the client meets silence rather
            // than a close.
            released.wait_for(20s);
        });
        HttpClient client({});
        const HttpResponse response = sendAndWait(
            client, {.url = "http://127.0.0.1:" + std::to_string(server.port()) + "/slow",
                     .timeoutSeconds = 1.0});
        // Lets the handler return, so the listener destroyed at the end of this iteration can join
        // its thread.
        release.set_value();
        if (c.sent == kPieces) {
            EXPECT_EQ(response.error, "");
            EXPECT_EQ(response.status, 200);
            EXPECT_EQ(response.body.size(), kPieces * kPiece);
        } else {
            EXPECT_EQ(response.status, 0);
            EXPECT_NE(response.error, "");
        }
    }
}

TEST(HttpClient, ARequestThatCStringsWouldCutOrSplitIsNotSent) {
    using namespace std::string_literals;
    LoopbackServer server([](const auto& request) {
        return http::response<http::string_body>{http::status::ok, request.version()};
    });
    HttpClient client({});
    // Each request would change meaning once passed on as C strings or written as header lines. A
    // NUL cuts the URL, method or header value short, and a CR or LF in a header name or value
    // starts a new header.
    const HttpRequest cases[] = {
        {.url = server.url("/a") + "\0/b"s},
        {.method = "DELETE\0X"s, .url = server.url("/a")},
        {.url = server.url("/a"), .headers = {{"csrftoken", "abc\0def"s}}},
        {.url = server.url("/a"), .headers = {{"sessionid", "abc\r\nX-Injected: 1"}}},
        {.url = server.url("/a"), .headers = {{"X-A\nB", "1"}}},
    };
    for (const auto& request : cases) {
        const HttpResponse refused = sendAndWait(client, request);
        EXPECT_EQ(refused.status, 0);
        EXPECT_TRUE(refused.error.starts_with("invalid request")) << refused.error;
    }
    // No case may reach the server, so each refusal has to happen before anything is sent.
    EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClient, AnAnswerLongerThanTheLimitIsAbandonedWithoutItsBody) {
    LoopbackServer server([](const auto& request) {
        http::response<http::string_body> response{http::status::ok, request.version()};
        // /big returns 100000 bytes against a 4096-byte limit; /small returns exactly 1000 bytes
        // against a limit of 1000.
        response.body() = std::string(request.target() == "/big" ? 100000 : 1000, 'x');
        return response;
    });
    HttpClient client({});
    const HttpResponse big = sendAndWait(client, {.url = server.url("/big"), .maxBodyBytes = 4096});
    EXPECT_EQ(big.status, 0);
    EXPECT_EQ(big.error, kBodyTooLarge);
    EXPECT_EQ(big.body, "");
    // A body of exactly the limit is accepted, so the limit is inclusive.
    const HttpResponse small =
        sendAndWait(client, {.url = server.url("/small"), .maxBodyBytes = 1000});
    EXPECT_EQ(small.error, "");
    EXPECT_EQ(small.body.size(), 1000u);
}

TEST(HttpClient, DestroyingTheClientCompletesPendingRequestsAsCancelled) {
    std::promise<void> release;
    auto released = release.get_future().share();
    LoopbackServer slow([released](const auto& request) {
        released.wait_for(5s);
        return http::response<http::string_body>{http::status::ok, request.version()};
    });
    // Declared outside the client's scope, so the callback can still set it while or after the
    // client is destroyed.
    std::promise<HttpResponse> answer;
    {
        HttpClient client({});
        // The send is left in flight: the loop below waits until the server has recorded the
        // request, then the client is destroyed at the end of this scope while the handler still
        // holds the answer.
        client.send({.url = slow.url("/slow")},
                    [&](HttpResponse response) { answer.set_value(std::move(response)); });
        while (slow.requests().empty()) std::this_thread::sleep_for(5ms);
    }
    release.set_value();
    auto future = answer.get_future();
    ASSERT_EQ(future.wait_for(1s), std::future_status::ready);
    // The pending request must complete with the error cancelled rather than be dropped, and
    // within a second of the server being released.
    EXPECT_EQ(future.get().error, "cancelled");
}

}  // namespace
}  // namespace vesk::platform
