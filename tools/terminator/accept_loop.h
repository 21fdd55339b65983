// AcceptLoop: the one accept loop of every listener of the stand-in cloud.
#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/base/result.h"

namespace vesk::terminator {

// Listens on one address and hands every accepted connection, on a strand of its own, to the
// owner. An accept that fails (no file descriptor left, a connection reset before it was taken)
// never ends the listening: it is tried again after a pause that doubles while the failures go on.
//
// Each connection holds a slot while it lives. A slot is unconfirmed until the owner confirms it
// (the WebSocket confirms a connection once it has authenticated). At most `maxConnections` live at
// once, and of them at most `maxUnconfirmed` unconfirmed: a connection accepted when either is
// reached displaces an unconfirmed one (ended through the function its owner gave), so that idle
// connections can neither keep a new client out nor take the places of confirmed ones; when every
// live connection is confirmed, the new one is closed at once.
//
// Owners number the steps of their handshakes from 0 (accepted) and report each step as it is
// taken (Slot::reportProgress); the loop keeps the unconfirmed connections of each step in the
// order they got there. The one displaced is the one that has waited longest at the step where most
// unconfirmed connections wait (of steps that hold as many, the one whose longest waiter has waited
// longest). A flood parks its connections at one step, wherever it stops (bare TCP, TLS done, or
// further), while a client that is moving passes each step once: however long its round trips, it
// waits among many only at the step where a flood stops, and there nothing tells it apart. So
// newcomers displace the flood's own connections, not a client part way through its handshake.
// Orders that look at one connection alone fail against some flood: by how far it has got, every
// client below the step where a flood stops is displaced first; by the time of its last step, a
// client is kept only while the newcomers have not yet filled the places since (a fraction of a
// second at a few dozen newcomers a second). Unconfirmed connections give way at whatever step,
// so that idle links cannot shut every newcomer out until their deadlines.
// Runs on the I/O context's thread; listen() and close() are called there or before it runs.
class AcceptLoop {
public:
    struct Settings {
        // Connections served at once; each holds buffers of its own.
        std::size_t maxConnections = 128;
        // Of those, the unconfirmed ones (at least 1); the rest are kept for confirmed connections.
        std::size_t maxUnconfirmed = 32;
        // The pause before the first retry of a failed accept, doubled for each further failure in
        // a row up to the longest.
        std::chrono::milliseconds firstRetry{50};
        std::chrono::milliseconds longestRetry{1000};
    };

private:
    struct Places;

public:
    // A connection's place among the live ones, held while it lives: it counts against the limits
    // until the last copy is dropped. Thread-safe.
    class Slot {
    public:
        ~Slot();
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;

        // The connection has proven itself: it no longer counts as unconfirmed and is never
        // displaced.
        void confirm();
        // The unconfirmed connection has taken a step of its owner's handshake (0 when accepted):
        // it goes last among those waiting at that step, as the one that has waited there least,
        // also when it reports the step it was at. May go down again (an HTTP connection that
        // waits for its next request). Nothing once confirmed or displaced.
        void reportProgress(unsigned step);
        // How the loop ends this connection when a newer one displaces it: called at most once, on
        // the loop's thread, so it must only hand the work on to the connection's strand.
        void onDisplaced(std::function<void()> displace);

    private:
        friend class AcceptLoop;
        explicit Slot(std::shared_ptr<Places> places) : places_(std::move(places)) {}

        const std::shared_ptr<Places> places_;
        // In the list of its step, while `unconfirmed_`; guarded by places_->mutex as all below.
        std::list<Slot*>::iterator entry_;
        bool unconfirmed_ = true;
        bool counted_ = true;  // false once displaced
        unsigned step_ = 0;
        std::uint64_t arrived_ = 0;  // the number of its arrival at its step, among all arrivals
        std::function<void()> displace_;
    };
    using SlotPtr = std::shared_ptr<Slot>;
    using Admit = std::function<void(boost::asio::ip::tcp::socket, SlotPtr)>;

    // `name` tells the listener apart in messages.
    AcceptLoop(boost::asio::io_context& io, std::string name, Settings settings);
    ~AcceptLoop();
    AcceptLoop(const AcceptLoop&) = delete;
    AcceptLoop& operator=(const AcceptLoop&) = delete;

    // Binds, listens and starts accepting; the port (given, or picked when 0).
    platform::Result<std::uint16_t> listen(const std::string& address, std::uint16_t port,
                                           Admit admit);
    // Stops accepting; a retry that waits is cancelled.
    void close();

    // Accepts that failed so far.
    std::size_t failures() const { return failures_.load(); }
    // Connections closed at once because `maxConnections` were live and all confirmed.
    std::size_t turnedAway() const { return turnedAway_.load(); }
    // Unconfirmed connections ended to make room for a newer one.
    std::size_t displaced() const { return displaced_.load(); }
    // For tests: the next `count` accepts fail as if the process had no descriptor left, while the
    // connections that wait stay queued on the listening socket.
    void failNextAccepts(std::size_t count) { injectedFailures_ += count; }

private:
    void accept();
    // A slot for a new connection, or nothing when every live one is confirmed and no place is
    // left. The unconfirmed connection displaced to make room (the longest waiting at the most
    // crowded step) is ended.
    SlotPtr takeSlot();
    void onAccept(const boost::system::error_code& ec, boost::asio::ip::tcp::socket socket);
    void retry(const boost::system::error_code& error);

    boost::asio::io_context& io_;
    const std::string name_;
    const Settings settings_;
    std::optional<boost::asio::ip::tcp::acceptor> acceptor_;
    std::optional<boost::asio::steady_timer> retryTimer_;
    Admit admit_;
    bool closed_ = false;
    std::chrono::milliseconds pause_;
    const std::shared_ptr<Places> places_;
    std::atomic<std::size_t> failures_{0};
    std::atomic<std::size_t> turnedAway_{0};
    std::atomic<std::size_t> displaced_{0};
    std::atomic<std::size_t> injectedFailures_{0};
};

}  // namespace vesk::terminator
