// VeskDiagnosticsSendProtocol: what the diagnostics manager reports to its delegate.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/base/implemented_ops.h"

namespace vesk::services {

// The delegate's operations, in declaration order.
enum class VeskDiagnosticsSendOp : std::uint8_t {
    DidUpdateMetrics,
    DidUpdateLogs,
    DidUpdateDiagnostics,
    DidUpdateSDKLogs,
    DidUpdateLatency,
    DidUpdateUnansweredRequests,
    DidUpdateErrorWithActualXActualYCalculatedXCalculatedYMapIdWithPleInterceptCalculatedMotion,
};

// The diagnostics manager's delegate (the central manager). The first six operations are the ones
// a delegate is expected to provide, the last is optional; the diagnostics manager asks
// implements() before every call, whichever it is, and skips an operation the delegate did not
// declare. A delegate class lists the operations it overrides in its base constructor. Calls come
// on the thread of the bus post that caused them, never under the diagnostics manager's lock.
class VeskDiagnosticsSendProtocol {
public:
    using Op = VeskDiagnosticsSendOp;

    virtual ~VeskDiagnosticsSendProtocol() = default;

    bool implements(Op op) const noexcept { return implemented_.has(op); }

    // The link-statistics record ("Type" "Network_Stats"), after each recorded answer.
    virtual void didUpdateMetrics(const nlohmann::json& /*linkStatistics*/) {}
    // Never called by the diagnostics manager.
    virtual void didUpdateLogs(const nlohmann::json& /*logs*/) {}
    // Beacon UUID -> array of minors, once the beacon lists of all sites have arrived.
    virtual void didUpdateDiagnostics(const nlohmann::json& /*uuidToMinors*/) {}
    // The SDK log store's entries (nullopt when there are none), at each connection-statistics
    // event.
    virtual void didUpdateSDKLogs(const std::optional<nlohmann::json>& /*logs*/) {}
    // The device latency of the answer just recorded, in milliseconds.
    virtual void didUpdateLatency(double /*milliseconds*/) {}
    // The requests still unanswered: handle -> send time in milliseconds since 1970.
    virtual void didUpdateUnansweredRequests(const std::map<std::int32_t, double>& /*requests*/) {}
    // One data-collection accuracy sample: the error in metres between the actual (expected)
    // position and the one the cloud calculated.
    virtual void
    didUpdateErrorWithActualXActualYCalculatedXCalculatedYMapIdWithPleInterceptCalculatedMotion(
        double /*error*/, double /*actualX*/, double /*actualY*/, double /*calculatedX*/,
        double /*calculatedY*/, const std::optional<std::string>& /*mapId*/, std::int32_t /*ple*/,
        std::int32_t /*intercept*/, bool /*calculatedMotion*/) {}

protected:
    explicit VeskDiagnosticsSendProtocol(platform::ImplementedOps<Op> implemented)
        : implemented_(implemented) {}

private:
    platform::ImplementedOps<Op> implemented_;
};

}  // namespace vesk::services
