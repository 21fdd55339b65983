// The loopback fixture of the cloud tests: a terminator on loopback TLS, a recording transport
// delegate and a log of the frames the terminator received.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/runtime.h"
#include "platform/storage/key_value_store.h"
#include "platform/storage/paths.h"
#include "sdk/cloud/frames/ep_frame.h"
#include "sdk/cloud/transport/cloud_environments.h"
#include "sdk/cloud/transport/kq_web_socket.h"
#include "tools/terminator/terminator.h"

namespace vesk::cloud::testing_support {

using namespace std::chrono_literals;

// How long a loopback test waits for what it expects: an upper bound, never a timing. Generous, as
// CI may run on two loaded cores under the sanitizers; a passing test waits only as long as the
// event takes.
inline constexpr auto kGenerousWait = 60s;

// Everything a transport told its delegate, in order.
struct Event {
    enum class Kind { Open, Fail, Close, Message, Pong } kind;
    KQWebSocketError error;
    std::int64_t code = 0;
    std::optional<std::string> reason;
    bool wasClean = false;
    KQMessage message;
    Bytes pong;
};

class RecordingDelegate : public KQWebSocketDelegate {
public:
    RecordingDelegate()
        : KQWebSocketDelegate({Op::DidOpen, Op::DidFailWithError,
                               Op::DidCloseWithCodeReasonWasClean, Op::DidReceivePong}) {}

    void webSocketDidReceiveMessage(KQWebSocket&, const KQMessage& message) override {
        add(Event{Event::Kind::Message, {}, 0, {}, false, message, {}});
    }
    void webSocketDidOpen(KQWebSocket&) override { add(Event{Event::Kind::Open}); }
    void webSocketDidFailWithError(KQWebSocket&, const KQWebSocketError& error) override {
        add(Event{Event::Kind::Fail, error});
    }
    void webSocketDidCloseWithCodeReasonWasClean(KQWebSocket&, std::int64_t code,
                                                 const std::optional<std::string>& reason,
                                                 bool wasClean) override {
        add(Event{Event::Kind::Close, {}, code, reason, wasClean});
    }
    void webSocketDidReceivePong(KQWebSocket&, const std::vector<std::uint8_t>& payload) override {
        add(Event{Event::Kind::Pong, {}, 0, {}, false, {}, payload});
    }

    // Waits (at most kGenerousWait) until an event of `kind` has arrived; returns the first such
    // event.
    std::optional<Event> waitFor(Event::Kind kind, std::size_t nth = 0) {
        std::unique_lock lock(mutex_);
        std::optional<Event> found;
        changed_.wait_for(lock, kGenerousWait, [&] {
            std::size_t seen = 0;
            for (const Event& e : events_) {
                if (e.kind == kind && seen++ == nth) {
                    found = e;
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    // Waits for the transport's last word: a failure or a close.
    std::optional<Event> waitForEnd() {
        std::unique_lock lock(mutex_);
        std::optional<Event> found;
        changed_.wait_for(lock, kGenerousWait, [&] {
            for (const Event& e : events_) {
                if (e.kind == Event::Kind::Fail || e.kind == Event::Kind::Close) {
                    found = e;
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    std::size_t count(Event::Kind kind) const {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(std::count_if(
            events_.begin(), events_.end(), [&](const Event& e) { return e.kind == kind; }));
    }

private:
    void add(Event event) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
        changed_.notify_all();
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
};

// Frames the terminator received, in order.
class FrameLog {
public:
    void add(const Bytes& frame) {
        std::lock_guard lock(mutex_);
        frames_.push_back(frame);
        changed_.notify_all();
    }
    // Waits (at most kGenerousWait) for `n` frames and returns those received so far.
    std::vector<Bytes> waitFor(std::size_t n) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, kGenerousWait, [&] { return frames_.size() >= n; });
        return frames_;
    }
    std::vector<Bytes> frames() const {
        std::lock_guard lock(mutex_);
        return frames_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Bytes> frames_;
};

inline constexpr const char* kLoopbackCa = "client-loopback-CA-cert";

// A TCP listener on loopback that never accepts: the system completes a client's connection and
// nothing ever answers its TLS hello, so a transport opened to it stays CONNECTING however long the
// test takes. Its URL is an environment of the table while it lives (with the loopback CA, which is
// never reached).
class SilentListener {
public:
    SilentListener() { VeskCloudEnvironments::set({kEnvironment, url(), kLoopbackCa}); }
    ~SilentListener() { VeskCloudEnvironments::remove(kEnvironment); }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    std::string url() const {
        return "wss://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/ws";
    }

private:
    static constexpr const char* kEnvironment = "silent";
    boost::asio::io_context context_;
    boost::asio::ip::tcp::acceptor acceptor_{context_,
                                             {boost::asio::ip::make_address("127.0.0.1"), 0}};
};

// Points the SDK's directories (resources, data, documents) at a temporary folder for the whole
// test program, so that nothing is written under the user's home.
class TemporaryRoot : public ::testing::Environment {
public:
    void SetUp() override {
        root_ = std::filesystem::temp_directory_path() /
                ("vesk-cloud-tests-" + std::to_string(::getpid()));
        platform::Paths::setRoot(root_);
        // Written through at once, so that nothing is left to flush once the folder is gone.
        platform::KeyValueStore::setStandard(
            platform::KeyValueStore::open(root_ / "data" / "user-defaults.plist"));
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

private:
    std::filesystem::path root_;
};

// A terminator on loopback, its CA installed as the "loopback" environment's certificate in a
// resources directory of the test's own.
class LoopbackTest : public ::testing::Test {
protected:
    void SetUp() override { startTerminator(terminator::Terminator::Options{}); }

    void startTerminator(terminator::Terminator::Options options) {
        std::filesystem::create_directories(platform::Paths::resourcesDirectory());
        server_ = std::make_unique<terminator::Terminator>(options);
        std::string error;
        ASSERT_TRUE(server_->start(&error)) << error;
        server_->setFrameObserver([this](const Bytes& frame) { received_.add(frame); });
        installCa(server_->certificates().caDer);
        VeskCloudEnvironments::set({"loopback", server_->url(), kLoopbackCa});
    }

    void TearDown() override {
        std::vector<std::weak_ptr<KQWebSocket>> closed;
        for (auto& socket : sockets_) {
            socket->close();
            closed.push_back(socket);
        }
        sockets_.clear();
        // The runtime's threads outlive the test and may hold the last reference to a socket (a
        // delegate call in flight). Wait until they let go, so that no socket is destroyed while
        // the process exits and OpenSSL's exit handler frees the locks the socket's TLS context
        // still takes.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (const auto& socket : closed) {
            while (!socket.expired() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // A socket's last reference may go with a delegate call on the main queue: expired, its
        // destructor may still be running there. The queue's next task starts only after it.
        drainMainQueue();
        server_.reset();
        VeskCloudEnvironments::reset();
        std::error_code ec;
        std::filesystem::remove(caPath(), ec);
    }

    // Returns once every task posted to the process's main queue before the call has run and
    // been destroyed.
    static void drainMainQueue() {
        auto drained = std::make_shared<std::promise<void>>();
        platform::processRuntime().mainQueue()->post([drained] { drained->set_value(); });
        drained->get_future().wait_for(kGenerousWait);
    }

    static std::filesystem::path caPath() {
        return platform::Paths::resourcesDirectory() / (std::string(kLoopbackCa) + ".der");
    }

    void installCa(const std::vector<std::uint8_t>& der) {
        std::ofstream out(caPath(), std::ios::binary);
        out.write(reinterpret_cast<const char*>(der.data()),
                  static_cast<std::streamsize>(der.size()));
    }

    std::shared_ptr<KQWebSocket> makeSocket(
        std::optional<std::vector<std::string>> protocols = std::nullopt, std::string url = {}) {
        auto socket =
            KQWebSocket::initWithURL(url.empty() ? server_->url() : url, std::move(protocols));
        socket->setDelegate(delegate_);
        sockets_.push_back(socket);
        return socket;
    }

    // Opens a transport and waits for it to be open.
    std::shared_ptr<KQWebSocket> openSocket() {
        auto socket = makeSocket();
        socket->open();
        EXPECT_TRUE(delegate_->waitFor(Event::Kind::Open)) << "the socket did not open";
        return socket;
    }

    // Opens `socket` and waits for its end: the error it failed with, or nothing (with a test
    // failure) when it ended otherwise.
    std::optional<KQWebSocketError> openToFailure(KQWebSocket& socket) {
        socket.open();
        const auto end = delegate_->waitForEnd();
        if (!end || end->kind != Event::Kind::Fail) {
            ADD_FAILURE() << "the socket did not fail";
            return std::nullopt;
        }
        return end->error;
    }

    std::unique_ptr<terminator::Terminator> server_;
    std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
    FrameLog received_;
    std::vector<std::shared_ptr<KQWebSocket>> sockets_;
};

inline std::string textOf(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace vesk::cloud::testing_support
