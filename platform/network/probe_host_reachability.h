// ProbeHostReachability: whether one host can be reached, by a short TCP connect with a time-out.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/network/reachability.h"

namespace vesk::platform {

// What the probe connects to and how often. A probe that has not connected within `timeout`
// seconds (the name lookup included) counts as a failure.
struct ProbeHostSettings {
    std::string host;
    std::uint16_t port = 443;
    double period = 10.0;
    double timeout = 3.0;
};

// Probes its host on a thread of its own: the first probe at once, then one every `period`
// seconds. A host that accepted the last connection is reported as reachable (via Wi-Fi: a
// connection does not tell the interface), any other outcome as not reachable. Until the first
// probe has ended, a read of the status waits for it (at most the time-out). A started notifier
// is told on its queue after each change of status. The connection is closed at once; nothing is
// sent on it.
class ProbeHostReachability final : public Reachability {
public:
    static std::shared_ptr<ProbeHostReachability> create(ProbeHostSettings settings);
    ~ProbeHostReachability() override;

    NetworkStatus currentReachabilityStatus() const override;
    bool startNotifier(QueuePtr queue, std::function<void()> onChange) override;
    void stopNotifier() override;

    const ProbeHostSettings& settings() const { return settings_; }
    // Probes that have ended so far.
    std::uint64_t probesDone() const;

private:
    explicit ProbeHostReachability(ProbeHostSettings settings);

    const ProbeHostSettings settings_;
    struct Worker;
    std::unique_ptr<Worker> worker_;
};

// The real platform's monitors: the internet by the host's interfaces (InterfaceReachability), a
// named host by a probe of that host with `probe`'s port, period and time-out (`probe.host` is
// not used).
ReachabilityFactory hostProbingReachabilityFactory(ProbeHostSettings probe = {});

}  // namespace vesk::platform
