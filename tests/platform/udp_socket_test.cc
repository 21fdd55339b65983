/*
 * Tests the asio-backed UdpSocket against a plain asio socket receiving on loopback. Each test
 * makes sockets through makeAsioUdpSocket with a Recorder as delegate, sends datagrams, and reads
 * them synchronously with receive(). It then checks the delegate's reports, which arrive on the
 * runtime's main queue and are gathered under a mutex so the test thread can wait for a given
 * count. The cases cover the source port after binding, bind conflicts, the port being freed by
 * closing or by dropping the socket, failed sends with their tags, and reports aimed at a queue
 * whose runtime has ended.
 */
#include "platform/network/udp_socket.h"

#include <gtest/gtest.h>

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "platform/runtime/asio_runtime.h"

namespace vesk::platform {
namespace {

namespace asio = boost::asio;
using udp = asio::ip::udp;
using namespace std::chrono_literals;

// Records the socket's reports, which arrive on the runtime's main queue.
class Recorder final : public UdpSocketDelegate {
public:
    // The list given to the base names the three operations whose callbacks this class overrides.
    Recorder()
        : UdpSocketDelegate({Op::DidSendDataWithTag, Op::DidNotSendDataWithTagDueToError,
                             Op::DidCloseWithError}) {}

    struct Report {
        std::string kind;  // "sent", "not sent", "closed"
        std::int64_t tag = 0;
        std::string error;
        bool onQueue = false;
    };

    void udpSocketDidSendDataWithTag(UdpSocket&, std::int64_t tag) override {
        // onQueue records whether the report ran on the queue given to the socket, which the first
        // test requires.
        add({"sent", tag, {}, queue && queue->isCurrent()});
    }
    void udpSocketDidNotSendDataWithTagDueToError(UdpSocket&, std::int64_t tag,
                                                  const Error& error) override {
        add({"not sent", tag, error.message, queue && queue->isCurrent()});
    }
    void udpSocketDidCloseWithError(UdpSocket&, const std::optional<Error>& error) override {
        add({"closed", 0, error ? error->message : "", queue && queue->isCurrent()});
    }

    // The reports, once there are at least `count` (or after 10 s).
    std::vector<Report> waitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        // After 10 s without enough reports it returns whatever has arrived, so callers check the
        // size themselves.
        changed_.wait_for(lock, 10s, [&] { return reports_.size() >= count; });
        return reports_;
    }

    QueuePtr queue;

private:
    void add(Report report) {
        std::lock_guard lock(mutex_);
        reports_.push_back(std::move(report));
        // Wakes any thread in waitFor so it can recheck the count.
        changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Report> reports_;
};

class UdpSocketTest : public ::testing::Test {
protected:
    // The receiver binds to a kernel-chosen loopback port. Its io_context is never run, because
    // receive_from blocks the test thread directly.
    UdpSocketTest() : receiver_(io_, udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)) {
        recorder_->queue = runtime_.mainQueue();
    }
    UdpSocketPtr makeSocket() { return makeAsioUdpSocket(recorder_, runtime_.mainQueue()); }
    std::uint16_t receiverPort() const { return receiver_.local_endpoint().port(); }

    // One datagram read by the receiver, with the port it came from.
    std::pair<std::string, std::uint16_t> receive() {
        std::array<char, 2048> buffer{};
        udp::endpoint from;
        const std::size_t size = receiver_.receive_from(asio::buffer(buffer), from);
        return {std::string(buffer.data(), size), from.port()};
    }

    AsioRuntime runtime_{1};
    std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
    // io_ must be declared before receiver_, since members are built in declaration order and
    // receiver_ is constructed from io_.
    asio::io_context io_;
    udp::socket receiver_;
};

TEST_F(UdpSocketTest, SendsFromTheBoundPortAndReportsEachTagOnTheDelegateQueue) {
    auto socket = makeSocket();
    ASSERT_TRUE(socket->bindToPort(0).ok());
    const std::uint16_t port = socket->localPort();
    ASSERT_NE(port, 0);
    socket->sendData({'o', 'n', 'e'}, "127.0.0.1", receiverPort(), 2.0, 7);
    // The second send goes by name, so it must be resolved before it leaves; both must use the
    // bound port as their source.
    socket->sendData({'t', 'w', 'o'}, "localhost", receiverPort(), 2.0, 8);

    const auto first = receive();
    const auto second = receive();
    EXPECT_EQ(first.second, port);
    EXPECT_EQ(second.second, port);
    // The two datagrams may arrive in either order, so their contents are compared as sets.
    EXPECT_EQ((std::set<std::string>{first.first, second.first}),
              (std::set<std::string>{"one", "two"}));
    const auto reports = recorder_->waitFor(2);
    ASSERT_EQ(reports.size(), 2u);
    std::set<std::int64_t> tags;
    for (const auto& r : reports) {
        EXPECT_EQ(r.kind, "sent");
        EXPECT_TRUE(r.onQueue);
        tags.insert(r.tag);
    }
    EXPECT_EQ(tags, (std::set<std::int64_t>{7, 8}));
}

TEST_F(UdpSocketTest, BindFailureIsReturnedAndSendingStillWorksFromAnotherPort) {
    auto holder = makeSocket();
    ASSERT_TRUE(holder->bindToPort(0).ok());
    auto socket = makeSocket();
    // The port is already held by holder, so the bind fails, its error mentions it, and the socket
    // keeps no local port.
    const auto bound = socket->bindToPort(holder->localPort());
    ASSERT_FALSE(bound.ok());
    EXPECT_NE(bound.error().message.find("cannot bind"), std::string::npos);
    EXPECT_EQ(socket->localPort(), 0);

    // An unbound socket can still send; the datagram leaves from some other port.
    socket->sendData({'x'}, "127.0.0.1", receiverPort(), 2.0, 1);
    const auto [text, from] = receive();
    EXPECT_EQ(text, "x");
    EXPECT_NE(from, holder->localPort());
}

TEST_F(UdpSocketTest, ClosingGivesThePortUpAtOnce) {
    auto first = makeSocket();
    ASSERT_TRUE(first->bindToPort(0).ok());
    const std::uint16_t port = first->localPort();
    first->close();
    // close reports to the delegate, and binding the same port right afterwards must succeed.
    EXPECT_EQ(recorder_->waitFor(1).at(0).kind, "closed");
    auto second = makeSocket();
    EXPECT_TRUE(second->bindToPort(port).ok());

    // Releasing the last reference closes too.
    second.reset();
    auto third = makeSocket();
    EXPECT_TRUE(third->bindToPort(port).ok());
}

TEST_F(UdpSocketTest, FailedSendsAreReportedAsNotSentWithTheirTag) {
    auto socket = makeSocket();
    // A name under the .invalid top-level domain never resolves, so the send fails with tag 41 and
    // a message.
    socket->sendData({'a'}, "no-such-host.invalid", 9, 2.0, 41);
    auto reports = recorder_->waitFor(1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].kind, "not sent");
    EXPECT_EQ(reports[0].tag, 41);
    EXPECT_FALSE(reports[0].error.empty());

    // A host that holds a NUL byte is not the address before it.
    socket->sendData({'n'}, std::string("127.0.0.1\0.example", 18), receiverPort(), 2.0, 43);
    reports = recorder_->waitFor(2);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].kind, "not sent");
    EXPECT_EQ(reports[1].tag, 43);

    socket->close();
    socket->sendData({'b'}, "127.0.0.1", receiverPort(), 2.0, 42);
    // The close report comes first; the send on the closed socket is then refused with its tag.
    reports = recorder_->waitFor(4);
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_EQ(reports[2].kind, "closed");
    EXPECT_EQ(reports[3].kind, "not sent");
    EXPECT_EQ(reports[3].tag, 42);
}

TEST_F(UdpSocketTest, ReportsForAQueueWhoseRuntimeHasEndedAreDropped) {
    // The delegate queue's runtime ends while the socket still sends and reports to it.
    auto runtime = std::make_unique<AsioRuntime>(1);
    auto socket = makeAsioUdpSocket(recorder_, runtime->mainQueue());
    runtime.reset();
    socket->sendData({'z'}, "127.0.0.1", receiverPort(), 2.0, 5);
    // The datagram still goes out even though the queue's runtime is gone.
    EXPECT_EQ(receive().first, "z");
    // The socket goes once its send has ended, its report posted.
    std::weak_ptr<UdpSocket> alive = socket;
    socket.reset();
    // Polls for up to about 10 s for the socket to be destroyed once its send has ended.
    for (int i = 0; i < 1000 && !alive.expired(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(alive.expired());
    // waitFor(0) returns at once; nothing was recorded, because the reports were aimed at the
    // ended runtime.
    EXPECT_TRUE(recorder_->waitFor(0).empty());
}

}  // namespace
}  // namespace vesk::platform
