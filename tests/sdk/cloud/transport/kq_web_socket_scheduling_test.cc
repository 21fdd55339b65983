// Where the transport runs and reports: the loop its connection runs on, the queue its callbacks go
// to, and the request properties its trust check leaves alone.
#include <gtest/gtest.h>

#include <any>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/runtime/run_loop.h"
#include "platform/runtime/runtime.h"
#include "sdk/cloud/transport/kq_web_socket.h"
#include "sdk/cloud/transport/network_thread.h"
#include "tests/sdk/cloud/transport/loopback_fixture.h"
#include "tools/terminator/test_certificates.h"

namespace vesk::cloud {
namespace {

using namespace testing_support;
using platform::kDefaultRunLoopMode;

// A delegate queue that notes, for every callback posted to it, whether it was posted from the
// thread of `loop` (where the transport produced it), then runs it on the process's main queue.
class PostOriginQueue final : public platform::Queue {
public:
    explicit PostOriginQueue(platform::RunLoopPtr loop) : loop_(std::move(loop)) {}

    void post(platform::Task task) override {
        {
            std::lock_guard lock(mutex_);
            fromLoop_.push_back(loop_->isCurrent());
        }
        target_->post(std::move(task));
    }
    bool isCurrent() const override { return target_->isCurrent(); }
    const std::string& label() const override { return target_->label(); }

    std::vector<bool> fromLoop() const {
        std::lock_guard lock(mutex_);
        return fromLoop_;
    }

private:
    platform::RunLoopPtr loop_;
    platform::QueuePtr target_ = platform::processRuntime().mainQueue();
    mutable std::mutex mutex_;
    std::vector<bool> fromLoop_;
};

// Whether the transport is scheduled on a loop of the test's own before it opens; if not, it runs
// on the shared network thread.
class KQWebSocketRunLoops : public LoopbackTest, public ::testing::WithParamInterface<bool> {};

TEST_P(KQWebSocketRunLoops, TheConnectionRunsOnItsLoopAndIsUnscheduledAtClose) {
    const bool ownLoop = GetParam();
    const platform::RunLoopPtr loop =
        ownLoop ? platform::RunLoop::make("vesk.test.loop") : KQ_networkRunLoop();
    auto socket = makeSocket();
    if (ownLoop) {
        socket->scheduleInRunLoopForMode(loop, kDefaultRunLoopMode);
        socket->scheduleInRunLoopForMode(loop, kDefaultRunLoopMode);  // a pair is kept once
    }
    auto origin = std::make_shared<PostOriginQueue>(loop);
    socket->setDelegateDispatchQueue(origin);
    socket->open();
    const std::vector<KQRunLoopPair> scheduled = {{loop, std::string(kDefaultRunLoopMode)}};
    EXPECT_EQ(socket->scheduledRunLoops(), scheduled);
    ASSERT_TRUE(delegate_->waitFor(Event::Kind::Open));

    // A pair added once open is kept, and moves nothing.
    const platform::RunLoopPtr later = platform::RunLoop::make("vesk.test.later");
    socket->scheduleInRunLoopForMode(later, "later");
    EXPECT_EQ(socket->scheduledRunLoops().size(), 2u);

    // Writing: a write completion runs on the work queue.
    auto writtenOnLoop = std::make_shared<std::promise<bool>>();
    socket->sendMetrics("m", [writtenOnLoop, loop](bool written) {
        writtenOnLoop->set_value(written && loop->isCurrent());
    });
    auto written = writtenOnLoop->get_future();
    ASSERT_EQ(written.wait_for(kGenerousWait), std::future_status::ready);
    EXPECT_TRUE(written.get());
    // Reading: a received message is reported from the loop.
    server_->sendFrame("ep-req", 5, "{}");
    ASSERT_TRUE(delegate_->waitFor(Event::Kind::Message));

    socket->close();
    const auto end = delegate_->waitForEnd();
    ASSERT_TRUE(end);
    EXPECT_EQ(end->kind, Event::Kind::Close);
    EXPECT_TRUE(socket->scheduledRunLoops().empty());

    const std::vector<bool> fromLoop = origin->fromLoop();
    ASSERT_EQ(fromLoop.size(), 3u);  // open, message, close
    for (const bool onLoop : fromLoop) EXPECT_TRUE(onLoop);
}

INSTANTIATE_TEST_SUITE_P(Loops, KQWebSocketRunLoops, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return std::string(param.param ? "CallersOwnLoop" : "NetworkThread");
                         });

TEST(KQWebSocketSchedule, PairsAreKeptAndTakenAwayByLoopAndMode) {
    const platform::RunLoopPtr first = platform::RunLoop::make("vesk.test.a");
    const platform::RunLoopPtr second = platform::RunLoop::make("vesk.test.b");
    auto socket = KQWebSocket::initWithURL("wss://127.0.0.1:1/ws");
    EXPECT_TRUE(socket->scheduledRunLoops().empty());
    socket->scheduleInRunLoopForMode(first, kDefaultRunLoopMode);
    socket->scheduleInRunLoopForMode(first, "other");
    socket->scheduleInRunLoopForMode(second, kDefaultRunLoopMode);
    socket->scheduleInRunLoopForMode(nullptr, kDefaultRunLoopMode);  // no loop: nothing kept
    socket->unscheduleFromRunLoopForMode(first, kDefaultRunLoopMode);
    socket->unscheduleFromRunLoopForMode(second, "never scheduled");
    EXPECT_EQ(
        socket->scheduledRunLoops(),
        (std::vector<KQRunLoopPair>{{first, "other"}, {second, std::string(kDefaultRunLoopMode)}}));
    // Closed before it was opened: nothing is left scheduled, the frames held for it and those
    // sent after are dropped, and it does not open.
    auto heldFrame = std::make_shared<std::promise<bool>>();
    auto laterFrame = std::make_shared<std::promise<bool>>();
    socket->sendMetrics("held", [heldFrame](bool written) { heldFrame->set_value(written); });
    socket->close();
    EXPECT_TRUE(socket->scheduledRunLoops().empty());
    EXPECT_EQ(socket->readyState(), KQReadyState::CLOSED);
    socket->sendMetrics("later", [laterFrame](bool written) { laterFrame->set_value(written); });
    for (auto* told : {heldFrame.get(), laterFrame.get()}) {
        auto future = told->get_future();
        ASSERT_EQ(future.wait_for(kGenerousWait), std::future_status::ready);
        EXPECT_FALSE(future.get());
    }
    socket->open();
    EXPECT_TRUE(socket->scheduledRunLoops().empty());
    EXPECT_EQ(socket->readyState(), KQReadyState::CLOSED);
}

// Notes each callback with whether it ran on `operations`.
class QueueNotingDelegate final : public KQWebSocketDelegate {
public:
    explicit QueueNotingDelegate(platform::QueuePtr operations)
        : KQWebSocketDelegate(
              {Op::DidOpen, Op::DidFailWithError, Op::DidCloseWithCodeReasonWasClean}),
          operations_(std::move(operations)) {}

    void webSocketDidReceiveMessage(KQWebSocket&, const KQMessage& message) override {
        const auto* bytes = std::get_if<Bytes>(&message);
        const auto parsed = bytes ? parseEpMessage(*bytes)
                                  : platform::Result<EpMessage>(platform::makeError("text"));
        note(parsed ? "message:" + parsed->msgBody : std::string("message?"));
    }
    void webSocketDidOpen(KQWebSocket&) override { note("open"); }
    void webSocketDidFailWithError(KQWebSocket&, const KQWebSocketError&) override { note("fail"); }
    void webSocketDidCloseWithCodeReasonWasClean(KQWebSocket&, std::int64_t,
                                                 const std::optional<std::string>&, bool) override {
        note("close");
    }

    // Waits (at most kGenerousWait) for `count` callbacks; returns those seen.
    std::vector<std::pair<std::string, bool>> waitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, kGenerousWait, [&] { return seen_.size() >= count; });
        return seen_;
    }

private:
    void note(std::string what) {
        const bool onOperations = operations_->isCurrent();
        std::lock_guard lock(mutex_);
        seen_.emplace_back(std::move(what), onOperations);
        changed_.notify_all();
    }

    platform::QueuePtr operations_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<std::string, bool>> seen_;
};

using KQWebSocketOperationQueue = LoopbackTest;
using KQWebSocketPinnedCertificates = LoopbackTest;

// With an operation queue set, every callback runs on it, in the order the transport produced
// them; taken away, callbacks go to the dispatch queue again.
TEST_F(KQWebSocketOperationQueue, CallbacksGoToItInOrder) {
    const platform::QueuePtr operations =
        platform::processRuntime().makeQueue("vesk.test.delegate-operations");
    auto noting = std::make_shared<QueueNotingDelegate>(operations);
    auto socket = makeSocket();
    socket->setDelegate(noting);
    EXPECT_EQ(socket->delegateOperationQueue(), nullptr);
    EXPECT_EQ(socket->delegateDispatchQueue(), platform::processRuntime().mainQueue());
    socket->setDelegateOperationQueue(operations);
    EXPECT_EQ(socket->delegateOperationQueue(), operations);
    socket->open();
    ASSERT_EQ(noting->waitFor(1).size(), 1u);
    for (const char* body : {"1", "2", "3", "4", "5"}) server_->sendFrame("ep-req", 1, body);
    const std::vector<std::pair<std::string, bool>> onOperations = {
        {"open", true},      {"message:1", true}, {"message:2", true},
        {"message:3", true}, {"message:4", true}, {"message:5", true}};
    EXPECT_EQ(noting->waitFor(6), onOperations);

    socket->setDelegateOperationQueue(nullptr);
    EXPECT_EQ(socket->delegateOperationQueue(), nullptr);
    socket->close();
    const auto seen = noting->waitFor(7);
    ASSERT_EQ(seen.size(), 7u);
    EXPECT_EQ(seen.back(), (std::pair<std::string, bool>{"close", false}));
}

// Pinned certificates are kept in the request under their key; the trust check does not consult
// them: a pin that matches nothing the server shows still opens, as the environment's authority
// and the host name alone decide.
TEST_F(KQWebSocketPinnedCertificates, AreKeptAndNotConsulted) {
    KQURLRequest request{server_->url(), {}, {}};
    EXPECT_EQ(request.KQ_SSLPinnedCertificates(), std::nullopt);
    const std::vector<Bytes> pins = {Bytes{0x30, 0x03, 0x02, 0x01, 0x01}, Bytes{0x30, 0x00}};
    request.setKQ_SSLPinnedCertificates(pins);
    EXPECT_EQ(request.KQ_SSLPinnedCertificates(), pins);
    const auto stored = request.properties.find("KQ_SSLPinnedCertificates");
    ASSERT_NE(stored, request.properties.end());
    EXPECT_EQ(std::any_cast<std::vector<Bytes>>(stored->second), pins);
    // Another value under the key is not taken for certificates.
    KQURLRequest other = request;
    other.properties["KQ_SSLPinnedCertificates"] = std::string("not certificates");
    EXPECT_EQ(other.KQ_SSLPinnedCertificates(), std::nullopt);

    auto socket = KQWebSocket::initWithURLRequest(request);
    socket->setDelegate(delegate_);
    sockets_.push_back(socket);
    socket->open();
    ASSERT_TRUE(delegate_->waitFor(Event::Kind::Open));
}

// Nor does a pin make a server trusted: pinning the authority that did issue the server's
// certificate fails all the same when the environment names another authority.
TEST_F(KQWebSocketPinnedCertificates, TrustNothingTheEnvironmentDoesNot) {
    std::string error;
    const auto other = terminator::generateTestCertificates("Some Other CA", &error);
    ASSERT_TRUE(other) << error;
    installCa(other->caDer);
    KQURLRequest request{server_->url(), {}, {}};
    request.setKQ_SSLPinnedCertificates({server_->certificates().caDer});
    auto socket = KQWebSocket::initWithURLRequest(request);
    socket->setDelegate(delegate_);
    sockets_.push_back(socket);
    const auto failure = openToFailure(*socket);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code, KQTrustFailed);
}

}  // namespace
}  // namespace vesk::cloud
