// Telemetry: the metric settings, metrics and report queue of one process.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "utils/flag/flag_set.h"
#include "utils/metric/clock.h"
#include "utils/metric/counter.h"
#include "utils/metric/gauge.h"
#include "utils/metric/rate.h"
#include "utils/statsock/registry.h"

namespace vesk::utils::metric {

// Reporting settings, filled from the metric.* flags.
struct Config {
    std::string Type = "riemann";
    std::string Service;  // prefix of every event's service name
    std::string Hostname;
    int64_t Port = 5555;
    std::string ClientHostname;
    int64_t ReportingFrequency = 1;  // seconds
    bool RuntimeMetrics = true;
    std::string HeartbeatService;
};

// A rate and an elapsed-time gauge kept per function name.
struct funcTracker {
    std::shared_ptr<Rate> rate;
    std::shared_ptr<Gauge> elapsed;
};

// The telemetry of one process: its settings, its metrics and the queue of metrics changed
// since they were last reported. Metrics live as long as their Telemetry.
class Telemetry {
public:
    Telemetry(statsock::Registry& registry, const Clock& clock = steadyClock());
    Telemetry(const Telemetry&) = delete;
    Telemetry& operator=(const Telemetry&) = delete;

    Config CONFIG;
    // Reporting switch (flag metric.enabled), read by every update on every thread.
    std::atomic<bool> ENABLED{false};

    // Defines the metric.* flags with their defaults (the monitoring host of the environment
    // and the client host name) on the flag set.
    void defineFlags(flag::FlagSet& flags, const std::string& environment,
                     const std::string& domain, const std::string& clientHostname);

    // A metric with value 0, published on the management socket under its name.
    std::shared_ptr<Counter> NewCounter(const std::string& name);
    std::shared_ptr<Gauge> NewGauge(const std::string& name);
    std::shared_ptr<Rate> NewRate(const std::string& name);

    // Queues a changed metric for reporting when reporting is enabled; each metric once.
    void sendToRiemann(const riemannMetric* metric);
    size_t queuedCount() const;
    bool isQueued(const riemannMetric* metric) const;

    const Clock& clock() const { return clock_; }
    std::map<std::string, funcTracker>& funcTrackMap() { return funcTrackMap_; }
    // Stop signal for a reporter; never raised by this library.
    std::atomic<bool>& closed() { return closed_; }

private:
    statsock::Registry& registry_;
    const Clock& clock_;
    mutable std::mutex riemannLock_;
    std::unordered_set<const riemannMetric*> riemannQueue_;
    std::map<std::string, funcTracker> funcTrackMap_;
    std::atomic<bool> closed_{false};
    std::mutex ownedLock_;
    std::vector<std::shared_ptr<riemannMetric>> owned_;
};

}  // namespace vesk::utils::metric
