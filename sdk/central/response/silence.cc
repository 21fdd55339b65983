// What the app is told while location responses stop: the request tick's tests, the manager's own
// dead-reckoning decision, the last known position and the withdrawn map.
#include <cstdio>
#include <string>

#include "sdk/central/core/central_manager.h"
#include "sdk/central/request/request_tick.h"
#include "sdk/central/response/response_processing.h"
#include "sdk/cloud/session/vesk_web_socket_manager.h"
#include "sdk/services/alerts/alert_mechanism.h"
#include "sdk/services/logging/log_event.h"

namespace vesk::central {

using D = VSKCentralManagerDelegate;
using Op = VSKCentralManagerDelegateOp;
using nlohmann::json;
using services::VeskLogEvent;

namespace {

// Calls `member` on `delegate` when it is set and implements `op`.
template <class... P, class... A>
void tell(CentralManager& m, const std::shared_ptr<D>& delegate, Op op,
          void (D::*member)(VSKCentralManager&, P...), A&&... args) {
    // Skips the call when no delegate is set or it does not implement `op`; the arguments are
    // forwarded unchanged.
    if (delegate && delegate->implements(op)) {
        ((*delegate).*member)(m, std::forward<A>(args)...);
    }
}

// Null, numbers, texts and an empty list or dictionary all count as no beams; only a non-empty
// list or dictionary counts.
bool hasBeams(const json& beams) {
    return (beams.is_array() || beams.is_object()) && !beams.empty();
}

// The OS location's coordinate.
services::Coordinate2D osLocation(CentralManager& m) { return m.getCurrentOSLocation(); }

// Appears only in the reason texts; the tests below compare C with the literal 2.
constexpr std::int32_t kSilenceThreshold = 2;

}  // namespace

// ---- A tick that sends nothing ----

void ResponseProcessing::checkIfErrorWhileSendingLocationRequest(services::VeskDate date) {
    auto& f = m_.fields();
    // With the link down nothing else is tested this tick: the reconnect attempt is all that
    // happens.
    if (!isLinkReady(m_)) {
        m_.uploads().sendAppLogs(json{{"isConnectionReady?", "NO"}});
        m_.background().shouldAttemptToReconnect();
        return;
    }
    if (hasBeams(f.beaconInformation.get())) {
        // Connected and beacons heard, yet nothing went: the link itself is tested.
        f.noBeaconsHeard = 0;
        m_.uploads().sendAppLogs(json{{"WebsocketIsNotDown", ""}});
        // An empty token means no ping went out, so there is no health response to wait for.
        if (const auto token = m_.healthCheck().sendPing()) {
            m_.background().waitForSometimeForHealthResponse(*token);
        }
        return;
    }
    // Runs before the dead-reckoning test so that the raised beaconless count and C = 1 are what
    // shouldDeadReckoningStart reads.
    checkForIssueHanding(date);
    if (!shouldDeadReckoningStart()) {
        m_.uploads().sendAppLogs(json{{"BeaconsHeard?", "NO"}, {"ThresholdReached?", "NO"}});
        return;
    }
    f.isBeaconsNotHeardCauseForNoLocationResponse = true;
    if (f.numBeaconNotHeardCounter >= 3) {
        // The exchange lets one alert through until didSendAlertBeacons is reset; clearing
        // didSendAlertClearBeacons allows a later clear alert.
        if (!f.didSendAlertBeacons.exchange(true)) {
            f.didSendAlertClearBeacons = false;
            if (f.shouldSendAlerts) {
                services::VeskAlertMechanism::sendSlackAlertWithVeskIDAndAlertType(
                    "No QBLEs/Beams/Third party beacons are heard", f.uniqueID.get(), "Alert");
            }
        }
        // The message goes only when the app state is not 2, and only once until
        // shouldSendBeaconsNotHeard is set again.
        if (Session::getAppState() != 2 && f.shouldSendBeaconsNotHeard.exchange(false)) {
            m_.tellApp(Op::DidUpdateAppMessageDateUpdated,
                       &D::veskManagerDidUpdateAppMessageDateUpdated,
                       "Beacons are not heard. Unable to locate you.", m_.defaultDateText());
        }
    }
    m_.uploads().sendAppLogs(json{{"BeaconsHeard?", "NO"}, {"ThresholdReached?", "YES"}});
    // The reason reads "Beacons are not heard for 2".
    checkIfDeadReckoningCanStart("Beacons are not heard for " + std::to_string(kSilenceThreshold));
}

void ResponseProcessing::checkForIssueHanding(services::VeskDate date) {
    auto& f = m_.fields();
    if (hasBeams(f.beaconInformation.get())) return;
    // The tick has counted itself in noBeaconsHeard already: it is counted once.
    const std::int64_t beaconless = ++f.numBeaconNotHeardCounter;
    // C is set to 1 rather than 0, because shouldDeadReckoningStart returns false on 0; with C =
    // 1, c > 2 fails and only a beaconless count of 3 or more can start dead reckoning.
    f.numMessageSentWithNoResponseCounter = 1;
    // The OS location goes with a null map list, followed by the no-beacons error.
    if (f.shouldSendLocationResponseAlways && f.shouldSwitchToOSLocation) {
        const std::vector<services::VSKMap>* none = nullptr;
        m_.tellApp(Op::DidUpdateLocationInMapsWithSourceAt,
                   &D::veskManagerDidUpdateLocationInMapsWithSourceAt, osLocation(m_), none,
                   kSourceOSLocation, date);
        m_.tellApp(Op::DidErrorOccurWithTypeAndDetails, &D::managerDidErrorOccurWithTypeAndDetails,
                   kErrorNoBeacons, "No beacons detected");
    }
    // From the eighth beaconless tick the map is withdrawn, once per manager; didGetMap is kept.
    if (beaconless >= 8 && !f.isDeadReckoning) (void)reportNullMapOnce(date, false);
}

// ---- After a send ----

void ResponseProcessing::checkIfCorrectiveActionNeedsToBeTaken(
    services::VeskDate date, const std::shared_ptr<VSKCentralManagerDelegate>& /*delegate*/) {
    auto& f = m_.fields();
    const std::int64_t c = f.numMessageSentWithNoResponseCounter;
    // At C = 8, 16, 24 and so on a health ping goes out and the dead-reckoning test is skipped for
    // that tick; C = 0 never pings.
    if (c > 0 && c % 8 == 0) {
        VeskLogEvent::logDebugMessage(
            "Calling health check as unanswered requests = " + std::to_string(c), m_.logCaller());
        if (const auto token = m_.healthCheck().sendPing()) {
            m_.background().waitForSometimeForHealthResponse(*token);
        }
        return;
    }
    // For C = 3 to 7 this holds unless the manager's app state is 1.
    if (shouldDeadReckoningStart()) {
        checkIfDeadReckoningCanStart("Number of location requests unanswered has exceeded " +
                                     std::to_string(kSilenceThreshold));
        return;
    }
    // Exactly at C = 2 the last known position is sent once; later counts reach the dead-reckoning
    // branch instead.
    if (c == 2) {
        m_.uploads().logVerboseMessage("Sending the last known location");
        if (!f.isDeadReckoning && !f.didJustReconnect && f.isLastKnownLocationResponseNeeded) {
            reportLastKnownLocation(date);
        }
    }
}

void ResponseProcessing::checkIfShouldReportBackLocationAlways(
    const std::string& dateText, const std::shared_ptr<VSKCentralManagerDelegate>& delegate) {
    auto& f = m_.fields();
    // Nothing is reported unless the delegate implements the error callback.
    if (!delegate || !delegate->implements(Op::DidErrorOccurWithTypeAndDetails)) return;
    const std::int64_t c = f.numMessageSentWithNoResponseCounter;
    if (!f.shouldSwitchToOSLocation || f.isDeadReckoning) return;
    if (f.shouldSendLocationResponseAlways) {
        // In always mode the error waits until C reaches 9, then repeats on each tick.
        if (c >= 9) {
            delegate->managerDidErrorOccurWithTypeAndDetails(
                m_, kErrorNoResponse,
                m_.defaultDateText() + ": No response from Vesk. Will be switching to OS Location");
        }
    } else {
        // Otherwise each tick reports; at C = 3 the text reads "<dateText>: No response from Vesk
        // for 3 seconds".
        delegate->managerDidErrorOccurWithTypeAndDetails(
            m_, kErrorNoResponse,
            dateText + ": No response from Vesk for " + std::to_string(c) + " seconds");
    }
}

void ResponseProcessing::checkIfFlipToOSLocation(
    services::VeskDate date, const std::shared_ptr<VSKCentralManagerDelegate>& delegate) {
    auto& f = m_.fields();
    // From C = 8 on, the OS location is sent on every tick, with no maps.
    if (f.numMessageSentWithNoResponseCounter >= 8 && f.shouldSendLocationResponseAlways &&
        f.shouldSwitchToOSLocation && !f.isDeadReckoning) {
        const std::vector<services::VSKMap>* none = nullptr;
        tell(m_, delegate, Op::DidUpdateLocationInMapsWithSourceAt,
             &D::veskManagerDidUpdateLocationInMapsWithSourceAt, osLocation(m_), none,
             kSourceOSLocation, date);
    }
}

void ResponseProcessing::checkForNullMapReporting(
    const std::shared_ptr<VSKCentralManagerDelegate>& delegate, services::VeskDate date) {
    auto& f = m_.fields();
    // From C = 8 on, the error repeats on every tick, but the map is withdrawn only once;
    // didGetMap is cleared with it.
    if (f.numMessageSentWithNoResponseCounter < 8 || f.isDeadReckoning) return;
    (void)reportNullMapOnce(date, true);
    tell(m_, delegate, Op::DidErrorOccurWithTypeAndDetails,
         &D::managerDidErrorOccurWithTypeAndDetails, kErrorNoResponse, "No response from Vesk");
}

// ---- The dead-reckoning decision ----

bool ResponseProcessing::shouldDeadReckoningStart() {
    auto& f = m_.fields();
    const std::int64_t c = f.numMessageSentWithNoResponseCounter;
    // With C = 0, any beaconless count still gives false.
    if (c == 0) return false;
    // With C = 3, this is true unless the app state is 1; with C = 1 and numBeaconNotHeardCounter
    // = 3, it is true as well.
    return (c > 2 || f.numBeaconNotHeardCounter >= 3) && f.veskCentralManagerAppState != 1;
}

void ResponseProcessing::checkIfDeadReckoningCanStart(const std::string& reason) {
    auto& f = m_.fields();
    // With dead reckoning enabled, it starts only once a map was received; the exchange lets a
    // single caller reset deadReckoningCounter.
    if (f.shouldUseDeadReckoning) {
        if (f.didGetMap && !f.isDeadReckoning && shouldDeadReckoningStart() &&
            !f.isDeadReckoning.exchange(true)) {
            f.deadReckoningCounter = 0;
        }
        return;
    }
    VeskLogEvent::logWarnMessage(
        "Dead Reckoning is disabled. Attempting reconnect if applicable: " + reason,
        m_.logCaller());
    const std::int64_t c = f.numMessageSentWithNoResponseCounter;
    // With the app state at 2, or no last known position wanted, the warning is all that happens.
    if (Session::getAppState() == 2 || !f.isLastKnownLocationResponseNeeded) return;
    // At C = 0 or 1 on a connected link, with no reason to dead-reckon, nothing is sent.
    if (c < 2 && f.isConnected && !shouldDeadReckoningStart()) return;
    // The cloud message goes only when the silence is not blamed on beacons, and only once until
    // shouldSendLEDownMessage is set again.
    if (c > 2 && !f.isBeaconsNotHeardCauseForNoLocationResponse &&
        f.shouldSendLEDownMessage.exchange(false)) {
        m_.tellApp(
            Op::DidUpdateAppMessageDateUpdated, &D::veskManagerDidUpdateAppMessageDateUpdated,
            "Vesk cloud is not sending back location. Please contact Vesk.", m_.defaultDateText());
    }
    // Uses the manager's current time rather than a tick's date.
    reportLastKnownLocation(m_.now());
}

// ---- Reports ----

void ResponseProcessing::reportLastKnownLocation(services::VeskDate date) {
    auto& f = m_.fields();
    // Whether a position is known is a flag of its own: a position may lie on either axis.
    const auto map = f.mapObject.get();
    // Needs both a known position and a current map; otherwise nothing is sent.
    if (!f.hasLocationPoint || !map) return;
    services::VSKPoint point;
    // Changes the stored point itself under its guard, so each report adds another 1000 to the
    // latency: after three reports it is 3000 above the last received value.
    f.pointsObject.with([&](services::VSKPoint& p) {
        p.setType(2);
        p.setLatency(p.latency() + 1000.0);
        p.setHeadingFlag(false);
        point = p;
    });
    m_.uploads().logVerboseMessage("BLUEDOT: Using Last Known location (" + point.description() +
                                   ")");
    // Text longer than 127 characters is cut off by snprintf.
    char text[128];
    std::snprintf(text, sizeof text, "Last known x = %f, y = %f. motion = %s", point.x(), point.y(),
                  point.hasMotion() ? "true" : "false");
    VeskLogEvent::logDebugMessage(text, m_.logCaller());
    // The app gets a one-element list holding the current map.
    const std::vector<services::VSKMap> maps{*map};
    m_.tellApp(Op::DidUpdateRelativeLocationInMapsAt,
               &D::veskManagerDidUpdateRelativeLocationInMapsAt, point, maps, date);
    m_.tellApp(Op::DidUpdateLocationInMapsWithSourceAt,
               &D::veskManagerDidUpdateLocationInMapsWithSourceAt, f.location.get(), &maps,
               kSourceLastKnown, date);
}

// Only the first caller to take the flag reports; each later call returns false.
bool ResponseProcessing::reportNullMapOnce(services::VeskDate date, bool forgetMapReceived) {
    auto& f = m_.fields();
    // Taken first, so that the request timer's queue and the main queue never both report.
    if (!f.shouldSendMapObjectNullCallback.exchange(false)) return false;
    {
        // The lock makes mapID and mapObject disappear together.
        std::lock_guard lock(f.lock);
        f.mapID.set(std::nullopt);
        f.mapObject.set(std::nullopt);
        if (forgetMapReceived) f.didGetMap = false;
    }
    const services::VSKMap* none = nullptr;
    // A null map tells the app that it has no current map.
    m_.tellApp(Op::DidUpdateMapAt, &D::veskManagerDidUpdateMapAt, none, date);
    return true;
}

}  // namespace vesk::central
