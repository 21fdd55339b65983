// The request accounting of VeskDiagnosticsManager: requests sent and answered, time-outs,
// latencies, link statistics and data-collection accuracy.

#include <cmath>
#include <limits>
#include <vector>

#include "sdk/services/diagnostics/deferred_calls.h"
#include "sdk/services/diagnostics/diagnostics_manager.h"
#include "sdk/services/diagnostics/stored_counters.h"
#include "sdk/services/event_bus.h"
#include "sdk/services/logging/log_event.h"
#include "sdk/services/models/map.h"
#include "sdk/services/models/text_form.h"

namespace vesk::services {
namespace {

using Op = VeskDiagnosticsSendOp;

// This returns a reference, so a missing key or a non-object resolves to one static null value.
// That lets calls nest as member(member(r, a), b) without checks.
const nlohmann::json& member(const nlohmann::json& object, const char* key) {
    static const nlohmann::json kNone;
    if (!object.is_object()) return kNone;
    const auto it = object.find(key);
    return it == object.end() ? kNone : *it;
}

// Anything but a JSON number reads as 0, including the null that member returns.
double realValue(const nlohmann::json& value) {
    return value.is_number() ? value.get<double>() : 0.0;
}

// An integer value of a response, truncated toward zero and held within 32 bits.
std::int32_t intValue(const nlohmann::json& value) {
    // Booleans count as 1 or 0, and other non-numbers count as 0.
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (!value.is_number()) return 0;
    // Truncation goes toward zero: 3.9 gives 3 and -2.7 gives -2.
    const double number = std::trunc(value.get<double>());
    if (std::isnan(number)) return 0;
    constexpr double kMin = std::numeric_limits<std::int32_t>::min();
    constexpr double kMax = std::numeric_limits<std::int32_t>::max();
    // The clamp keeps the cast inside the 32-bit range: 1e12 gives 2147483647 and -1e12 gives
    // -2147483648. Infinities clamp the same way.
    return static_cast<std::int32_t>(std::fmin(std::fmax(number, kMin), kMax));
}

// A number counts as true when it is not 0; strings and null count as false.
bool boolValue(const nlohmann::json& value) {
    if (value.is_boolean()) return value.get<bool>();
    return value.is_number() && value.get<double>() != 0.0;
}

VeskCalculatedPosition calculatedPosition(const nlohmann::json& response) {
    VeskCalculatedPosition position;
    position.x = realValue(member(response, "XFloat"));
    position.y = realValue(member(response, "YFloat"));
    const auto& mapName = member(response, "MapName");
    // A non-string MapName leaves mapId unset.
    if (mapName.is_string()) position.mapId = mapName.get<std::string>();
    position.motion = boolValue(member(response, "Motion"));
    position.ple = intValue(member(response, "Ple"));
    position.intercept = intValue(member(response, "Intercept"));
    return position;
}

void reportSample(const std::shared_ptr<VeskDiagnosticsSendProtocol>& delegate,
                  const VeskAccuracySample& sample, DeferredCalls& calls) {
    // Nothing is queued for a sample not marked for report, for a missing delegate, or for a
    // delegate without the error callback.
    if (!sample.report || !delegate ||
        !delegate->implements(
            Op::DidUpdateErrorWithActualXActualYCalculatedXCalculatedYMapIdWithPleInterceptCalculatedMotion)) {
        return;
    }
    // The lambda holds its own copies of the delegate pointer and the sample. That lets it run
    // after the state lock is released and after the caller's sample is gone.
    calls.add([delegate, sample] {
        const auto& c = sample.calculated;
        delegate
            ->didUpdateErrorWithActualXActualYCalculatedXCalculatedYMapIdWithPleInterceptCalculatedMotion(
                sample.error, sample.actualX, sample.actualY, c.x, c.y, c.mapId, c.ple, c.intercept,
                c.motion);
    });
}

}  // namespace

// Runs under the state lock. The tables mark the requests that are at least kRequestTimeoutMs old,
// and only the log lines are deferred to calls, to be written after the lock is let go.
void VeskDiagnosticsManager::timeOutLocked(State& s, DeferredCalls& calls) {
    std::vector<VeskTimedOutRequest> timedOut;
    s.requests.timeOut(nowMs(), kRequestTimeoutMs, timedOut);
    for (const auto& request : timedOut) {
        calls.add([this, request] {
            VeskLogEvent::logDebugMessage(
                text_form::format("Timing out request with seq#: %lu ws#: %lu as time delta %f > "
                                  "than %d",
                                  static_cast<unsigned long>(request.seqNum),
                                  static_cast<unsigned long>(request.websocketNum), request.ageMs,
                                  static_cast<int>(kRequestTimeoutMs)),
                this);
        });
    }
}

// Every entry point here uses the same order: state changes happen under state_.with, and the
// delegate, bus and log calls run afterwards from calls.run.
void VeskDiagnosticsManager::timeoutRequest() {
    DeferredCalls calls;
    state_.with([&](State& s) { timeOutLocked(s, calls); });
    calls.run();
}

void VeskDiagnosticsManager::recordAnswerLocked(State& s, double latencyMs, double cloudLatencyMs,
                                                std::int64_t seqNum, std::int64_t websocketNum,
                                                DeferredCalls& calls) {
    // The count is raised before addAnsweredLatency, so that call receives a count that includes
    // this answer.
    ++s.answeredInThisSession;
    if (s.diagnostics) {
        stored_counters::addAnsweredLatency(*s.diagnostics, latencyMs, s.answeredInThisSession);
    }
    const double networkLatency = std::fabs(cloudLatencyMs - latencyMs);
    const auto delegate = s.delegate.lock();
    if (delegate && delegate->implements(Op::DidUpdateMetrics)) {
        // The capture initializer builds the record now, under the lock, from the link values as
        // they stand before the reset below.
        calls.add([delegate, record = linkStatisticsRecord(
                                 s.link, latencyMs, cloudLatencyMs,
                                 static_cast<std::int64_t>(s.requests.unansweredCount()))] {
            delegate->didUpdateMetrics(record);
        });
        // These three link values are zeroed only when a record was queued, so each record holds
        // what was heard since the previous one. Without a metrics delegate they are left as they
        // were.
        s.link.pingLossPercent = 0.0;
        s.link.aveResponseTime = 0.0;
        s.link.unansweredRequestsPercentage = 0.0;
    }
    if (s.bus) {
        // The bus gets the absolute gap between cloud and device latency: 120 ms and 80 ms give 40
        // ms.
        calls.add([bus = s.bus, networkLatency, latencyMs, cloudLatencyMs, seqNum, websocketNum] {
            bus->setNetworkLatency(networkLatency);
            bus->setDeviceLatencyAndBackendRTTAndSeqNumAndWebsocketNum(latencyMs, cloudLatencyMs,
                                                                       seqNum, websocketNum);
        });
    }
    if (delegate && delegate->implements(Op::DidUpdateLatency)) {
        calls.add([delegate, latencyMs] { delegate->didUpdateLatency(latencyMs); });
    }
}

// Records an answer whose latencies the caller already knows; the request tables are left alone.
void VeskDiagnosticsManager::setAverageLatencyAndCloudLatencyAndSeqNumAndWebsocketNum(
    double latencyMs, double cloudLatencyMs, std::int64_t seqNum, std::int64_t websocketNum) {
    DeferredCalls calls;
    state_.with([&](State& s) {
        recordAnswerLocked(s, latencyMs, cloudLatencyMs, seqNum, websocketNum, calls);
    });
    calls.run();
}

void VeskDiagnosticsManager::
    managerDidSendLocationRequestAtTimeAndSequenceNumberAndRequestSeqNumAndWebsocketCounter(
        VeskCommonDelegateManager& /*manager*/, const VeskLocationRequestPayload& /*request*/,
        VeskDate sentAt, std::int32_t handle, std::int64_t requestSeqNum,
        std::int64_t websocketCounter) {
    DeferredCalls calls;
    state_.with([&](State& s) {
        // sentAt is in seconds, while the tables hold milliseconds.
        s.requests.enter(handle, {sentAt * 1000.0, requestSeqNum, websocketCounter});
        s.storesUnanswered = true;
        // Each send also times out any requests that have grown too old.
        timeOutLocked(s, calls);
        if (s.dataCollection.isOn()) {
            const bool stopAndGo = s.dataCollection.isStopAndGo();
            // Only stop-and-go uses the static point. Continuous entries store (0, 0) and are
            // measured later against the walk.
            s.dataCollection.requestSent(handle, stopAndGo ? s.staticX : 0.0,
                                         stopAndGo ? s.staticY : 0.0);
        }
    });
    calls.run();
}

void VeskDiagnosticsManager::managerDidReceiveLocationResponseAndHandle(
    VeskCommonDelegateManager& /*manager*/, const platform::ReceivedJson& received,
    std::int32_t handle) {
    const nlohmann::json& response = received.document();
    // A response that is not a map object changes nothing and reaches no delegate.
    if (!VSKMap::isMapObject(response)) return;
    // The response is parsed and the receive time taken before the lock is held.
    const VeskCalculatedPosition position = calculatedPosition(response);
    const double cloudLatency =
        realValue(member(member(response, "InfoFromTerminator"), "Latency_ms"));
    const double receivedMs = nowMs();

    DeferredCalls calls;
    state_.with([&](State& s) {
        s.link.lastKnownLocationX = position.x;
        s.link.lastKnownLocationY = position.y;
        s.link.lastKnownMapID = position.mapId;

        // take removes the handle before the snapshot below, so the reported table no longer lists
        // this request. A request that has already timed out is still found and can still get a
        // latency.
        const auto request = s.requests.take(handle);
        const auto delegate = s.delegate.lock();
        if (delegate && delegate->implements(Op::DidUpdateUnansweredRequests)) {
            // The table is captured as the shared snapshot, which later changes to the tables copy
            // rather than alter.
            calls.add([delegate, table = s.requests.unansweredRequests()] {
                delegate->didUpdateUnansweredRequests(*table);
            });
        }
        // Only an answer to a request entered here has a latency.
        if (request && request->sentMs != 0.0 && request->seqNum != 0 &&
            request->websocketNum != 0) {
            const double latency = receivedMs - request->sentMs;
            if (latency != -1.0) {
                recordAnswerLocked(s, latency, cloudLatency, request->seqNum, request->websocketNum,
                                   calls);
            }
        }
        if (s.bus) {
            calls.add([bus = s.bus,
                       unanswered = static_cast<std::int64_t>(s.requests.unansweredCount()),
                       timedOut = s.requests.timedOutCount()] {
                bus->setUnansweredRequestCount(unanswered);
                bus->setTimedOutRequestCount(timedOut);
            });
        }
        // This return leaves only the lambda; the calls queued above still run.
        if (!s.dataCollection.isOn()) return;
        if (s.dataCollection.isStopAndGo()) {
            // The result is nullopt when the request was sent before this collection began, and
            // then nothing is reported.
            if (const auto sample = s.dataCollection.stopAndGoAnswer(handle, position)) {
                reportSample(delegate, *sample, calls);
            }
        } else {
            s.dataCollection.continuousAnswer(handle, position);
        }
    });
    calls.run();
}

void VeskDiagnosticsManager::managerDidUpdateStaticX(VeskCommonDelegateManager& /*manager*/,
                                                     double x) {
    state_.with([&](State& s) { s.staticX = x; });
}

void VeskDiagnosticsManager::managerDidUpdateStaticY(VeskCommonDelegateManager& /*manager*/,
                                                     double y) {
    state_.with([&](State& s) { s.staticY = y; });
}

void VeskDiagnosticsManager::managerIsDataCollectionOnInMode(VeskCommonDelegateManager& /*manager*/,
                                                             bool on, bool stopAndGo) {
    state_.with([&](State& s) { s.dataCollection.switchTo(on, stopAndGo); });
}

void VeskDiagnosticsManager::managerDidUpdateVelocityAndStartXStartYAndDestXDestY(
    VeskCommonDelegateManager& /*manager*/, double velocity, double startX, double startY,
    double destX, double destY) {
    DeferredCalls calls;
    state_.with([&](State& s) {
        // The walk is stored for lastWalk before it is evaluated.
        s.walk = {velocity, startX, startY, destX, destY};
        const auto delegate = s.delegate.lock();
        // Every answered entry is measured again on each walk update. reportSample skips samples
        // not marked for report and copes with a null delegate.
        for (const auto& sample :
             s.dataCollection.evaluateWalk(velocity, startX, startY, destX, destY)) {
            reportSample(delegate, sample, calls);
        }
    });
    calls.run();
}

// Reads.

std::map<std::int32_t, double> VeskDiagnosticsManager::unansweredRequests() const {
    // The reads copy the value out under the lock, so the caller never holds a reference into the
    // state.
    return state_.with([](const State& s) { return *s.requests.unansweredRequests(); });
}
std::int64_t VeskDiagnosticsManager::timedOutRequestCount() const {
    return state_.with([](const State& s) { return s.requests.timedOutCount(); });
}
std::int64_t VeskDiagnosticsManager::totalNumberOfAnsweredRequestsInThisSession() const {
    return state_.with([](const State& s) { return s.answeredInThisSession; });
}
bool VeskDiagnosticsManager::isDataCollectionOn() const {
    return state_.with([](const State& s) { return s.dataCollection.isOn(); });
}
bool VeskDiagnosticsManager::isStopAndGoDataCollectionMode() const {
    return state_.with([](const State& s) { return s.dataCollection.isStopAndGo(); });
}
double VeskDiagnosticsManager::staticX() const {
    return state_.with([](const State& s) { return s.staticX; });
}
double VeskDiagnosticsManager::staticY() const {
    return state_.with([](const State& s) { return s.staticY; });
}
std::vector<double> VeskDiagnosticsManager::errorArray() const {
    return state_.with([](const State& s) { return s.dataCollection.errors(); });
}
VeskDiagnosticsManager::Walk VeskDiagnosticsManager::lastWalk() const {
    return state_.with([](const State& s) { return s.walk; });
}

}  // namespace vesk::services
