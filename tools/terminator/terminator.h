// The stand-in client terminator: a TLS WebSocket server on loopback that speaks EP frames.
#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sdk/cloud/frames/ep_frame.h"
#include "tools/terminator/accept_loop.h"
#include "tools/terminator/connection.h"
#include "tools/terminator/frame_dispatch.h"
#include "tools/terminator/output_budget.h"
#include "tools/terminator/test_certificates.h"

namespace vesk::terminator {

class WebSocketConnection;

// The parts of a client's upgrade request that tests look at.
struct UpgradeRequestRecord {
    std::string target;
    std::string host;
    std::string origin;
    std::string subprotocol;
    std::string version;
};

// The stand-in for the cloud's client terminator: a TLS WebSocket server on loopback, with its own
// certificate authority made at start, that speaks EP frames. Frames are dispatched by subject to
// handlers; "ping" is answered with a "pong" that echoes handle and body. Switches make it
// misbehave on purpose (see the fault operations below).
//
// Once it admits only authenticated connections (admitOnlyAuthenticated), a connection that has not
// authenticated is held to ConnectionLimits' smaller limits before the authentication, is cut at
// its authentication deadline, and gives its place up to a newer connection when the listener's
// unconfirmed places are taken (AcceptLoop::Settings::maxUnconfirmed): the one that has waited
// longest at the step where most wait (accepted, TLS done, upgraded, hello answered). What all
// connections hold for output together is capped by Options::queuedOutputBudget: past it, the
// connections that have gone longest without taking any of their output are cut first. Memory that
// departing clients give back is handed back to the system.
//
// One thread serves every connection. All operations are safe from any thread.
class Terminator {
public:
    struct Options {
        std::string address = "127.0.0.1";
        std::uint16_t port = 0;  // 0: any free port
        // Connections served at once, and the accept loop's retry pauses.
        AcceptLoop::Settings listener;
        // The largest message read, what may wait for a client that does not read, and the same
        // before the authentication with its deadline.
        ConnectionLimits limits;
        // What all connections together may hold for output (queued or being written).
        std::size_t queuedOutputBudget = 64u << 20;
    };

    Terminator();
    explicit Terminator(Options options);
    ~Terminator();
    Terminator(const Terminator&) = delete;
    Terminator& operator=(const Terminator&) = delete;

    // Makes the certificates, binds and starts serving. False with a reason in `error` on failure.
    bool start(std::string* error = nullptr);
    // Closes the listener and every connection and joins the thread. Called by the destructor.
    void stop();

    std::uint16_t port() const { return port_; }
    // "wss://127.0.0.1:<port>/ws".
    std::string url() const;
    const TestCertificates& certificates() const { return *certificates_; }
    // Writes the authority's certificate to `directory` as "ca.pem" and "ca.der".
    bool writeCertificateAuthority(const std::filesystem::path& directory,
                                   std::string* error = nullptr) const;

    // The dispatch of received frames to their handlers.
    FrameDispatch& dispatch() { return dispatch_; }
    // Replaces the handler of `subject` (an empty function removes it).
    void setHandler(const std::string& subject, SubjectHandler handler);
    // On: a connection that has not authenticated (Connection::markAuthenticated) is served only
    // "ep-auth" and "ping"; its other frames are dropped unanswered. Applies to the connections
    // accepted from now on.
    void admitOnlyAuthenticated(bool on);
    // Called for every frame received, before its handler (also for frames that do not parse).
    void setFrameObserver(std::function<void(const cloud::Bytes&)> observer);
    // Called with every WebSocket pong a client sends.
    void setPongObserver(std::function<void(const std::string&)> observer);

    // Fault switches for the upgrades that follow.
    void refuseUpgradesWithStatus(unsigned status);  // 0 accepts again
    void sendWrongAccept(bool on);
    void answerSubprotocol(std::string subprotocol);  // empty: echo "vesk-ep-v0" when asked for
    // Chosen ping loss: the answers (WebSocket pongs) to the pings that carry `payload` and whose
    // number, counted from 1 on each connection, is in `ordinals` are left unsent. The pings are
    // still received; an empty set answers every ping again. Applies to pings received from now on;
    // only pings that carry the chosen payload while a loss is chosen are counted.
    void losePingAnswers(std::string payload, std::set<unsigned> ordinals);
    void resetFaults();

    // Actions on every open connection.
    void closeConnections(std::uint16_t code, const std::string& reason);
    void cutConnections();
    void sendRaw(const cloud::Bytes& bytes);
    void sendMessage(const cloud::Bytes& message);
    void sendTextMessage(const std::string& text);
    void sendFrame(std::string_view subject, std::uint8_t handle, std::string_view payload);
    // The same frame to every open connection that has authenticated.
    void sendFrameToAuthenticated(std::string_view subject, std::uint8_t handle,
                                  std::string_view payload);
    void sendPing(const std::string& payload);

    std::size_t openConnections() const;
    std::optional<UpgradeRequestRecord> lastUpgradeRequest() const;
    // The code and reason of the last close frame a client sent (code 0 when it carried none).
    std::optional<std::pair<std::uint16_t, std::string>> lastClientClose() const;
    // Accepts that failed (out of file descriptors, say); each is retried after a short pause.
    std::size_t acceptFailures() const { return listener_.failures(); }
    // For tests: the next `count` accepts fail as if no descriptor were left.
    void failNextAccepts(std::size_t count) { listener_.failNextAccepts(count); }
    // Connections that had not authenticated, ended to make room for a newer one.
    std::size_t displacedConnections() const { return listener_.displaced(); }
    // Connections cut because all together held more output than the budget.
    std::size_t connectionsLetGo() const { return budget_->connectionsLetGo(); }
    // What all connections hold for output now.
    std::size_t queuedOutput() const { return budget_->held(); }

private:
    void admit(boost::asio::ip::tcp::socket socket, AcceptLoop::SlotPtr slot);
    // Bytes of output given back: once enough have been, the freed memory is handed back to the
    // system a moment later (the allocator keeps it otherwise).
    void noteGivenBack(std::size_t bytes);
    std::vector<std::shared_ptr<WebSocketConnection>> liveConnections() const;

    Options options_;
    std::optional<TestCertificates> certificates_;
    boost::asio::io_context io_;
    boost::asio::ssl::context tls_;
    AcceptLoop listener_;
    FrameDispatch dispatch_;
    std::shared_ptr<OutputBudget> budget_;
    boost::asio::steady_timer trimTimer_;
    std::atomic<std::size_t> givenBack_{0};
    std::atomic<bool> trimPending_{false};
    std::thread thread_;
    std::uint16_t port_ = 0;

    mutable std::mutex mutex_;
    std::function<void(const std::string&)> pongObserver_;
    UpgradeAnswer faults_;
    std::string lostPingPayload_;
    std::set<unsigned> lostPingOrdinals_;
    std::optional<UpgradeRequestRecord> lastUpgrade_;
    std::optional<std::pair<std::uint16_t, std::string>> lastClientClose_;
    std::vector<std::weak_ptr<WebSocketConnection>> connections_;
    std::size_t active_ = 0;  // connections not yet ended
    std::condition_variable ended_;
};

}  // namespace vesk::terminator
