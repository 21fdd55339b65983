/*
 * Keeps one process's telemetry. defineFlags binds the metric.* flags to CONFIG and ENABLED. The
 * New* factories create metrics that owned_ holds for the telemetry's whole life, and counters and
 * gauges are also published on the management registry. Every metric update calls sendToRiemann,
 * which adds the metric to a set under riemannLock_, and only while reporting is enabled.
 * queuedCount and isQueued inspect that set.
 */
#include "utils/metric/telemetry.h"

#include <array>
#include <cstdio>

#include "utils/flag/text_format.h"

namespace vesk::utils::metric {
namespace {

// A bool flag over an atomic variable, read as boolValue reads (a bad text stores false).
class atomicBoolValue : public flag::Value, public flag::BoolFlag {
public:
    // The flag writes straight through to the referenced atomic, which must outlive the flag set.
    explicit atomicBoolValue(std::atomic<bool>& variable) : variable_(variable) {}
    flag::Error Set(const std::string& text) override {
        const auto parsed = flag::parseBool(text);
        variable_.store(parsed.ok && parsed.value);
        if (!parsed.ok) return std::string("parse error");
        return std::nullopt;
    }
    std::string String() const override { return variable_.load() ? "true" : "false"; }
    bool IsBoolFlag() const override { return true; }

private:
    std::atomic<bool>& variable_;
};

}  // namespace

Telemetry::Telemetry(statsock::Registry& registry, const Clock& clock)
    : registry_(registry), clock_(clock) {}

void Telemetry::defineFlags(flag::FlagSet& flags, const std::string& environment,
                            const std::string& domain, const std::string& clientHostname) {
    std::array<char, 64> prefix{};
    // A zero-padded three-digit index gives "monitor-000-", so environment "e1" and domain "d1"
    // make the default host "monitor-000-e1.d1".
    std::snprintf(prefix.data(), prefix.size(), "monitor-%03d-", 0);
    flags.StringVar(&CONFIG.Type, "metric.type", "riemann",
                    "Default Metric Service [Default: riemann]");
    flags.StringVar(&CONFIG.Hostname, "metric.hostname",
                    std::string(prefix.data()) + environment + "." + domain,
                    "Default hostname to which to send the metrics");
    flags.IntVar(&CONFIG.Port, "metric.port", 5555, "Pick the port number [Default: 5555]");
    flags.StringVar(&CONFIG.ClientHostname, "metric.clienthostname", clientHostname,
                    "Hostname of client as reported in the metrics");
    flags.IntVar(&CONFIG.ReportingFrequency, "metric.frequency", 1,
                 "How frequently does metric report in seconds");
    flags.BoolVar(&CONFIG.RuntimeMetrics, "metric.runtime", true, "Report Runtime metrics");
    flags.StringVar(&CONFIG.HeartbeatService, "metric.heartbeatservice", "",
                    "Additional Heartbeat service for group of services -- like location_wifi, "
                    "location_ble, etc");
    // Reset before the flag is bound, so reporting stays off until metric.enabled is parsed as
    // true.
    ENABLED.store(false);
    flags.Var(std::make_shared<atomicBoolValue>(ENABLED), "metric.enabled",
              "Boolean to check if metric is enabled");
}

std::shared_ptr<Counter> Telemetry::NewCounter(const std::string& name) {
    // Kept in owned_, so the metric lives as long as the telemetry even after the caller drops its
    // pointer.
    auto counter = std::make_shared<Counter>(name, *this);
    {
        const std::lock_guard<std::mutex> lock(ownedLock_);
        owned_.push_back(counter);
    }
    // The published function holds only a weak pointer: it never keeps the counter alive, and it
    // answers JSON null once the counter is gone.
    registry_.Publish(name, [weak = std::weak_ptr<Counter>(counter)] {
        const auto c = weak.lock();
        return c ? nlohmann::json(c->Value()) : nlohmann::json();
    });
    return counter;
}

std::shared_ptr<Gauge> Telemetry::NewGauge(const std::string& name) {
    auto gauge = std::make_shared<Gauge>(name, *this);
    {
        const std::lock_guard<std::mutex> lock(ownedLock_);
        owned_.push_back(gauge);
    }
    // The same weak capture as NewCounter, giving the gauge's level or null.
    registry_.Publish(name, [weak = std::weak_ptr<Gauge>(gauge)] {
        const auto g = weak.lock();
        return g ? nlohmann::json(g->Value()) : nlohmann::json();
    });
    return gauge;
}

// Rates are owned but not published on the management socket.
std::shared_ptr<Rate> Telemetry::NewRate(const std::string& name) {
    auto rate = std::make_shared<Rate>(name, *this);
    const std::lock_guard<std::mutex> lock(ownedLock_);
    owned_.push_back(rate);
    return rate;
}

void Telemetry::sendToRiemann(const riemannMetric* metric) {
    // Checked before the lock, so an update costs one relaxed load while reporting is off; changes
    // made while off are never queued afterwards.
    if (!ENABLED.load(std::memory_order_relaxed)) return;
    const std::lock_guard<std::mutex> lock(riemannLock_);
    // A set, so a metric changed many times between reports is queued once; the raw pointers stay
    // valid while owned_ holds the metrics.
    riemannQueue_.insert(metric);
}

size_t Telemetry::queuedCount() const {
    const std::lock_guard<std::mutex> lock(riemannLock_);
    return riemannQueue_.size();
}

bool Telemetry::isQueued(const riemannMetric* metric) const {
    const std::lock_guard<std::mutex> lock(riemannLock_);
    return riemannQueue_.count(metric) != 0;
}

}  // namespace vesk::utils::metric
