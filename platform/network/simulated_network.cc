/*
 * Implements a settable network: statuses live in SimulatedNetwork under its mutex, and monitors
 * made by factory() read them through status(). Each setter updates its value and then calls
 * changed(), which collects live monitors under the network's lock and calls check() on each once
 * that lock is released. check compares its target's status with the one it last saw and posts the
 * callback on a change. The network holds monitors weakly while each monitor holds the network
 * strongly, so monitors keep the network alive but not the reverse.
 */
#include "platform/network/simulated_network.h"

#include <algorithm>

namespace vesk::platform {

class SimulatedNetwork::Monitor final : public Reachability {
public:
    Monitor(std::shared_ptr<SimulatedNetwork> network, ReachabilityTarget target)
        : network_(std::move(network)), target_(std::move(target)) {}

    NetworkStatus currentReachabilityStatus() const override { return network_->status(target_); }

    bool startNotifier(QueuePtr queue, std::function<void()> onChange) override {
        std::lock_guard lock(mutex_);
        // Refuses a null queue or a second start; the status at start becomes `last_`, so only
        // later changes are posted.
        if (queue_ || !queue) return false;
        queue_ = std::move(queue);
        // The callback is held by shared_ptr so that posted tasks can hold it weakly; after
        // stopNotifier resets it, tasks not yet run do nothing.
        onChange_ = std::make_shared<std::function<void()>>(std::move(onChange));
        last_ = network_->status(target_);
        return true;
    }
    void stopNotifier() override {
        std::lock_guard lock(mutex_);
        queue_.reset();
        onChange_.reset();
    }
    bool notifying() const {
        std::lock_guard lock(mutex_);
        return queue_ != nullptr;
    }

    // Posts the change callback when this monitor's status is not the one it last reported.
    void check() {
        // The monitor's lock is held while status() takes the network's lock; the network's lock
        // is never held while a monitor's lock is taken, so the two are always taken in the same
        // order.
        std::lock_guard lock(mutex_);
        if (!queue_) return;
        const NetworkStatus now = network_->status(target_);
        if (now == last_) return;
        last_ = now;
        std::weak_ptr<std::function<void()>> callback = onChange_;
        queue_->post([callback] {
            if (auto f = callback.lock(); f && *f) (*f)();
        });
    }

private:
    const std::shared_ptr<SimulatedNetwork> network_;
    const ReachabilityTarget target_;
    mutable std::mutex mutex_;
    QueuePtr queue_;
    std::shared_ptr<std::function<void()>> onChange_;
    NetworkStatus last_ = NetworkStatus::NotReachable;
};

std::shared_ptr<SimulatedNetwork> SimulatedNetwork::create(NetworkStatus internet) {
    auto network = std::shared_ptr<SimulatedNetwork>(new SimulatedNetwork());
    network->internet_ = internet;
    return network;
}

NetworkStatus SimulatedNetwork::status(const ReachabilityTarget& target) const {
    std::lock_guard lock(mutex_);
    // A host with its own entry returns it; an empty host, or one never set, follows the internet.
    // After setHostStatus("a", NotReachable), target "a" reads NotReachable while "b" reads
    // internet_.
    if (!target.host.empty()) {
        const auto it = hosts_.find(target.host);
        if (it != hosts_.end()) return it->second;
    }
    return internet_;
}

void SimulatedNetwork::setStatus(NetworkStatus internet) {
    {
        std::lock_guard lock(mutex_);
        internet_ = internet;
    }
    // Called after the lock is released because check re-enters status(), which takes the same
    // non-recursive mutex.
    changed();
}

void SimulatedNetwork::setHostStatus(const std::string& host, NetworkStatus status) {
    {
        std::lock_guard lock(mutex_);
        hosts_[host] = status;
    }
    changed();
}

void SimulatedNetwork::changed() {
    std::vector<std::shared_ptr<Monitor>> live;
    {
        std::lock_guard lock(mutex_);
        // Expired entries are pruned here, so monitors_ keeps only monitors still alive at the
        // last change plus those made since.
        std::erase_if(monitors_, [](const auto& weak) { return weak.expired(); });
        for (const auto& weak : monitors_) {
            if (auto monitor = weak.lock()) live.push_back(std::move(monitor));
        }
    }
    // A monitor whose notifier was stopped meanwhile has no queue and returns from check without
    // posting.
    for (const auto& monitor : live) monitor->check();
}

ReachabilityFactory SimulatedNetwork::factory() {
    // The factory holds the network weakly and returns null once it is gone. Each monitor is
    // registered so that changed() can reach it, and made_ counts every monitor ever made,
    // including destroyed ones.
    std::weak_ptr<SimulatedNetwork> weak = weak_from_this();
    return [weak](const ReachabilityTarget& target, Runtime&) -> ReachabilityPtr {
        auto network = weak.lock();
        if (!network) return nullptr;
        auto monitor = std::make_shared<Monitor>(network, target);
        std::lock_guard lock(network->mutex_);
        network->monitors_.push_back(monitor);
        ++network->made_;
        return monitor;
    };
}

std::size_t SimulatedNetwork::monitorsMade() const {
    std::lock_guard lock(mutex_);
    return made_;
}

std::size_t SimulatedNetwork::runningNotifiers() const {
    // Strong references are copied under the network's lock and each monitor is asked after it is
    // released, keeping the same lock order as check.
    std::vector<std::shared_ptr<Monitor>> live;
    {
        std::lock_guard lock(mutex_);
        for (const auto& weak : monitors_) {
            if (auto monitor = weak.lock()) live.push_back(std::move(monitor));
        }
    }
    return static_cast<std::size_t>(
        std::count_if(live.begin(), live.end(), [](const auto& m) { return m->notifying(); }));
}

}  // namespace vesk::platform
