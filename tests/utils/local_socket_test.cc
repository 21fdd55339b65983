/*
 * Exercises the local statistics socket end to end: each test publishes value functions into a
 * Registry, opens a LocalSocket on a per-process path inside a fresh temporary directory, and
 * talks to it through a blocking SocketClient. Requests are JSON arrays of names, sent back to
 * back on one connection. Each answer is one line holding a JSON object of the names that are
 * known. Every log line the socket emits is appended under logLock, and logs() returns a copy
 * taken under the same lock, so tests can check the log after the exchange.
 */
#include "utils/statsock/local_socket.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "tests/utils/socket_client.h"
#include "utils/statsock/runtime_values.h"

namespace vesk::utils::statsock {
namespace {

struct LocalSocketTest : ::testing::Test {
    std::string dir;
    std::string path;
    Registry registry;
    std::mutex logLock;
    std::vector<std::string> logLines;
    // Counts calls of the "counted" value function, so a test can see how often a name was
    // actually evaluated.
    std::atomic<int> calls{0};

    void SetUp() override {
        // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array and not a
        // literal pointer.
        char pattern[] = "/tmp/statsock-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        path = socketPath(dir, ::getpid());
        registry.Publish("a", [] { return nlohmann::json(1); });
        registry.Publish("b", [] { return nlohmann::json("two"); });
        // Each read of "counted" increments calls and returns the new count, so the first
        // evaluation answers 1.
        registry.Publish("counted", [this] { return nlohmann::json(++calls); });
    }
    // The socket file is unlinked first because rmdir fails on a directory that is not empty.
    void TearDown() override {
        ::unlink(path.c_str());
        ::rmdir(dir.c_str());
    }
    // Options default to LocalSocketOptions{}; every log line goes into logLines under the lock.
    std::unique_ptr<LocalSocket> open(LocalSocketOptions options = {}) {
        return LocalSocket::open(
            path, registry,
            [this](const std::string& line) {
                const std::lock_guard<std::mutex> lock(logLock);
                logLines.push_back(line);
            },
            options);
    }
    std::vector<std::string> logs() {
        const std::lock_guard<std::mutex> lock(logLock);
        return logLines;
    }
};

TEST_F(LocalSocketTest, PathCarriesProcessIdAndProtocolVersion) {
    // A trailing slash on the directory yields no doubled slash; the process id comes next, then
    // the ".0" the test name calls the protocol version.
    EXPECT_EQ(socketPath("/tmp", 4711), "/tmp/.statsock.4711.0");
    EXPECT_EQ(socketPath("/var/t/", 1), "/var/t/.statsock.1.0");
}

TEST_F(LocalSocketTest, BackToBackRequestsOnOneConnection) {
    auto socket = open();
    ASSERT_NE(socket, nullptr);
    testing::SocketClient client(path);
    ASSERT_TRUE(client.connected());
    // Four requests in one write: a newline and spaces between them, an unknown name, a duplicated
    // name, an empty array and JSON null. The unknown "nope" is left out, keys come back sorted
    // ("a" before "b"), and both the empty array and null answer "{}".
    ASSERT_TRUE(client.send("[\"b\",\"a\",\"nope\"]\n  [\"counted\", \"counted\"][]null"));
    EXPECT_EQ(client.readLine(), std::string("{\"a\":1,\"b\":\"two\"}"));
    EXPECT_EQ(client.readLine(), std::string("{\"counted\":1}"));
    EXPECT_EQ(client.readLine(), std::string("{}"));
    EXPECT_EQ(client.readLine(), std::string("{}"));
    // One call despite "counted" being asked twice, so a duplicate name is evaluated once.
    EXPECT_EQ(calls.load(), 1);
    // The connection stays open for more.
    ASSERT_TRUE(client.send("[\"a\"]"));
    EXPECT_EQ(client.readLine(), std::string("{\"a\":1}"));
    // Unknown names and null requests are not errors and log nothing.
    EXPECT_TRUE(logs().empty());
}

TEST_F(LocalSocketTest, MalformedRequestsCloseOnlyTheirConnection) {
    auto socket = open();
    ASSERT_NE(socket, nullptr);
    // Connected before the bad clients, and used at the end to show that their failures leave
    // other connections working.
    testing::SocketClient healthy(path);
    // A request that is not an array of names, a string, a stray bracket after a good request,
    // arrays nested deeper than any document is read.
    for (const std::string& bad :
         {std::string("[1]"), std::string("{\"a\":1}"), std::string("\"a\""),
          std::string("[\"a\"]]"), std::string(5000, '[')}) {
        testing::SocketClient client(path);
        ASSERT_TRUE(client.send(bad));
        // The well-formed array is answered before the stray bracket after it closes the
        // connection.
        if (bad == "[\"a\"]]") {
            EXPECT_EQ(client.readLine(), std::string("{\"a\":1}"));
        }
        EXPECT_TRUE(client.closedByServer()) << bad;
    }
    ASSERT_TRUE(healthy.send("[\"b\"]"));
    EXPECT_EQ(healthy.readLine(), std::string("{\"b\":\"two\"}"));
    const auto lines = logs();
    // At least one log line per bad request; every line must start with the fixed prefix, checked
    // with rfind(..., 0) == 0.
    ASSERT_GE(lines.size(), 5u);
    for (const auto& line : lines) {
        EXPECT_EQ(line.rfind("statsock: client (unnamed) sent invalid json request: ", 0), 0u)
            << line;
    }
}

TEST_F(LocalSocketTest, NamesThatAreNotUtf8AreReadWithReplacementCharacters) {
    // The UTF-8 encoding of the replacement character U+FFFD.
    const std::string r = "\xEF\xBF\xBD";
    const struct {
        std::string sent;
        std::string read;
    } names[] = {
        {"caf\xE9", "caf" + r},                      // a Latin-1 byte
        {"\xC0\xAF", r + r},                         // an overlong form
        {"\xED\xA0\x80", r + r + r},                 // a surrogate
        {"ok\xF0\x9F\x98", "ok" + r + r + r},        // a sequence cut short by the quote
        {"caf\xC3\xA9", "caf\xC3\xA9"},              // well-formed, unchanged
        {"\xF0\x9F\x98\x80!", "\xF0\x9F\x98\x80!"},  // a whole four-byte character, unchanged
    };
    std::string sent = "[";
    nlohmann::json expected = nlohmann::json::object();
    // Each name is published under its repaired form with its index as value, while the raw bytes
    // are sent, so a match proves the server repairs a name before looking it up.
    for (std::size_t i = 0; i < std::size(names); ++i) {
        registry.Publish(names[i].read, [i] { return nlohmann::json(i); });
        sent += (i > 0 ? ",\"" : "\"") + names[i].sent + "\"";
        expected[names[i].read] = i;
    }
    sent += "]";
    auto socket = open();
    ASSERT_NE(socket, nullptr);
    testing::SocketClient client(path);
    ASSERT_TRUE(client.send(sent));
    // Compared with nlohmann's compact dump, so the answer must match that serialization byte for
    // byte, keys sorted.
    EXPECT_EQ(client.readLine(), expected.dump());
    // A sequence split over two writes is still one character; a lead byte after the end of a
    // request does not hold back its answer.
    ASSERT_TRUE(client.send("[\"caf\xC3"));
    ASSERT_TRUE(client.send("\xA9\"]\xC3"));
    EXPECT_EQ(client.readLine(), "{\"caf\xC3\xA9\":4}");
    EXPECT_TRUE(logs().empty());
}

TEST_F(LocalSocketTest, ValueFunctionThatThrowsIsLoggedAndLeftOut) {
    // A std::exception's what() is appended to the log line after ": "; a thrown non-exception
    // such as the int 7 logs without a message.
    registry.Publish("broken", []() -> nlohmann::json { throw std::runtime_error("disk gone"); });
    registry.Publish("odd", []() -> nlohmann::json { throw 7; });
    auto socket = open();
    ASSERT_NE(socket, nullptr);
    testing::SocketClient client(path);
    ASSERT_TRUE(client.send("[\"broken\",\"a\",\"odd\"]"));
    EXPECT_EQ(client.readLine(), std::string("{\"a\":1}"));
    // A failing value function leaves the connection open and usable.
    ASSERT_TRUE(client.send("[\"b\"]"));
    EXPECT_EQ(client.readLine(), std::string("{\"b\":\"two\"}"));
    EXPECT_EQ(logs(),
              (std::vector<std::string>{"statsock: value function for broken failed: disk gone",
                                        "statsock: value function for odd failed"}));
}

TEST_F(LocalSocketTest, OversizedRequestIsRefused) {
    LocalSocketOptions options;
    // The first request is 5 bytes, under the limit; the second is 204 bytes (2 + 200 + 2), over
    // it, and is refused with exactly one log line.
    options.maxRequestBytes = 64;
    auto socket = open(options);
    ASSERT_NE(socket, nullptr);
    testing::SocketClient client(path);
    ASSERT_TRUE(client.send("[\"a\"]"));
    EXPECT_EQ(client.readLine(), std::string("{\"a\":1}"));
    ASSERT_TRUE(client.send("[\"" + std::string(200, 'x') + "\"]"));
    EXPECT_TRUE(client.closedByServer());
    const auto lines = logs();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("request larger than 64 bytes"), std::string::npos);
}

// A regular file left at the socket path must not stop open from creating the socket.
TEST_F(LocalSocketTest, StaleFileReplacedOwnerOnlyModeAndRemovedAtEnd) {
    { std::ofstream(path) << "left over"; }
    {
        auto socket = open();
        ASSERT_NE(socket, nullptr);
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_TRUE(S_ISSOCK(info.st_mode));
        // Owner read and write only.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        testing::SocketClient client(path);
        ASSERT_TRUE(client.send("[\"a\"]"));
        EXPECT_EQ(client.readLine(), std::string("{\"a\":1}"));
    }
    // The inner block destroyed the socket, which removed its file.
    EXPECT_NE(::access(path.c_str(), F_OK), 0);
}

TEST_F(LocalSocketTest, StoppingClosesOpenConnections) {
    auto socket = open();
    ASSERT_NE(socket, nullptr);
    testing::SocketClient client(path);
    ASSERT_TRUE(client.send("[\"a\"]"));
    EXPECT_EQ(client.readLine(), std::string("{\"a\":1}"));
    // Destroying the LocalSocket ends connections that are still open.
    socket.reset();
    EXPECT_TRUE(client.closedByServer());
}

TEST_F(LocalSocketTest, OpenFailureIsLoggedAndPublishingStillWorks) {
    // A path inside a directory that does not exist, so open returns null and logs one line.
    path = dir + "/missing/sock";
    auto socket = open();
    EXPECT_EQ(socket, nullptr);
    const auto lines = logs();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("statsock: unable to open local socket: ", 0), 0u);
    // The registry keeps working without a socket; value("later") yields a function that is set.
    registry.Publish("later", [] { return nlohmann::json(true); });
    EXPECT_TRUE(registry.value("later"));
}

TEST_F(LocalSocketTest, ValueFunctionsMayUseTheRegistry) {
    // These value functions call keys() and Publish on the same registry while a request is being
    // answered.
    registry.Publish("keys", [this] { return nlohmann::json(registry.keys()); });
    registry.Publish("publisher", [this] {
        registry.Publish("made", [] { return nlohmann::json(0); });
        return nlohmann::json("ok");
    });
    auto socket = open();
    ASSERT_NE(socket, nullptr);
    testing::SocketClient client(path);
    // "publisher" runs in the first request and publishes "made", so the second request's key list
    // already contains it.
    ASSERT_TRUE(client.send("[\"publisher\"][\"keys\"]"));
    EXPECT_EQ(client.readLine(), std::string("{\"publisher\":\"ok\"}"));
    const auto answer = nlohmann::json::parse(client.readLine().value_or("{}"));
    auto keys = answer["keys"].get<std::vector<std::string>>();
    // Sorted, and it includes "made" from the earlier request.
    EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "counted", "keys", "made", "publisher"}));
}

TEST_F(LocalSocketTest, RuntimeValuesPublished) {
    // The second argument is echoed back as os.args.
    publishRuntimeValues(registry, {"/bin/engine", "-x"});
    EXPECT_EQ(registry.value("os.args")(), nlohmann::json({"/bin/engine", "-x"}));
    EXPECT_GT(registry.value("runtime.numcpu")().get<int>(), 0);
    // At least the test's own thread.
    EXPECT_GE(registry.value("runtime.threads")().get<int>(), 1);
    EXPECT_TRUE(registry.value("runtime.memstats")().is_object());
    EXPECT_TRUE(registry.value("runtime.version")().is_string());
    // maxthreads and nativecalls are only checked for being published, not for their values.
    EXPECT_TRUE(registry.value("runtime.maxthreads"));
    EXPECT_TRUE(registry.value("runtime.nativecalls"));
}

}  // namespace
}  // namespace vesk::utils::statsock
