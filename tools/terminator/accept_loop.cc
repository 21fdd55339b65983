#include "tools/terminator/accept_loop.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <cstdio>

namespace vesk::terminator {

namespace asio = boost::asio;

// The live slots of one loop: shared with the slots, which may outlive the loop.
struct AcceptLoop::Places {
    std::mutex mutex;
    std::size_t live = 0;
    std::list<Slot*> unconfirmed;  // oldest first

    // The unconfirmed slot to displace: the least advanced, the oldest among equals. At most
    // `maxConnections` are looked at, once per accept that finds the places taken.
    std::list<Slot*>::iterator leastAdvanced() {
        auto chosen = unconfirmed.begin();
        for (auto it = unconfirmed.begin(); it != unconfirmed.end() && (*chosen)->step_ > 0; ++it) {
            if ((*it)->step_ < (*chosen)->step_) chosen = it;
        }
        return chosen;
    }
};

AcceptLoop::Slot::~Slot() {
    std::lock_guard lock(places_->mutex);
    if (unconfirmed_) places_->unconfirmed.erase(entry_);
    if (counted_) --places_->live;
}

void AcceptLoop::Slot::confirm() {
    std::lock_guard lock(places_->mutex);
    if (!unconfirmed_) return;
    places_->unconfirmed.erase(entry_);
    unconfirmed_ = false;
    displace_ = nullptr;
}

void AcceptLoop::Slot::reportProgress(unsigned step) {
    std::lock_guard lock(places_->mutex);
    step_ = step;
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
    closed_ = false;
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
    acceptor_->async_accept(asio::make_strand(io_),
                            [this](boost::system::error_code ec, asio::ip::tcp::socket socket) {
                                onAccept(ec, std::move(socket));
                            });
}

void AcceptLoop::onAccept(const boost::system::error_code& ec, asio::ip::tcp::socket socket) {
    if (closed_ || ec == asio::error::operation_aborted) return;  // the listener was closed
    if (ec) {
        retry(ec);
        return;
    }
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
        if ((places.live >= settings_.maxConnections ||
             places.unconfirmed.size() >= maxUnconfirmed) &&
            !places.unconfirmed.empty()) {
            const auto chosen = places.leastAdvanced();
            Slot* displaced = *chosen;
            places.unconfirmed.erase(chosen);
            displaced->unconfirmed_ = false;
            displaced->counted_ = false;
            --places.live;
            displace = std::move(displaced->displace_);
            ++displaced_;
        }
        if (places.live < settings_.maxConnections) {
            slot.reset(new Slot(places_));
            places.unconfirmed.push_back(slot.get());
            slot->entry_ = std::prev(places.unconfirmed.end());
            ++places.live;
        }
    }
    if (displace) displace();
    return slot;
}

void AcceptLoop::retry(const boost::system::error_code& error) {
    ++failures_;
    if (pause_ == settings_.firstRetry) {  // the first failure of a run
        std::fprintf(stderr, "vesk-terminator: %s: accept failed (%s); retrying\n", name_.c_str(),
                     error.message().c_str());
    }
    retryTimer_->expires_after(pause_);
    pause_ = std::min(pause_ * 2, settings_.longestRetry);
    retryTimer_->async_wait([this](boost::system::error_code ec) {
        if (!ec && !closed_) accept();
    });
}

}  // namespace vesk::terminator
