/*
 * Tests ReplyWriter and tcp_conn: the writer registers its metrics in the registry under the
 * program name, and a tcp_conn writes each reply as a length prefix plus payload in one gathered
 * write. The writer keeps connections by peer name, and a gauge counts them. FakeConnection
 * records the chunk sizes of each gathered write, and it can be told to cap the bytes written or
 * to fail, so short writes and errors are tested without a socket.
 */
#include "utils/epterm/reply_writer.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>

namespace vesk::utils::epterm {
namespace {

// Records writes and closes; can be told to write fewer bytes or fail.
class FakeConnection : public Connection {
public:
    // Caps the byte count reported as written; SIZE_MAX lets every write through whole.
    size_t limit = SIZE_MAX;
    // When set, each write reports zero bytes and this error.
    std::optional<std::string> failure;
    std::vector<size_t> chunkSizes;
    int writes = 0;
    // Points at a flag owned by the test, so a close stays observable after the connection itself
    // is destroyed.
    bool* closed;
    explicit FakeConnection(bool* closedFlag) : closed(closedFlag) {}
    WriteResult writeGathered(std::span<const Chunk> chunks) override {
        ++writes;
        size_t total = 0;
        for (const auto& chunk : chunks) {
            chunkSizes.push_back(chunk.size);
            total += chunk.size;
        }
        if (failure) return {0, failure};
        // For example, chunks of 4 and 6 bytes with limit 6 report 6 written.
        return {std::min(total, limit), std::nullopt};
    }
    std::optional<std::string> close() override {
        *closed = true;
        return std::nullopt;
    }
};

struct ReplyWriterFixture : ::testing::Test {
    statsock::Registry registry;
    // The writer's metrics land in `registry` through this Telemetry.
    metric::Telemetry telemetry{registry};
    ReplyWriter writer{telemetry, "engine"};
};

TEST_F(ReplyWriterFixture, MetricsNamedAfterTheProgram) {
    auto keys = registry.keys();
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys,
              (std::vector<std::string>{"engine.epterm.conns.tcp", "engine.epterm.errors.kafka",
                                        "engine.epterm.errors.tcp", "engine.epterm.replies.kafka",
                                        "engine.epterm.replies.tcp"}));
}

TEST_F(ReplyWriterFixture, WritesLengthPrefixInOneGatheredWrite) {
    std::array<int, 2> fds{};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds.data()), 0);
    tcp_conn conn(std::make_unique<SocketConnection>(fds[0]), "peer", writer);
    const auto result = conn.Write("0123456789");
    EXPECT_FALSE(result.error);
    // 14 bytes: the 4-byte length prefix plus the 10 payload bytes.
    EXPECT_EQ(result.written, 14u);
    std::array<unsigned char, 32> buf{};
    ASSERT_EQ(::read(fds[1], buf.data(), buf.size()), 14);
    // The prefix is most significant byte first: length 10 gives 0 in the first byte and 10 in the
    // fourth.
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[3], 10);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data()) + 4, 10), "0123456789");
    conn.Close();
    ::close(fds[1]);
}

TEST_F(ReplyWriterFixture, ShortWriteAndErrors) {
    bool closed = false;
    auto fake = std::make_unique<FakeConnection>(&closed);
    auto* raw = fake.get();
    tcp_conn conn(std::move(fake), "peer", writer);
    // Ten bytes are offered (4 + 6) but only 6 go out; the result reports 6 and "truncated write"
    // rather than retrying.
    raw->limit = 6;
    auto result = conn.Write("abcdef");
    EXPECT_EQ(result.written, 6u);
    EXPECT_EQ(result.error, std::string("truncated write"));
    EXPECT_EQ(raw->writes, 1);
    // The prefix and the payload are one gathered call with two chunks.
    EXPECT_EQ(raw->chunkSizes, (std::vector<size_t>{4, 6}));
    raw->failure = "broken pipe";
    result = conn.Write("x");
    EXPECT_EQ(result.error, std::string("broken pipe"));
    // A failed write reports its error but leaves the connection open.
    EXPECT_FALSE(closed);
}

TEST_F(ReplyWriterFixture, CloseUnregistersOnlyTheRegisteredConnection) {
    bool firstClosed = false;
    bool secondClosed = false;
    // Both connections share one peer name; only the second is registered.
    auto first = std::make_shared<tcp_conn>(std::make_unique<FakeConnection>(&firstClosed),
                                            "10.0.0.1:9", writer);
    auto second = std::make_shared<tcp_conn>(std::make_unique<FakeConnection>(&secondClosed),
                                             "10.0.0.1:9", writer);
    writer.Register(second);
    EXPECT_EQ(writer.tcp_conns_gauge->Value(), 1);

    // Closing the unregistered one reports no error and must not drop the registered entry under
    // the same name or change the gauge.
    EXPECT_FALSE(first->Close());
    EXPECT_TRUE(firstClosed);
    EXPECT_FALSE(secondClosed);
    EXPECT_EQ(writer.Lookup("10.0.0.1:9"), second);
    EXPECT_EQ(writer.tcp_conns_gauge->Value(), 1);

    EXPECT_FALSE(second->Close());
    EXPECT_TRUE(secondClosed);
    // Once the registered connection closes, its entry is gone and the gauge is back to 0.
    EXPECT_EQ(writer.Lookup("10.0.0.1:9"), nullptr);
    EXPECT_EQ(writer.tcp_conns_gauge->Value(), 0);
}

TEST_F(ReplyWriterFixture, ClosingTheLastReferenceThroughTheRegistryIsSafe) {
    bool closed = false;
    // The registry is the connection's only owner here; it is then closed through the pointer
    // Lookup returns.
    writer.Register(
        std::make_shared<tcp_conn>(std::make_unique<FakeConnection>(&closed), "a", writer));
    writer.Lookup("a")->Close();
    EXPECT_TRUE(closed);
    EXPECT_EQ(writer.tcp_conns_gauge->Value(), 0);
}

}  // namespace
}  // namespace vesk::utils::epterm
