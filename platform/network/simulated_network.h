// SimulatedNetwork: a network whose reachability tests and the simulator set.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/network/reachability.h"

namespace vesk::platform {

// The internet's status and, where set, one host's; every monitor made by factory() reads them,
// and each started notifier is told (on its queue) when its target's status changes. A host
// without a status of its own follows the internet. Thread-safe.
class SimulatedNetwork : public std::enable_shared_from_this<SimulatedNetwork> {
public:
    static std::shared_ptr<SimulatedNetwork> create(
        NetworkStatus internet = NetworkStatus::ReachableViaWiFi);

    void setStatus(NetworkStatus internet);
    void setHostStatus(const std::string& host, NetworkStatus status);
    NetworkStatus status(const ReachabilityTarget& target) const;

    // Monitors of this network (the runtime is not used).
    ReachabilityFactory factory();
    // Monitors made so far, and those of them with a running notifier.
    std::size_t monitorsMade() const;
    std::size_t runningNotifiers() const;

private:
    SimulatedNetwork() = default;
    class Monitor;
    void changed();

    mutable std::mutex mutex_;
    NetworkStatus internet_ = NetworkStatus::ReachableViaWiFi;
    std::map<std::string, NetworkStatus> hosts_;
    std::vector<std::weak_ptr<Monitor>> monitors_;
    std::size_t made_ = 0;
};

}  // namespace vesk::platform
