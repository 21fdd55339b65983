// Processing one location response and one notification (main queue).
#include <cmath>
#include <cstdio>

#include "sdk/central/core/central_manager.h"
#include "sdk/central/response/position_math.h"
#include "sdk/central/response/response_processing.h"
#include "sdk/central/response/response_reading.h"
#include "sdk/cloud/session/vesk_web_socket_manager.h"
#include "sdk/services/alerts/alert_mechanism.h"
#include "sdk/services/alerts/printed_form.h"
#include "sdk/services/event_bus.h"
#include "sdk/services/helpers/data_analytics.h"
#include "sdk/services/logging/console_logger.h"
#include "sdk/services/logging/log_event.h"

namespace vesk::central {

using D = VSKCentralManagerDelegate;
using Op = VSKCentralManagerDelegateOp;
using nlohmann::json;
using services::VeskLogEvent;
using namespace response_reading;

namespace {

const char* trueFalse(bool value) { return value ? "true" : "false"; }

// What a missing member reads as; a reference to it, beside one to a member, copies neither.
const json kMissingResponseMember;

// Writes two doubles into a 128-byte buffer, so the pattern must take exactly two doubles.
// snprintf cuts longer output short and still ends it with a null.
std::string format(const char* pattern, double a, double b) {
    char text[128];
    std::snprintf(text, sizeof text, pattern, a, b);
    return text;
}

// "X: %d  Y: %d" with both values cut toward zero.
std::string cutPair(const char* pattern, double x, double y) {
    char text[128];
    std::snprintf(text, sizeof text, pattern, wholeOf(x), wholeOf(y));
    return text;
}

}  // namespace

// What one valid response says.
struct ResponseProcessing::Estimate {
    // The processing time and its formatted text are worked out once, and every callback of this
    // response uses them.
    services::VeskDate now = 0.0;
    std::string nowText;
    // These start as the raw XFloat and YFloat values and are replaced by the averaged values when
    // smoothing is on.
    double x = 0.0, y = 0.0;
    bool angleSet = false;
    double angle = 0.0;
    double probability = 0.0, radius = 0.0;
    bool motion = false;
    std::string mapName;
};

// Steps, in order: the size is logged, and a null response is counted as unanswered. Walk data is
// sent, and a response that is not a map is dropped. Then come the bookkeeping, reading the
// estimate, following the map, smoothing, storing the point and telling the app.
void ResponseProcessing::didReceiveLocationResponse(const json& response) {
    auto& f = m_.fields();
    services::VSKDataAnalytics::sharedInstance().logAnyRXSize(response);
    // The response comes from the cloud: the lines quote a bounded prefix of it.
    services::consoleLine("DateString: response " + services::boundedDescription(response));

    // A null response counts as one more request with no response. reportInvalidLocationResponse
    // uses that count for its OS-location countdown.
    if (response.is_null()) {
        VeskLogEvent::logWarnMessage(
            "Not a valid response = " + services::boundedDescription(response), m_.logCaller());
        ++f.numMessageSentWithNoResponseCounter;
        reportInvalidLocationResponse();
        return;
    }
    // This runs before the map test, so the walk data also receives non-null responses that are
    // not maps.
    if (!f.shouldDoJustMicroLocation) m_.fieldTests().sendWalkData(std::nullopt, response);
    // A response that is not a map object is only logged. No counter changes and the app is told
    // nothing.
    if (!services::VSKMap::isMapObject(response)) {
        VeskLogEvent::logWarnMessage(
            "Response doesn't include a valid map = " + services::boundedDescription(response),
            m_.logCaller());
        return;
    }

    // Bookkeeping of a valid response.
    f.didReceiveLocationResponse = true;
    // A valid response counts as a health-check answer twice over, on the session's flag and
    // through HealthCheck, so the wait of a pending ping sees it as answered.
    if (const auto session = m_.currentWebSocketManager()) {
        session->setDidReceiveHealthCheckPingResponse(true);
    }
    m_.healthCheck().answered();
    Estimate e;
    e.now = m_.now();
    e.nowText = m_.getDateFormatterInstance()->getDateFormatter().stringFromDate(e.now);
    // Every no-response and dead-reckoning count starts again, and the LE-down and
    // beacons-not-heard messages are armed once more.
    f.numMessageSentWithNoResponseCounter = 0;
    f.deadReckoningCounter = 0;
    f.deadReckoningStopCounter = 0;
    f.isDeadReckoning = false;
    f.shouldSendLEDownMessage = true;
    f.shouldSendBeaconsNotHeard = true;
    // The decrement comes first. With numMessagesUnanswered at 1 it reaches 0 and the session's
    // sent count is reset; at 3 it only drops to 2 and the sent count stays.
    if (--f.numMessagesUnanswered <= 0) f.numMessageSessionSent = 0;
    // exchange(false) lets only the first valid response reach this block. With no first request
    // date stored, the logged time is 0. Otherwise it is the difference between the two dates
    // multiplied by 1000.
    if (f.isFirstResponse.exchange(false)) {
        f.isLastKnownLocationResponseNeeded = true;
        const auto first = f.firstRequestDate.get();
        char text[96];
        std::snprintf(text, sizeof text, "First Response Time = %f",
                      first ? (e.now - *first) * 1000.0 : 0.0);
        VeskLogEvent::logVerboseMessage(text, m_.logCaller());
    }

    // Missing members read as 0 or false through numberOr and flagOr, so a map response with no
    // coordinates puts the point at 0, 0.
    e.x = numberOr(response, "XFloat", 0.0);
    e.y = numberOr(response, "YFloat", 0.0);
    e.angleSet = flagOr(response, "AngleSet", false);
    e.angle = numberOr(response, "Angle", 0.0);
    if (const auto bus = m_.bus()) bus->setLastLocationResponseReceivedDate(e.now);
    // The old raw position is saved before lastX and lastY take the new one. Both pairs hold
    // positions from before smoothing.
    f.previousLastX = f.lastX.load();
    f.previousLastY = f.lastY.load();
    f.lastX = e.x;
    f.lastY = e.y;
    e.probability = numberOr(response, "Probability", 0.0);
    e.radius = numberOr(response, "Radius", 0.0);
    e.mapName = textOf(response["MapName"]);
    e.motion = flagOr(response, "Motion", false);
    ++f.totalResponses;

    // followMap gets the raw coordinates. Whatever location it stores is replaced at the end of
    // this method by the location of the final, possibly averaged, estimate.
    followMap(e.mapName, e.x, e.y);

    if (f.isSmoothingEnabled) {
        e.x = getAverageXWithCurrentX(e.x);
        e.y = getAverageYWithCurrentY(e.y);
    } else {
        // With smoothing off, the kept previous values are emptied.
        f.previousX.set({});
        f.previousY.set({});
    }

    f.locationPoint.set({e.x, e.y});
    f.pointsObject.with([&](services::VSKPoint& point) {
        point.setX(e.x);
        point.setY(e.y);
        point.setHasMotion(e.motion);
        point.setType(0);
        point.setHeading(e.angle);
        point.setHeadingFlag(e.angleSet);
    });
    f.hasLocationPoint = true;
    // The position is cut toward zero, so 12.7 and -3.9 give "X: 12  Y: -3".
    f.responseValue.set(cutPair("X: %d  Y: %d", e.x, e.y));
    f.location.set(locationFromMapOrigin(e.x, e.y));

    tellAppAfterResponse(response, e);
}

// The map of the estimate: the same map keeps (or adopts, once cached) its map object and, while
// its image is not cached, asks for its details again (after a failed download only once the
// retry pause is over); another map clears it and asks for the new map's details.
void ResponseProcessing::followMap(const std::string& mapName, double rawX, double rawY) {
    auto& f = m_.fields();
    const auto current = f.mapID.get();
    // On the same map, the map object is only taken from the cache when none is held yet. The app
    // is told of the map at the moment it is taken.
    if (current && *current == mapName) {
        std::optional<services::VSKMap> cached;
        f.cachedImages.with([&](const std::map<std::string, services::VSKMap>& cache) {
            if (const auto it = cache.find(mapName); it != cache.end()) cached = it->second;
        });
        // With no cache entry, the details are asked for again on every response on this map.
        if (!cached) {
            m_.maps().fetchMapDetailsForUncachedMap();
        } else if (!f.mapObject.get()) {
            f.mapObject.set(*cached);
            m_.tellApp(Op::DidUpdateMapAt, &D::veskManagerDidUpdateMapAt, &*cached, m_.now());
        }
        f.mapID.set(mapName);
        f.shouldUpdateMap = false;
        f.location.set(locationFromMapOrigin(rawX, rawY));
        return;
    }
    // A different map, or the first one, is counted as a change and clears the map object. This
    // response's callbacks then take the no-map path until the object is set again.
    ++f.mapChangeCounter;
    f.mapObject.set(std::nullopt);
    f.mapID.set(mapName);
    f.location.set(kInvalidCoordinate);
    fetchMapDetails();
}

void ResponseProcessing::tellAppAfterResponse(const json& response, const Estimate& e) {
    auto& f = m_.fields();
    // Source from latency: 0 gives kSourceCloudNoLatency, above 1000 gives kSourceCloudLate, and
    // anything else gives kSourceCloud. So 250 gives kSourceCloud and 1500 gives kSourceCloudLate.
    const double latency = f.latency;
    const std::int32_t source = latency == 0.0     ? kSourceCloudNoLatency
                                : latency > 1000.0 ? kSourceCloudLate
                                                   : kSourceCloud;
    // The location is read once, after didReceiveLocationResponse stored it from the final
    // estimate, and both branches use the same value.
    const services::Coordinate2D location = f.location.get();
    const auto map = f.mapObject.get();

    m_.tellApp(Op::DidUpdateLocationDate, &D::veskManagerDidUpdateLocationDate, e.nowText);
    // With a map object the app gets the Did callbacks with a one-element map list. Without one it
    // gets the Will callbacks with a null map list.
    if (map) {
        const std::vector<services::VSKMap> maps{*map};
        m_.uploads().logVerboseMessage("Receiving location with map");
        services::VSKPoint point = f.pointsObject.get();
        m_.uploads().logVerboseMessage("BLUEDOT: Using LE (" + point.description() + ")");
        // The clear alert is marked as sent even when alerts are off. While didSendAlertClearLE
        // stays set, later responses send no clear alert.
        if (!f.didSendAlertClearLE) {
            f.didSendAlertLE = false;
            f.didSendAlertClearLE = true;
            if (f.shouldSendAlerts) {
                services::VeskAlertMechanism::sendSlackAlertWithVeskIDAndAlertType(
                    "Started received Vesk location from the cloud", f.uniqueID.get(), "Clear");
            }
        }
        f.didJustReconnect = false;
        // The latency is set both on the stored point and on the local copy, because the copy was
        // taken first and is what the app receives.
        f.pointsObject.with([&](services::VSKPoint& p) { p.setLatency(latency); });
        point.setLatency(latency);
        VeskLogEvent::logDebugMessage(
            format("LE: x = %f, y = %f. motion = ", e.x, e.y) + trueFalse(e.motion),
            m_.logCaller());
        m_.tellApp(Op::DidUpdateRelativeLocationInMapsAt,
                   &D::veskManagerDidUpdateRelativeLocationInMapsAt, point, maps, e.now);
        m_.tellApp(Op::DidUpdateLEHeading, &D::veskManagerDidUpdateLEHeading,
                   json{{"Angle", wholeOf(e.angle)}, {"AngleSet", e.angleSet}});
        // The second estimate is only told to the app when the response carries one.
        if (const auto second = secondEstimate(response)) {
            m_.tellApp(Op::DidUpdateSecondEstimateInMapsAt,
                       &D::veskManagerDidUpdateSecondEstimateInMapsAt, *second, maps, e.now);
        }
        m_.tellApp(Op::DidUpdatePleAndInterceptInMapsAt,
                   &D::veskManagerDidUpdatePleAndInterceptInMapsAt, integerOr(response, "Ple", 0),
                   integerOr(response, "Intercept", 0), maps, e.now);
        m_.tellApp(Op::DidUpdateAngleInMapsAt, &D::veskManagerDidUpdateAngleInMapsAt, e.angle, maps,
                   e.now);
        m_.tellApp(Op::DidUpdateLocationInMapsWithSourceAt,
                   &D::veskManagerDidUpdateLocationInMapsWithSourceAt, location, &maps, source,
                   e.now);
    } else {
        const services::VSKPoint point = f.pointsObject.get();
        const std::vector<services::VSKMap>* none = nullptr;
        m_.tellApp(Op::WillUpdateRelativeLocationInMapsAt,
                   &D::veskManagerWillUpdateRelativeLocationInMapsAt, point, none, e.now);
        m_.tellApp(Op::WillUpdateLocationInMapsWithSourceAt,
                   &D::veskManagerWillUpdateLocationInMapsWithSourceAt, location, none, source,
                   e.now);
        m_.uploads().logVerboseMessage("Receiving location without map");
    }
    // Probability and radius go to the app whether or not a map object is held.
    m_.tellApp(Op::DidLocateWithProbabilityAndRadiusAt,
               &D::veskManagerDidLocateWithProbabilityAndRadiusAt, e.probability, e.radius,
               e.nowText);
    // member gives null when Timestamp is missing, and the empty kMissingResponseMember is then
    // described in its place, without a copy.
    const json* timestamp = member(response, "Timestamp");
    m_.tellApp(Op::Receive, &D::managerReceive,
               "Timestamp: " +
                   services::boundedDescription(timestamp ? *timestamp : kMissingResponseMember) +
                   "    " + cutPair("X: %d  Y: %d", e.x, e.y));
    m_.tellApp(Op::Notifications, &D::managerNotifications,
               format("Location updated. Latitude: %f, Longitude: %f", location.latitude,
                      location.longitude));
}

// Nothing is reported unless the app implements the error callback. Both error messages need
// shouldSwitchToOSLocation. With 5 unanswered requests the message reads "in 3 seconds"; from 8 on
// it says the switch is happening now.
void ResponseProcessing::reportInvalidLocationResponse() {
    auto& f = m_.fields();
    auto delegate = f.delegate.get().lock();
    if (!delegate || !delegate->implements(Op::DidErrorOccurWithTypeAndDetails)) return;
    const std::int64_t c = f.numMessageSentWithNoResponseCounter;
    const bool always = f.shouldSendLocationResponseAlways;
    const bool toOS = f.shouldSwitchToOSLocation;
    const services::VeskDate now = m_.now();
    const std::string nowText =
        m_.getDateFormatterInstance()->getDateFormatter().stringFromDate(now);
    // From 8 unanswered requests on there is nothing left to count down.
    if (toOS && c >= 8) {
        delegate->managerDidErrorOccurWithTypeAndDetails(
            m_, kErrorNoResponse, nowText + ": No response from Vesk. Switching to OS Location");
    } else if (toOS) {
        delegate->managerDidErrorOccurWithTypeAndDetails(
            m_, kErrorNoResponse,
            nowText + ": No response from Vesk. Switching to OS Location in " +
                std::to_string(8 - c) + " seconds");
    }
    // The OS location goes to the app from the ninth unanswered request on, and only when
    // responses are always to be sent. It is sent with no map list and kSourceOSLocation, and it
    // can only be reached when the error callback is implemented as well.
    if (always && toOS && c >= 9 && delegate->implements(Op::DidUpdateLocationInMapsWithSourceAt)) {
        const services::Coordinate2D os = m_.getCurrentOSLocation();
        delegate->veskManagerDidUpdateLocationInMapsWithSourceAt(m_, os, nullptr, kSourceOSLocation,
                                                                 now);
    }
}

// A null message is ignored. Otherwise a one-line note of it is stored, the whole message goes to
// the bus, the first notification of each kind is logged, and the app is told on the main queue.
void ResponseProcessing::didReceiveNotificationResponse(const json* message) {
    auto& f = m_.fields();
    if (!message) return;
    const json& object = *message;
    // The members are read in place: a notification may be as large as the link allows, and
    // nothing of it is copied; the kept notes hold bounded prefixes of what they quote.
    const json* typeValue = member(object, "type");
    // A missing or null type reads as empty text; any other value is described as it stands.
    const std::string type =
        typeValue && !typeValue->is_null() ? services::boundedDescription(*typeValue) : "";
    const json* body = member(object, "message");
    const json* extra = body ? member(*body, "Extra") : nullptr;
    const std::string extraText =
        services::boundedDescription(extra ? *extra : kMissingResponseMember);
    const std::string nowText = services::printedDate(m_.now());
    // Only the string type zone-event-vb counts as proximity. Every other type, a missing one
    // included, is filed as a zone notification.
    const bool proximity = typeValue && typeValue->is_string() && *typeValue == "zone-event-vb";
    if (proximity) {
        std::string direction;
        // The direction is added to the note only when the message body carries one.
        if (const json* value = body ? member(*body, "direction") : nullptr) {
            direction = " direction = " + services::boundedDescription(*value);
        }
        f.lastProximityNotification.set("date = " + nowText + " message = " + extraText +
                                        ", type = " + type + direction);
    } else {
        f.lastZoneNotification.set("date = " + nowText + " message = " + extraText +
                                   ", type = " + type);
    }
    if (const auto bus = m_.bus()) bus->notificationReceived(object);
    if (proximity) {
        // exchange(false) makes each log line appear for the first notification of its kind only.
        if (f.isFirstProximityNotification.exchange(false)) {
            VeskLogEvent::logVerboseMessage("First proximity notification received",
                                            m_.logCaller());
        }
    } else if (f.isFirstZoneNotification.exchange(false)) {
        VeskLogEvent::logVerboseMessage("First zone notification received", m_.logCaller());
    }
    // The size is logged after the bus has had the message, for proximity and zone notifications
    // alike.
    services::VSKDataAnalytics::sharedInstance().logAnyRXSize(object);
    m_.tellAppOnMain(Op::DidReceiveNotificationMessage,
                     &D::veskManagerDidReceiveNotificationMessage, object);
}

}  // namespace vesk::central
