/*
 * Turns what the central manager and the SDK's event bus report into entries of a RunRecord and
 * printed event lines, through one DemoContext per class whose record pointer is used unchecked
 * and so must stay valid while callbacks arrive. DemoDelegate's location callbacks all go through
 * fixNow, so the coordinates, point, radius and source reported at one instant fill a single Fix.
 * Engine estimates are parsed from JSON by positionOf and handed to RunRecord::noteEngineEstimate.
 * Status, error and link callbacks are filtered for repeats before being printed, and
 * DemoBusListener pairs each request's handle with its answer to time round trips.
 */
#include "tools/demo/demo_delegate.h"

#include <cstdio>

#include "sdk/services/models/map.h"
#include "sdk/services/models/point.h"

namespace vesk::demo {

namespace {

// A number of a JSON object, if it holds one under `key`.
std::optional<double> numberAt(const nlohmann::json& object, const char* key) {
    // Only objects are searched, so an array or null estimate yields no number.
    if (!object.is_object()) return std::nullopt;
    const auto it = object.find(key);
    // Integer and floating JSON numbers both pass; a numeric string such as "3" does not.
    if (it == object.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

// The position of an engine estimate and its map: its "Snapped" pose, else its "Raw" pose, else
// its own "X" and "Y" (a map named by any of them).
struct EnginePosition {
    double x = 0.0, y = 0.0;
    std::string mapId;
};
std::optional<EnginePosition> positionOf(const nlohmann::json& estimate) {
    if (!estimate.is_object()) return std::nullopt;
    std::optional<EnginePosition> out;
    // The empty name stands for the estimate itself, tried last. Coordinates come from the first
    // pose holding both X and Y; the map id comes from the first pose at or after that one with a
    // string MapId. Example: Snapped has X and Y but no MapId, Raw has MapId "A": the result is
    // Snapped's position on map "A".
    for (const char* name : {"Snapped", "Raw", ""}) {
        const nlohmann::json* pose = &estimate;
        if (*name != '\0') {
            const auto it = estimate.find(name);
            // An absent or non-object pose is skipped, not treated as a failure.
            if (it == estimate.end() || !it->is_object()) continue;
            pose = &*it;
        }
        const auto x = numberAt(*pose, "X"), y = numberAt(*pose, "Y");
        if (!out && x && y) out = EnginePosition{*x, *y, {}};
        const auto map = pose->find("MapId");
        if (out && out->mapId.empty() && map != pose->end() && map->is_string())
            out->mapId = map->get<std::string>();
    }
    // Empty when no pose holds both numbers, whatever map ids were present.
    return out;
}

}  // namespace

DemoDelegate::DemoDelegate(DemoContext context)
    : VSKCentralManagerDelegate(central::implementedCentralManagerDelegateOps<DemoDelegate>()),
      c_(std::move(context)) {}

// The clock is read once so the Fix's time and the truth looked up for it agree.
Fix& DemoDelegate::fixNow() {
    const double t = c_.now();
    return c_.record->fixAt(t, c_.truth(t));
}

void DemoDelegate::managerReceivedLogMessageForCode(central::VSKCentralManager&,
                                                    const std::string& message, std::int32_t code) {
    // Request notices (code 7) come every second; the link's states are what matter here.
    if (code == central::kLogCodeConnecting) ++attempts_;
    // Request notices are never printed, and any message equal to the last printed one is dropped
    // whatever its code.
    if (code == central::kLogCodeRequestSent || message == lastStatus_) return;
    // Site-data notices repeat with every refresh: each is shown once.
    if (code == central::kLogCodeSiteData && !siteNotices_.insert(message).second) return;
    lastStatus_ = message;
    c_.event("status: " + message);
}

void DemoDelegate::managerDidErrorOccurWithTypeAndDetails(central::VSKCentralManager&,
                                                          std::int32_t type,
                                                          const std::string& details) {
    std::pair<std::int32_t, std::string> error{type, details};
    // Only a repeat of the immediately preceding (type, details) pair is suppressed; a different
    // error in between lets it print again.
    if (lastError_ == error) return;
    lastError_ = error;
    c_.event("error " + std::to_string(type) + ": " + details);
}

void DemoDelegate::veskManagerDidConnect(central::VSKCentralManager&, bool connected) {
    // Until the link has come up once every report passes, so repeated "down" reports before the
    // first connection each count a disconnect; afterwards only changes are counted.
    if (connected == connected_ && everConnected_) return;
    connected_ = connected;
    if (connected) {
        everConnected_ = true;
        ++c_.record->connects;
    } else {
        ++c_.record->disconnects;
    }
    c_.event(connected ? "link up" : "link down");
}

void DemoDelegate::veskManagerAlert(central::VSKCentralManager&, const std::string& alert) {
    // Alerts that begin "Log" relay the cloud link's debug lines; the link's states show already.
    if (alert.rfind("Log", 0) == 0) return;
    c_.event("alert: " + alert);
}

void DemoDelegate::veskManagerDidUpdateLocationInMapsWithSourceAt(
    central::VSKCentralManager&, services::Coordinate2D location,
    const std::vector<services::VSKMap>*, std::int32_t source, services::VeskDate) {
    // Unknown source codes are dropped without creating a Fix.
    const auto s = sourceOfCode(source);
    if (!s) return;
    Fix& f = fixNow();
    f.source = *s;
    f.latitude = location.latitude;
    f.longitude = location.longitude;
}

void DemoDelegate::veskManagerDidUpdateRelativeLocationInMapsAt(
    central::VSKCentralManager&, const services::VSKPoint& point,
    const std::vector<services::VSKMap>& maps, services::VeskDate) {
    Fix& f = fixNow();
    f.hasPoint = true;
    f.x = point.x();
    f.y = point.y();
    // Empty when no maps are given or the first map has no id.
    f.mapId = maps.empty() ? std::string() : maps.front().mapId().value_or("");
    // The point's own type until the source arrives: 0 cloud, 1 dead reckoning, 2 last known.
    if (point.type() == 1) f.source = FixSource::DeadReckoning;
    if (point.type() == 2) f.source = FixSource::LastKnown;
}

void DemoDelegate::veskManagerDidLocateWithProbabilityAndRadiusAt(central::VSKCentralManager&,
                                                                  double, double radius,
                                                                  const std::string&) {
    // Probability and date are ignored; only the radius joins the current fix.
    fixNow().radius = radius;
}

void DemoDelegate::veskManagerDidUpdateDRRelativeLocationInMapsAt(
    central::VSKCentralManager&, const nlohmann::json& estimate,
    const std::vector<services::VSKMap>& maps, std::optional<services::VeskDate>) {
    auto p = positionOf(estimate);
    if (!p) return;
    // The engine names its map in its poses; the manager's current map when it does not.
    if (p->mapId.empty() && !maps.empty()) p->mapId = maps.front().mapId().value_or("");
    // One clock read serves both the estimate's time and the truth it is judged against.
    const double t = c_.now();
    c_.record->noteEngineEstimate(EngineEstimate{t, p->x, p->y, p->mapId}, c_.truth(t));
}

DemoMapDataSource::DemoMapDataSource(DemoContext context)
    : VSKCentralManagerMapDataSource({Op::DownloadMapWithInfo}), c_(std::move(context)) {}

void DemoMapDataSource::veskCentralManagerDownloadMapWithInfo(central::VSKCentralManager&,
                                                              const std::string& info) {
    // A prefix test: only the message ending a download is printed.
    if (info.rfind("Begin", 0) == 0) return;  // the start of each download: its end tells
    c_.event("floor plan: " + info);
}

DemoBusListener::DemoBusListener(DemoContext context)
    : VeskCommonDelegateProtocol(services::implementedCommonDelegateOps<DemoBusListener>()),
      c_(std::move(context)) {}

void DemoBusListener::managerDidUpdateConnectionStats(services::VeskCommonDelegateManager&,
                                                      const nlohmann::json& stats) {
    if (!stats.is_object()) return;
    const auto status = stats.find("Status");
    if (status == stats.end() || !status->is_string()) return;
    const auto text = status->get<std::string>();
    // Only these three statuses are kept, a later one replacing an earlier; no other status clears
    // it.
    if (text == "SERVER_OCRA_AUTH_FAILED" || text == "CLIENT_OCRA_AUTH_FAILED" ||
        text == "SERVER_AUTH_RESPONSE_NOT_RECEIVED") {
        refusal_ = text;
    }
}

void DemoBusListener::
    managerDidSendLocationRequestAtTimeAndSequenceNumberAndRequestSeqNumAndWebsocketCounter(
        services::VeskCommonDelegateManager&, const services::VeskLocationRequestPayload&,
        services::VeskDate, std::int32_t handle, std::int64_t, std::int64_t) {
    ++c_.record->requestsSent;
    // Keyed by handle: a reused handle overwrites the earlier send time.
    c_.record->sentAt[handle] = c_.now();
}

void DemoBusListener::managerDidReceiveLocationResponseAndHandle(
    services::VeskCommonDelegateManager&, const platform::ReceivedJson&, std::int32_t handle) {
    ++c_.record->requestsAnswered;
    // An answer with an unknown handle still counts as answered but adds no round trip; erasing
    // means a second answer to the same handle adds none either.
    const auto it = c_.record->sentAt.find(handle);
    if (it != c_.record->sentAt.end()) {
        // Stored in seconds; the summary scales to milliseconds.
        c_.record->roundTrips.push_back(c_.now() - it->second);
        c_.record->sentAt.erase(it);
    }
}

void DemoBusListener::managerDidUpdateTimedOutRequestsCount(services::VeskCommonDelegateManager&,
                                                            std::int64_t count) {
    // Kept as a maximum, so the count never goes down even if the bus reports a lower one.
    c_.record->requestsTimedOut = std::max(c_.record->requestsTimedOut, count);
}

}  // namespace vesk::demo
