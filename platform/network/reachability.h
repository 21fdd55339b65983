// Network reachability: whether the internet, or one host, can be reached now, and change reports.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/runtime/runtime.h"

namespace vesk::platform {

// How a target can be reached; the values are the ones the SDK reports and compares.
enum class NetworkStatus : int { NotReachable = 0, ReachableViaWiFi = 1, ReachableViaWWAN = 2 };

// What a monitor watches: the internet as a whole (any route out) when `host` is empty, else one
// host by name.
struct ReachabilityTarget {
    std::string host;
};

// A monitor of one target. The status can be read at any time from any thread; a started notifier
// runs its callback on the given queue after each change of status, until it is stopped or the
// monitor is destroyed.
class Reachability {
public:
    virtual ~Reachability() = default;

    virtual NetworkStatus currentReachabilityStatus() const = 0;
    // False when a notifier runs already or cannot be started.
    virtual bool startNotifier(QueuePtr queue, std::function<void()> onChange) = 0;
    virtual void stopNotifier() = 0;
};

using ReachabilityPtr = std::shared_ptr<Reachability>;
using ReachabilityFactory = std::function<ReachabilityPtr(const ReachabilityTarget&, Runtime&)>;

// The platform's monitors unless another factory was set: the internet by the host's network
// interfaces (InterfaceReachability), a named host by a short TCP connect to it
// (ProbeHostReachability, hostProbingReachabilityFactory). Tests and the simulator set
// SimulatedNetwork's.
ReachabilityFactory reachabilityFactory();
void setReachabilityFactory(ReachabilityFactory factory);

// The host's own view: reachable (reported as Wi-Fi) while an interface other than loopback is up
// with an IPv4 or IPv6 address. A host name is not resolved (a lookup could block); a monitor made
// for one reports the same as the internet's. The notifier compares the status every `pollInterval`
// seconds on the runtime's timers.
class InterfaceReachability final : public Reachability,
                                    public std::enable_shared_from_this<InterfaceReachability> {
public:
    static constexpr double kPollInterval = 2.0;

    static std::shared_ptr<InterfaceReachability> create(Runtime& runtime,
                                                         double pollInterval = kPollInterval);
    ~InterfaceReachability() override;

    NetworkStatus currentReachabilityStatus() const override;
    bool startNotifier(QueuePtr queue, std::function<void()> onChange) override;
    void stopNotifier() override;

    // The status read from the interfaces now.
    static NetworkStatus readInterfaces();

private:
    InterfaceReachability(Runtime& runtime, double pollInterval);

    Runtime& runtime_;
    const double pollInterval_;
    struct Notifier;
    std::shared_ptr<Notifier> notifier_;  // guarded by mutex_
    mutable std::mutex mutex_;
};

}  // namespace vesk::platform
