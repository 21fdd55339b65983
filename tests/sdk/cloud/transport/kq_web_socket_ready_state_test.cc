// The observers of a transport's readyState: which of them are told, and the order of the changes
// among the delegate's callbacks through the life of a connection.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/runtime/virtual_runtime.h"
#include "sdk/cloud/transport/kq_web_socket.h"
#include "tests/sdk/cloud/transport/loopback_fixture.h"

namespace vesk::cloud {
namespace {

using namespace testing_support;

std::string changeText(KQReadyState oldValue, KQReadyState newValue) {
    return std::to_string(static_cast<int>(oldValue)) + ">" +
           std::to_string(static_cast<int>(newValue));
}

// Notes each change it is told as "old>new"; runs `onChange` (if set) after noting it.
class NotingObserver final : public KQReadyStateObserver {
public:
    void webSocketReadyStateDidChange(KQWebSocket& webSocket, KQReadyState oldValue,
                                      KQReadyState newValue) override {
        told.push_back(changeText(oldValue, newValue));
        if (onChange) onChange(webSocket);
    }

    std::vector<std::string> told;
    std::function<void(KQWebSocket&)> onChange;
};

// Who is told: an observer added twice is told once; one removed, gone, or removed (also by
// another observer) after the change but before its announcement runs, is not told; one added
// after the change is not told of it. An observer may call the transport while it is told.
TEST(KQWebSocketReadyStateObservers, AreToldOnceWhileRegisteredAtTheChangeAndAtTheAnnouncement) {
    platform::VirtualRuntime runtime;
    auto socket = KQWebSocket::initWithURL("wss://127.0.0.1:1/ws", std::nullopt, runtime);
    auto twice = std::make_shared<NotingObserver>();
    auto removed = std::make_shared<NotingObserver>();
    auto gone = std::make_shared<NotingObserver>();
    auto removedBeforeItsTurn = std::make_shared<NotingObserver>();
    auto removedByAnother = std::make_shared<NotingObserver>();
    auto late = std::make_shared<NotingObserver>();
    const std::weak_ptr<NotingObserver> goneWeak = gone;
    for (const auto& observer : {twice, removed, gone, removedBeforeItsTurn, twice}) {
        socket->addReadyStateObserver(observer);
    }
    socket->addReadyStateObserver(nullptr);  // nothing to hold
    socket->removeReadyStateObserver(removed);
    gone.reset();
    EXPECT_TRUE(goneWeak.expired());
    // The first observer told takes the one registered after it away, and adds one of its own.
    twice->onChange = [&](KQWebSocket& told) {
        told.removeReadyStateObserver(removedByAnother);
        told.addReadyStateObserver(late);
        EXPECT_EQ(told.readyState(), KQReadyState::CLOSED);
    };
    socket->addReadyStateObserver(removedByAnother);

    socket->close();  // never opened: CONNECTING to CLOSED at once
    socket->removeReadyStateObserver(removedBeforeItsTurn);
    socket->addReadyStateObserver(late);
    EXPECT_TRUE(twice->told.empty()) << "told on the delegate queue, not in the call";
    runtime.runUntilIdle();

    EXPECT_EQ(twice->told, std::vector<std::string>{"0>3"});
    EXPECT_TRUE(removed->told.empty());
    EXPECT_TRUE(removedBeforeItsTurn->told.empty());
    EXPECT_TRUE(removedByAnother->told.empty());
    EXPECT_TRUE(late->told.empty());
    socket->close();  // CLOSED already: no change, nothing told
    runtime.runUntilIdle();
    EXPECT_EQ(twice->told.size(), 1u);
}

// Delegate and observer in one, on the delegate queue: what each was told, in one sequence.
class ConnectionLog final : public KQWebSocketDelegate, public KQReadyStateObserver {
public:
    ConnectionLog()
        : KQWebSocketDelegate(
              {Op::DidOpen, Op::DidFailWithError, Op::DidCloseWithCodeReasonWasClean}) {}

    void webSocketReadyStateDidChange(KQWebSocket&, KQReadyState oldValue,
                                      KQReadyState newValue) override {
        add(changeText(oldValue, newValue));
    }
    void webSocketDidReceiveMessage(KQWebSocket&, const KQMessage&) override { add("message"); }
    void webSocketDidOpen(KQWebSocket&) override { add("open"); }
    void webSocketDidFailWithError(KQWebSocket&, const KQWebSocketError&) override { add("fail"); }
    void webSocketDidCloseWithCodeReasonWasClean(KQWebSocket&, std::int64_t,
                                                 const std::optional<std::string>&, bool) override {
        add("close");
    }

    // Waits (at most kGenerousWait) until `entry` has been noted.
    void waitFor(const std::string& entry) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, kGenerousWait, [&] {
            return std::find(entries_.begin(), entries_.end(), entry) != entries_.end();
        });
    }
    std::vector<std::string> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }

private:
    void add(std::string entry) {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
        changed_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> entries_;
};

struct LifeCase {
    const char* name;
    // Drives the socket (made, not opened) through its life, until the last of `expected`.
    std::function<void(terminator::Terminator&, KQWebSocket&, ConnectionLog&)> run;
    std::vector<std::string> expected;
    bool silentServer = false;  // the socket connects to a SilentListener, not the terminator
};

void PrintTo(const LifeCase& c, std::ostream* os) { *os << c.name; }

class KQWebSocketReadyStateLoopback : public LoopbackTest,
                                      public ::testing::WithParamInterface<LifeCase> {};

TEST_P(KQWebSocketReadyStateLoopback, ChangesComeInOrderAmongTheCallbacks) {
    const LifeCase& c = GetParam();
    auto log = std::make_shared<ConnectionLog>();
    const SilentListener silent;
    auto socket = c.silentServer ? makeSocket(std::nullopt, silent.url()) : makeSocket();
    socket->setDelegate(log);
    socket->addReadyStateObserver(log);
    c.run(*server_, *socket, *log);
    log->waitFor(c.expected.back());
    // Anything told later would have been queued by now.
    drainMainQueue();
    EXPECT_EQ(log->entries(), c.expected);
    EXPECT_EQ(socket->readyState(), KQReadyState::CLOSED);
}

INSTANTIATE_TEST_SUITE_P(
    Lives, KQWebSocketReadyStateLoopback,
    ::testing::Values(
        LifeCase{"openThenOwnClose",
                 [](terminator::Terminator&, KQWebSocket& socket, ConnectionLog& log) {
                     socket.open();
                     log.waitFor("open");
                     socket.close();
                 },
                 {"0>1", "open", "1>2", "2>3", "close"}},
        LifeCase{"openThenServerClose",
                 [](terminator::Terminator& server, KQWebSocket& socket, ConnectionLog& log) {
                     socket.open();
                     log.waitFor("open");
                     server.closeConnections(4001, "bye");
                 },
                 {"0>1", "open", "1>2", "2>3", "close"}},
        // A masked frame from the server: closed with 1002.
        LifeCase{"openThenProtocolError",
                 [](terminator::Terminator& server, KQWebSocket& socket, ConnectionLog& log) {
                     socket.open();
                     log.waitFor("open");
                     server.sendRaw({0x82, 0x81, 1, 2, 3, 4, 'x' ^ 1});
                 },
                 {"0>1", "open", "1>2", "2>3", "close"}},
        LifeCase{"upgradeRefused",
                 [](terminator::Terminator& server, KQWebSocket& socket, ConnectionLog&) {
                     server.refuseUpgradesWithStatus(403);
                     socket.open();
                 },
                 {"0>3", "fail"}},
        LifeCase{"openThenCut",
                 [](terminator::Terminator& server, KQWebSocket& socket, ConnectionLog& log) {
                     socket.open();
                     log.waitFor("open");
                     server.cutConnections();
                 },
                 {"0>1", "open", "1>3", "close"}},
        // To a server that never answers, so that the close comes while the socket connects.
        LifeCase{"closeWhileConnecting",
                 [](terminator::Terminator&, KQWebSocket& socket, ConnectionLog&) {
                     socket.open();
                     socket.close();
                 },
                 {"0>2", "2>3", "close"},
                 true},
        LifeCase{
            "closeBeforeOpening",
            [](terminator::Terminator&, KQWebSocket& socket, ConnectionLog&) { socket.close(); },
            {"0>3"}}),
    [](const ::testing::TestParamInfo<LifeCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace vesk::cloud
