/*
 * Hands accepted sockets to the owner together with a slot, and keeps one shared table of live and
 * unconfirmed slots for choosing which slot to displace. accept() and onAccept() call each other
 * to keep one accept outstanding at a time. A failed accept instead goes through retry(), whose
 * timer calls accept() again. takeSlot() and the Slot methods change the shared Places under its
 * mutex. A displaced slot has its counts taken off at once, so its later destruction changes
 * nothing.
 */
#include "tools/terminator/accept_loop.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <cstdio>
#include <map>

namespace vesk::terminator {

namespace asio = boost::asio;

// The live slots of one loop: shared with the slots, which may outlive the loop.
struct AcceptLoop::Places {
    // Guards every field here and each slot's fields below; slots lock it from other threads.
    std::mutex mutex;
    std::size_t live = 0;
    std::size_t unconfirmed = 0;
    // Keeps growing across reportProgress calls, so a later arrival always has a larger number,
    // even at a step it has reached before.
    std::uint64_t arrivals = 0;  // numbers the arrivals at a step (accepts too), in order
    // The unconfirmed slots by step, each step's in the order they got there. A step's list stays
    // once made: the owners' steps are few.
    std::map<unsigned, std::list<Slot*>> waiting;

    // The slot goes to the back of its step's list, keeping its iterator so that leave() can erase
    // it directly.
    void arrive(Slot& slot, unsigned step) {
        auto& list = waiting[step];
        slot.entry_ = list.insert(list.end(), &slot);
        slot.step_ = step;
        slot.arrived_ = ++arrivals;
    }
    // Requires the slot to be in a list (unconfirmed_); its step's list exists because arrive()
    // created it.
    void leave(Slot& slot) { waiting[slot.step_].erase(slot.entry_); }

    // The unconfirmed slot to displace: the first to have got to the step where most wait, of
    // steps that hold as many the one whose first got there first. Some must be unconfirmed.
    Slot* toDisplace() {
        // Example: step 0 holds 3 slots arrived as 5, 9 and 12, and step 2 holds 3 arrived as 4, 7
        // and 8. Step 2 wins the tie because 4 < 5, so the slot numbered 4 is displaced.
        const std::list<Slot*>* chosen = nullptr;
        for (const auto& [step, list] : waiting) {
            if (list.empty()) continue;
            if (chosen == nullptr || list.size() > chosen->size() ||
                (list.size() == chosen->size() &&
                 list.front()->arrived_ < chosen->front()->arrived_)) {
                chosen = &list;
            }
        }
        // Only valid when some list is non-empty; takeSlot() checks unconfirmed > 0 first.
        return chosen->front();
    }
};

// Counts are taken off only if they are still held. A displaced slot has both flags false, so
// dropping it later leaves the totals alone.
AcceptLoop::Slot::~Slot() {
    std::lock_guard lock(places_->mutex);
    if (unconfirmed_) {
        places_->leave(*this);
        --places_->unconfirmed;
    }
    if (counted_) --places_->live;
}

void AcceptLoop::Slot::confirm() {
    std::lock_guard lock(places_->mutex);
    if (!unconfirmed_) return;
    places_->leave(*this);
    --places_->unconfirmed;
    unconfirmed_ = false;
    // Drops the owner's function so that a confirmed connection keeps nothing that could end it.
    displace_ = nullptr;
}

void AcceptLoop::Slot::reportProgress(unsigned step) {
    std::lock_guard lock(places_->mutex);
    if (!unconfirmed_) return;
    // Leaving and arriving again puts the slot last at `step` with a fresh number, even when
    // `step` is the one it was already at.
    places_->leave(*this);
    places_->arrive(*this, step);
}

void AcceptLoop::Slot::onDisplaced(std::function<void()> displace) {
    std::lock_guard lock(places_->mutex);
    if (unconfirmed_) displace_ = std::move(displace);
}

AcceptLoop::AcceptLoop(asio::io_context& io, std::string name, Settings settings)
    : io_(io),
      name_(std::move(name)),
      settings_(settings),
      pause_(settings.firstRetry),
      places_(std::make_shared<Places>()) {}

AcceptLoop::~AcceptLoop() { close(); }

platform::Result<std::uint16_t> AcceptLoop::listen(const std::string& address, std::uint16_t port,
                                                   Admit admit) {
    boost::system::error_code ec;
    const asio::ip::tcp::endpoint endpoint(asio::ip::make_address(address, ec), port);
    // Each step runs only while no error has been set, so the first failure is the one reported.
    if (!ec) {
        acceptor_.emplace(io_);
        acceptor_->open(endpoint.protocol(), ec);
    }
    if (!ec) acceptor_->set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_->bind(endpoint, ec);
    if (!ec) acceptor_->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        acceptor_.reset();
        return platform::makeError("cannot listen on " + address + ":" + std::to_string(port) +
                                   ": " + ec.message());
    }
    admit_ = std::move(admit);
    retryTimer_.emplace(io_);
    // Cleared so that a loop closed earlier can listen again.
    closed_ = false;
    // With port 0 the system picks the port, so it is read back from the bound socket.
    const std::uint16_t bound = acceptor_->local_endpoint().port();
    accept();
    return bound;
}

void AcceptLoop::close() {
    closed_ = true;
    boost::system::error_code ignored;
    if (acceptor_) acceptor_->close(ignored);
    if (retryTimer_) retryTimer_->cancel();
}

void AcceptLoop::accept() {
    // An injected failure takes the path of a real one: nothing is taken from the queue.
    for (std::size_t n = injectedFailures_.load(); n > 0;) {
        if (injectedFailures_.compare_exchange_weak(n, n - 1)) {
            asio::post(
                io_, [this] { onAccept(asio::error::no_descriptors, asio::ip::tcp::socket(io_)); });
            return;
        }
    }
    // The new socket gets a strand of its own, so each connection's handlers run one at a time.
    acceptor_->async_accept(asio::make_strand(io_),
                            [this](boost::system::error_code ec, asio::ip::tcp::socket socket) {
                                onAccept(ec, std::move(socket));
                            });
}

void AcceptLoop::onAccept(const boost::system::error_code& ec, asio::ip::tcp::socket socket) {
    // close() cancels the outstanding accept, which then completes with operation_aborted;
    // `closed_` also covers a completion that was already queued.
    if (closed_ || ec == asio::error::operation_aborted) return;  // the listener was closed
    if (ec) {
        retry(ec);
        return;
    }
    // A success ends a run of failures, so the next failure starts again from the shortest pause.
    pause_ = settings_.firstRetry;
    if (auto slot = takeSlot()) {
        admit_(std::move(socket), std::move(slot));
    } else {
        ++turnedAway_;
        boost::system::error_code ignored;
        socket.close(ignored);
    }
    if (!closed_) accept();
}

AcceptLoop::SlotPtr AcceptLoop::takeSlot() {
    std::function<void()> displace;
    SlotPtr slot;
    {
        std::lock_guard lock(places_->mutex);
        auto& places = *places_;
        const std::size_t maxUnconfirmed = std::max<std::size_t>(settings_.maxUnconfirmed, 1);
        // Example with 128 and 32: a 33rd unconfirmed arrival displaces one unconfirmed slot,
        // leaving 31 before the new one is added. If all 128 live slots are confirmed, nothing is
        // displaced and no slot is made.
        if ((places.live >= settings_.maxConnections || places.unconfirmed >= maxUnconfirmed) &&
            places.unconfirmed > 0) {
            Slot* const displaced = places.toDisplace();
            places.leave(*displaced);
            --places.unconfirmed;
            displaced->unconfirmed_ = false;
            // Both flags are cleared so that the displaced slot's destructor takes nothing off
            // again.
            displaced->counted_ = false;
            --places.live;
            displace = std::move(displaced->displace_);
            ++displaced_;
        }
        if (places.live < settings_.maxConnections) {
            slot.reset(new Slot(places_));
            places.arrive(*slot, 0);
            ++places.unconfirmed;
            ++places.live;
        }
    }
    // Called after the lock is released; if the function drops the last copy of a slot, its
    // destructor locks the same mutex, which is not recursive.
    if (displace) displace();
    return slot;
}

void AcceptLoop::retry(const boost::system::error_code& error) {
    ++failures_;
    // pause_ equals firstRetry only when no failure has come since the last success, so a run of
    // failures prints a single line.
    if (pause_ == settings_.firstRetry) {  // the first failure of a run
        std::fprintf(stderr, "vesk-terminator: %s: accept failed (%s); retrying\n", name_.c_str(),
                     error.message().c_str());
    }
    retryTimer_->expires_after(pause_);
    // Example with 50 ms and 1000 ms: the pauses are 50, 100, 200, 400, 800, then 1000 for every
    // later failure.
    pause_ = std::min(pause_ * 2, settings_.longestRetry);
    retryTimer_->async_wait([this](boost::system::error_code ec) {
        if (!ec && !closed_) accept();
    });
}

}  // namespace vesk::terminator
