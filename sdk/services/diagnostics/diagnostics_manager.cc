/*
 * Listens to the event bus and keeps diagnostics state in one guarded State, which every operation
 * reads or changes inside state_.with. Site replies set how many beacon replies a round awaits.
 * Each beacon reply collects its beacons and counts down, and at zero the UUID-to-minors report
 * goes to the delegate through DeferredCalls, after the lock is released. App-use and socket dates
 * are paired: once both ends are set, the span is folded into the stored counters and written. The
 * counters are loaded and saved through the store functions, with the unanswered-request table
 * merged in once storesUnanswered is set.
 */
#include "sdk/services/diagnostics/diagnostics_manager.h"

#include <cmath>
#include <utility>

#include "platform/app/device.h"
#include "sdk/services/diagnostics/deferred_calls.h"
#include "sdk/services/diagnostics/notification_lines.h"
#include "sdk/services/diagnostics/stored_counters.h"
#include "sdk/services/helpers/info_collector.h"
#include "sdk/services/logging/log_event.h"
#include "sdk/services/logging/sdk_logger.h"
#include "sdk/services/models/text_form.h"

namespace vesk::services {
namespace {

// Whole seconds from `from` to `to`, truncated toward zero.
std::int64_t wholeSeconds(VeskDate from, VeskDate to) {
    // Truncation goes toward zero, so 2.9 s gives 2 and -2.9 s gives -2.
    const double seconds = std::trunc(to - from);
    // This is just under the int64 maximum (about 9.22e18). NaN, infinities and anything larger
    // give 0 instead of an out-of-range cast.
    constexpr double kLimit = 9.2e18;
    return std::isfinite(seconds) && std::fabs(seconds) < kLimit
               ? static_cast<std::int64_t>(seconds)
               : 0;
}

// The number of elements of a decoded REST reply; 0 for anything that is not a collection.
std::int32_t elementCount(const nlohmann::json& reply) {
    if (!reply.is_array() && !reply.is_object()) return 0;
    // Clamped so that a collection with more than INT32_MAX elements cannot wrap to a negative
    // count.
    return static_cast<std::int32_t>(std::min<std::size_t>(reply.size(), INT32_MAX));
}

// The battery level as the platform gives it (0 to 1), with monitoring switched on.
float currentBatteryLevel() {
    auto& device = platform::Device::shared();
    // Monitoring is switched on at every read, so the reading does not depend on an earlier call
    // having enabled it.
    device.setBatteryMonitoringEnabled(true);
    return static_cast<float>(device.batteryLevel());
}

}  // namespace

std::shared_ptr<VeskDiagnosticsManager> VeskDiagnosticsManager::create(platform::Runtime& runtime,
                                                                       VeskDiagnosticsPaths paths) {
    return std::make_shared<VeskDiagnosticsManager>(runtime, std::move(paths));
}

VeskDiagnosticsManager::VeskDiagnosticsManager(platform::Runtime& runtime,
                                               VeskDiagnosticsPaths paths)
    : VeskCommonDelegateProtocol(implementedCommonDelegateOps<VeskDiagnosticsManager>()),
      clock_(runtime.clock()),
      paths_(std::move(paths)) {
    // The file is read before the lock is taken. A nullopt result leaves no counters, and later
    // writes then return false.
    auto loaded = readFromFile();
    state_.with([&](State& s) { s.diagnostics = std::move(loaded); });
}

VeskDiagnosticsManager::~VeskDiagnosticsManager() = default;

// The clock gives seconds; request times are kept in milliseconds.
double VeskDiagnosticsManager::nowMs() const { return clock_.now() * 1000.0; }

// Wiring.

void VeskDiagnosticsManager::setDelegate(
    const std::shared_ptr<VeskDiagnosticsSendProtocol>& delegate) {
    state_.with([&](State& s) { s.delegate = delegate; });
}

std::shared_ptr<VeskDiagnosticsSendProtocol> VeskDiagnosticsManager::delegate() const {
    // The delegate is held weakly, so this returns null once the delegate has been destroyed.
    return state_.with([](const State& s) { return s.delegate.lock(); });
}

void VeskDiagnosticsManager::setVeskCommonDelegateManagerInstance(
    std::shared_ptr<VeskCommonDelegateManager> bus) {
    state_.with([&](State& s) { s.bus = std::move(bus); });
}

std::shared_ptr<VeskCommonDelegateManager>
VeskDiagnosticsManager::veskCommonDelegateManagerInstance() const {
    return state_.with([](const State& s) { return s.bus; });
}

// The store.

std::optional<nlohmann::json> VeskDiagnosticsManager::readFromFile() const {
    return readDiagnosticsStore(paths_);
}

std::optional<nlohmann::json> VeskDiagnosticsManager::storedForm(const State& state) {
    if (!state.diagnostics) return std::nullopt;
    // The merge works on a copy, so the loaded counters never hold the unanswered table
    // themselves.
    nlohmann::json counters = *state.diagnostics;
    if (state.storesUnanswered) {
        counters[stored_counters::kUnansweredRequests] = state.requests.storedForm();
    }
    return counters;
}

bool VeskDiagnosticsManager::writeLocked(const State& state) const {
    const auto counters = storedForm(state);
    // With no counters loaded nothing is written, and false is returned.
    return counters && writeDiagnosticsStore(paths_, *counters);
}

bool VeskDiagnosticsManager::writeToFile() {
    return state_.with([&](const State& s) { return writeLocked(s); });
}

void VeskDiagnosticsManager::printInformation() {
    // The read happens outside the lock, then replaces the counters wholesale. An unreadable store
    // drops the counters held in memory.
    auto loaded = readFromFile();
    state_.with([&](State& s) { s.diagnostics = std::move(loaded); });
}

std::optional<nlohmann::json> VeskDiagnosticsManager::getDiagnostics() const {
    return state_.with([](const State& s) { return storedForm(s); });
}

// App-use and connection statistics.

void VeskDiagnosticsManager::checkIfAppInForeground() {
    const std::int32_t appState = VSKInfoCollector::getAppState();
    const VeskDate now = clock_.now();
    state_.with([&](State& s) {
        // State 2 is background. It always stamps the end time and tries to close the use, which
        // needs a start date to do anything.
        if (appState == 2) {
            s.appBackgrounded = now;
            closeAppUseLocked(s);
            return;
        }
        // A use that is already open keeps its first start time and starting battery level,
        // however often this is called.
        if (s.appForegrounded) return;
        s.appForegrounded = now;
        s.startingBatteryLevel = currentBatteryLevel();
    });
}

void VeskDiagnosticsManager::closeAppUseLocked(State& s) {
    if (!s.appForegrounded || !s.appBackgrounded) return;
    // For example, foregrounded at 100.0 and backgrounded at 165.7 gives 65 seconds.
    const std::int64_t seconds = wholeSeconds(*s.appForegrounded, *s.appBackgrounded);
    const float endLevel = currentBatteryLevel();
    if (s.diagnostics) {
        stored_counters::closeAppUse(*s.diagnostics, seconds, s.startingBatteryLevel, endLevel);
    }
    // Both dates are cleared even when no counters are loaded. The use is then dropped, and the
    // next foreground check opens a new one.
    s.appForegrounded.reset();
    s.appBackgrounded.reset();
    writeLocked(s);
}

void VeskDiagnosticsManager::setTimeInForeground() {
    state_.with([&](State& s) { closeAppUseLocked(s); });
}

void VeskDiagnosticsManager::foldBatteryLocked(State& s) {
    // Neither the starting level is reset nor the counters are written here. Repeated calls
    // therefore measure from the same start each time.
    const float endLevel = currentBatteryLevel();
    if (s.diagnostics) {
        stored_counters::foldBatteryDrop(*s.diagnostics, s.startingBatteryLevel, endLevel);
    }
}

void VeskDiagnosticsManager::setBatteryLevelUsage() {
    state_.with([&](State& s) { foldBatteryLocked(s); });
}

void VeskDiagnosticsManager::calculateSocketUpTime() {
    state_.with([&](State& s) {
        // A connection that has not yet been closed is left pending until its disconnect date
        // arrives.
        if (!s.socketConnected || !s.socketDisconnected) return;
        if (s.diagnostics) {
            stored_counters::addConnectionUpTime(
                *s.diagnostics, wholeSeconds(*s.socketConnected, *s.socketDisconnected));
        }
        // The dates are cleared after the write, whether or not it succeeds, so each connection is
        // folded in only once.
        writeLocked(s);
        s.socketConnected.reset();
        s.socketDisconnected.reset();
    });
}

void VeskDiagnosticsManager::setSocketConnected(std::optional<VeskDate> date) {
    state_.with([&](State& s) { s.socketConnected = date; });
}

void VeskDiagnosticsManager::setSocketDisconnected(std::optional<VeskDate> date) {
    state_.with([&](State& s) { s.socketDisconnected = date; });
}

// Reads.

std::int32_t VeskDiagnosticsManager::numberOfSites() const {
    return state_.with([](const State& s) { return s.numberOfSites; });
}
VeskBeaconLists VeskDiagnosticsManager::beaconLists() const {
    return state_.with([](const State& s) { return s.beacons; });
}
VeskLinkValues VeskDiagnosticsManager::linkValues() const {
    return state_.with([](const State& s) { return s.link; });
}
std::string VeskDiagnosticsManager::orgID() const {
    return state_.with([](const State& s) { return s.orgID; });
}
std::optional<VeskDate> VeskDiagnosticsManager::appForegrounded() const {
    return state_.with([](const State& s) { return s.appForegrounded; });
}
std::optional<VeskDate> VeskDiagnosticsManager::appBackgrounded() const {
    return state_.with([](const State& s) { return s.appBackgrounded; });
}
float VeskDiagnosticsManager::startingBatteryLevel() const {
    return state_.with([](const State& s) { return s.startingBatteryLevel; });
}

// Listener operations of the diagnostics proper; the request accounting is in
// accounting/request_accounting.cc.

void VeskDiagnosticsManager::managerPingTestResultsAndTime(VeskCommonDelegateManager& /*manager*/,
                                                           double lossRatio, double seconds) {
    state_.with([&](State& s) {
        s.link.pingLossPercent = lossRatio;
        s.link.aveResponseTime = seconds;
    });
}

void VeskDiagnosticsManager::managerDidUpdateConnectionStats(
    VeskCommonDelegateManager& /*manager*/, const nlohmann::json& connectionStats) {
    // Taken before the stats line below is logged, so that line travels with the next hand-over.
    const auto logs = VeskSDKLogger::retrieveLogs();
    const auto stat = [&](const char* key) { return stored_counters::real(connectionStats, key); };
    VeskLogEvent::logStatsMessage(
        text_form::format("Pong Time = %f, ServerRspChallenge = %f, AuthStatus = %f", stat("Pong"),
                          stat("ServerRspChallenge"), stat("AuthStatus")),
        this);
    // This takes the lock only long enough to get a strong pointer, so didUpdateSDKLogs runs with
    // no lock held.
    const auto delegate = this->delegate();
    if (delegate && delegate->implements(VeskDiagnosticsSendOp::DidUpdateSDKLogs)) {
        delegate->didUpdateSDKLogs(logs);
    }
}

void VeskDiagnosticsManager::managerDidReceiveSiteInformation(
    VeskCommonDelegateManager& /*manager*/, const nlohmann::json& reply) {
    state_.with([&](State& s) {
        // A sites reply opens a new round of beacon lists: what earlier rounds collected has been
        // reported already.
        s.numberOfSites = elementCount(reply);
        s.beacons.clear();
    });
}

void VeskDiagnosticsManager::managerDidReceiveSiteSearchInformation(
    VeskCommonDelegateManager& /*manager*/, const nlohmann::json& reply) {
    // A null search reply leaves the current round alone. A null sites reply, by contrast, starts
    // a round expecting zero sites.
    if (reply.is_null()) return;
    state_.with([&](State& s) {
        s.numberOfSites = elementCount(reply);
        s.beacons.clear();
    });
}

void VeskDiagnosticsManager::managerDidReceiveBeaconInformation(
    VeskCommonDelegateManager& /*manager*/, const nlohmann::json& reply) {
    DeferredCalls calls;
    state_.with([&](State& s) {
        // Each beacon reply counts for one site. With 3 sites, the third reply brings the count to
        // 0 and triggers the report. Replies arriving at 0 are not collected.
        if (s.numberOfSites >= 1) {
            --s.numberOfSites;
            collectSiteBeacons(reply, s.beacons);
        }
        // This is also reached when the count was already 0. A beacon reply outside a round then
        // reports the current lists again without adding to them.
        if (s.numberOfSites != 0) return;
        auto delegate = s.delegate.lock();
        if (!delegate || !delegate->implements(VeskDiagnosticsSendOp::DidUpdateDiagnostics)) return;
        // The report is built under the lock as a value, and the delegate is captured as a strong
        // pointer, so both outlive the lock and stay valid until run.
        calls.add([delegate, report = minorsByUuid(s.beacons.beaconList)] {
            delegate->didUpdateDiagnostics(report);
        });
    });
    // This runs after with() has returned, so the delegate may call back into this manager or post
    // on the bus.
    calls.run();
}

void VeskDiagnosticsManager::managerDidReceiveNotificationInformation(
    VeskCommonDelegateManager& /*manager*/, const nlohmann::json& notification) {
    // The text is formatted before the lock is taken, keeping the locked section to a single
    // assignment.
    auto line = describeNotification(notification, clock_.now());
    state_.with([&](State& s) {
        // Any kind other than Proximity is stored as the last zone notification.
        auto& target = line.kind == VeskNotificationKind::Proximity
                           ? s.link.lastProximityNotification
                           : s.link.lastZoneNotification;
        target = std::move(line.text);
    });
}

void VeskDiagnosticsManager::managerDidUpdateUnansweredRequestPercentage(
    VeskCommonDelegateManager& /*manager*/, double percentage) {
    state_.with([&](State& s) { s.link.unansweredRequestsPercentage = percentage; });
}

void VeskDiagnosticsManager::managerDidUpdateConsecutiveUnansweredRequestPercentage(
    VeskCommonDelegateManager& /*manager*/, double percentage) {
    state_.with([&](State& s) { s.link.consecutiveUnansweredRequestsPercentage = percentage; });
}

void VeskDiagnosticsManager::managerDidSetVeskIDOrgIDOrgSecret(
    VeskCommonDelegateManager& /*manager*/, const std::string& /*veskID*/, const std::string& orgID,
    const std::string& /*orgSecret*/) {
    // The device id and the secret are neither kept nor logged.
    state_.with([&](State& s) { s.orgID = orgID; });
}

void VeskDiagnosticsManager::managerDidUpdateLocationRequestDate(
    VeskCommonDelegateManager& /*manager*/, VeskDate date) {
    state_.with([&](State& s) { s.link.lastLocationRequest = date; });
}

void VeskDiagnosticsManager::managerDidUpdateLocationResponseDate(
    VeskCommonDelegateManager& /*manager*/, VeskDate date) {
    state_.with([&](State& s) { s.link.lastLocationResponse = date; });
}

void VeskDiagnosticsManager::managerDidUpdateDeadReckoningCounter(
    VeskCommonDelegateManager& /*manager*/, std::int32_t counter) {
    state_.with([&](State& s) { s.link.deadReckoningCounter = counter; });
}

void VeskDiagnosticsManager::managerDidUpdateProtocol(VeskCommonDelegateManager& /*manager*/,
                                                      const std::string& protocol) {
    state_.with([&](State& s) { s.link.vskProtocol = protocol; });
}

}  // namespace vesk::services
