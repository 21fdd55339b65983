/*
 * Turns reports from the motion sampler, the OS-location wrapper, the scanner and the event bus
 * into updates of the manager's fields and calls to the app delegate. Sensor samples are appended
 * to the field buffers under the fields' lock, and the count of waiting acceleration samples
 * drives the background tick. Work that must run later captures only a weak pointer to the manager
 * and is posted to a queue, where it is dropped if the manager has gone. Some reports also write
 * the user defaults, hand data to the engine or start uploads.
 */
#include "sdk/central/callbacks/forwarding.h"

#include <cmath>
#include <cstdio>

#include "platform/storage/key_value_store.h"
#include "platform/text/bounded_text.h"
#include "sdk/central/core/central_manager.h"
#include "sdk/central/engine/central_engine.h"
#include "sdk/cloud/session/vesk_web_socket_manager.h"
#include "sdk/sensing/sensor_manager.h"
#include "sdk/services/alerts/alert_mechanism.h"
#include "sdk/services/helpers/data_analytics.h"
#include "sdk/services/logging/console_logger.h"
#include "sdk/services/logging/log_event.h"

namespace vesk::central {

using D = VSKCentralManagerDelegate;
using Op = VSKCentralManagerDelegateOp;
using nlohmann::json;
using services::VeskLogEvent;

namespace {

// A background tick runs once this many acceleration samples wait: about a second of samples
// that no request took.
constexpr std::size_t kBackgroundTickSamples = 60;

// Only ASCII A to Z is changed; any other byte passes through as it is.
std::string lowercase(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// The printed form of the region's "uuid" (empty without one).
std::string uuidOf(const json& region) {
    // A region that is not an object, or whose uuid is absent or null, gives an empty string. A
    // uuid that is not a string is written as JSON text, so the number 42 gives "42".
    if (!region.is_object()) return "";
    const auto it = region.find("uuid");
    if (it == region.end() || it->is_null()) return "";
    return it->is_string() ? it->get<std::string>() : it->dump();
}

}  // namespace

// ---- Motion sampler ----

void Forwarding::didUpdateLinearAcceleration(const sensing::LinearAccelerationSample& sample) {
    auto& f = m_.fields();
    std::size_t waiting = 0;
    {
        std::lock_guard lock(f.lock);
        // Only the append is done under the lock. The count of waiting samples it returns drives
        // the tick below.
        waiting = f.deviceAccelerationInformation.append(sample);
    }
    const std::uint64_t appType = f.veskCentralManagerAppType;
    // The tick runs on every sample that arrives while 60 or more are waiting, not just once, and
    // only for app types 1 and 2.
    if (waiting >= kBackgroundTickSamples && (appType == 1 || appType == 2)) backgroundTick();
    f.linearCounter = static_cast<std::int64_t>(waiting);
}

void Forwarding::backgroundTick() {
    auto& f = m_.fields();
    // The app state is refreshed first, so the switch reads the current value.
    m_.background().checkAppState();
    switch (f.veskCentralManagerAppState.load()) {
        case 2:
            // Just back in the foreground: the request timer starts again.
            m_.session().dispatchDataInBackground();
            f.isMovingBackToForeground = false;
            return;
        case 1: {
            f.isSendingLocationRequests = true;
            // timeElapsed counts the ticks seen in state 1.
            ++f.timeElapsed;
            if (const auto sampler = m_.sensorManagerInstance()) sampler->collectData();
            if (CentralManager::process().veskCentralManagerBackgroundState ==
                    VeskCentralManagerBackgroundStateSending &&
                !f.shouldDoJustMicroLocation) {
                // A background send is flagged only while the process-wide state is Sending and
                // the manager is not limited to micro-location.
                f.didJustInvokeBackgroundSend = true;
            }
            return;
        }
        default:
            return;
    }
}

void Forwarding::didUpdateGyroscope(const sensing::RotationRateSample& sample) {
    auto& f = m_.fields();
    std::lock_guard lock(f.lock);
    f.deviceGyroscopeInformation.append(sample);
}

void Forwarding::didUpdateAltimeter(const sensing::PressureSample& sample) {
    auto& f = m_.fields();
    std::lock_guard lock(f.lock);
    f.deviceAltimeterInformation.append(sample);
}

void Forwarding::didUpdatedQuaternionData(const sensing::AttitudeSample& sample) {
    auto& f = m_.fields();
    std::lock_guard lock(f.lock);
    f.deviceQuaternionInformation.append(sample);
}

void Forwarding::detectedDeviceMotion(bool moving) { m_.fields().isDeviceMoving = moving; }

// ---- OS-location wrapper ----

void Forwarding::didUpdateLocationAuthorization(bool authorised) {
    m_.tellAppOnMain(Op::DidUpdateStatusOfSetting, &D::veskManagerDidUpdateStatusOfSetting,
                     std::int64_t{authorised ? 1 : 0}, std::int64_t{kSettingLocationAuthorisation});
}

void Forwarding::didReceiveSignificantMovement(bool moved) {
    // Ignored when the device did not move, or while the process-wide state is the transition
    // state.
    if (!moved || CentralManager::process().veskCentralManagerBackgroundState ==
                      VeskCentralManagerBackgroundStateTransitionState) {
        return;
    }
    m_.session().startLocationUpdatesWithShouldStart(m_.background().determineShouldStart());
}

void Forwarding::didRangeBeaconsInRegion(
    const std::vector<platform::location::RangedBeacon>& beacons) {
    auto& f = m_.fields();
    // One date string is stamped on every record in the batch.
    const std::string date =
        m_.getDateFormatterInstance()->getDateFormatter().stringFromDate(m_.now());
    json records = json::array();
    for (const auto& beacon : beacons) {
        char accuracy[64];
        // %lf prints six decimals, so an accuracy of 1.5 is stored as the string "1.500000". Major
        // and minor are stored as strings too, and Proximity is always 0.
        std::snprintf(accuracy, sizeof accuracy, "%lf", beacon.accuracy);
        records.push_back({{"Date", date},
                           {"UUID", lowercase(beacon.proximityUUID)},
                           {"RSSI", beacon.rssi},
                           {"Major", std::to_string(beacon.major)},
                           {"Minor", std::to_string(beacon.minor)},
                           {"Accuracy", accuracy},
                           {"Proximity", 0}});
    }
    // The records are built without the lock; only the merge into the shared list holds it.
    std::lock_guard lock(f.lock);
    f.backgroundBeaconInformation.with([&](json& list) {
        // A stored value that is not an array is replaced by an empty one before the new records
        // are appended.
        if (!list.is_array()) list = json::array();
        for (auto& record : records) list.push_back(std::move(record));
    });
}

// ---- Scanner ----

void Forwarding::didUpdateBeaconInRegionAt(const std::vector<services::VSKBeacon>& beacons,
                                           const services::VSKBeaconRegion& region,
                                           services::VeskDate date) {
    m_.tellAppOnMain(Op::DidRangeBeaconsInRegionAt, &D::veskManagerDidRangeBeaconsInRegionAt,
                     beacons, region, date);
}

void Forwarding::didUpdateBluetoothStatus(unsigned status) {
    auto& f = m_.fields();
    if (f.shouldSendAlerts) {
        // Only the powered-off and powered-on statuses raise alerts; every status is still passed
        // on to the app below.
        if (status == sensing::kBluetoothStatusPoweredOff) {
            services::VeskAlertMechanism::sendSlackAlertWithVeskIDAndAlertType(
                "Bluetooth is switched off", f.uniqueID.get(), "Alert");
        } else if (status == sensing::kBluetoothStatusPoweredOn) {
            services::VeskAlertMechanism::sendSlackAlertWithVeskIDAndAlertType(
                "Bluetooth is back on", f.uniqueID.get(), "Clear");
        }
    }
    m_.tellAppOnMain(Op::DidUpdateStatusOfSetting, &D::veskManagerDidUpdateStatusOfSetting,
                     std::int64_t{status}, std::int64_t{kSettingBluetooth});
}

void Forwarding::restartScan(const std::string& message) {
    // Moved to the main queue, and queued there once more behind what it already holds.
    std::weak_ptr<CentralManager> weak = m_.weak_from_this();
    // There are two hops. runOrPost reaches the main queue, and post then queues the call behind
    // whatever the main queue already holds. The manager is checked again at each step.
    m_.mainQueue()->runOrPost([weak, message] {
        auto self = weak.lock();
        if (!self) return;
        self->mainQueue()->post([weak, message] {
            if (auto manager = weak.lock()) {
                manager->tellApp(Op::RestartScan, &D::veskManagerRestartScan, message);
            }
        });
    });
}

// ---- Event bus ----

void Forwarding::didRangeVSKBeaconsInRegion(const std::vector<services::VSKBeacon>& beacons,
                                            const services::VSKBeaconRegion& region) {
    m_.tellApp(Op::DidRangeBeaconsInRegion, &D::managerDidRangeBeaconsInRegion, beacons, region);
}

void Forwarding::didUpdateHeading(const services::VeskHeadingSample& heading) {
    auto& f = m_.fields();
    const CompassSample sample{m_.now(),
                               static_cast<float>(heading.trueHeading),
                               static_cast<float>(heading.magneticHeading),
                               static_cast<float>(heading.headingAccuracy),
                               heading.x,
                               heading.y,
                               heading.z};
    // The heading of the last answered request stays while requests go unanswered.
    if (f.numMessageSentWithNoResponseCounter == 0) f.lastHeading = heading.magneticHeading;
    f.deviceHeadingInformation.append(sample);
    m_.tellApp(Op::DidUpdateHeading, &D::veskManagerDidUpdateHeading, heading);
}

void Forwarding::didUpdateAppLog(const json& log) { m_.uploads().sendAppLogs(log); }

void Forwarding::didReceiveLocationResponseAndHandle(const platform::ReceivedJson& received,
                                                     std::int32_t handle) {
    auto& f = m_.fields();
    const json& response = received.document();
    const auto defaults = platform::KeyValueStore::standard();
    // Without a defaults store, useBackendData counts as false and the response goes to the
    // engine.
    const bool useBackendData = defaults && defaults->boolean("useBackendData");
    if (!useBackendData) {
        // The engine reads the JSON text the response was decoded from: a response may be as large
        // as the link allows, and writing its document out again would cost a second copy of it and
        // a pass over it. Text that did not decode is not handed on.
        if (!response.is_discarded()) {
            const double latency = f.latencyDirectFromCallback;
            // Latency is truncated toward zero, so 12.9 gives 12. A NaN or infinite latency gives
            // 0.
            const auto whole =
                std::isfinite(latency) ? static_cast<std::int64_t>(std::trunc(latency)) : 0;
            if (auto* engine = m_.engine()) engine->StoreEpResponse(received.text(), whole);
        }
        services::consoleLine("DateString: the response is " + std::to_string(handle));
    }
    // Only the handle goes to the background queue: a response may be as large as the link
    // allows, and the analytics need nothing else of it.
    if (!Uploads::answersAnalyticsRequest(response)) return;
    std::weak_ptr<CentralManager> weak = m_.weak_from_this();
    // The analytics run on the default global queue and are skipped if the manager has gone by
    // then.
    m_.runtime().globalQueue(platform::GlobalPriority::Default)->post([weak, handle] {
        if (auto self = weak.lock()) self->uploads().responseTimeWithHandle(handle);
    });
}

void Forwarding::didUpdateProximityMinorInOrgName(std::int32_t minor) {
    m_.tellApp(Op::DidUpdateProximityToMinor, &D::veskManagerDidUpdateProximityToMinor, minor);
}

void Forwarding::didUpdateConnectionStats(const json& stats) {
    // With micro-location only, connection statistics are not uploaded.
    if (m_.fields().shouldDoJustMicroLocation) return;
    std::weak_ptr<CentralManager> weak = m_.weak_from_this();
    // The stats are copied into the closure, because the caller's reference does not outlive the
    // post.
    m_.mainQueue()->post([weak, stats] {
        if (auto self = weak.lock())
            (void)self->uploads().startSendSDKLogs(stats, "ConnectionStats");
    });
}

void Forwarding::didUpdateTotalConnectionTime(double milliseconds) {
    const auto defaults = platform::KeyValueStore::standard();
    if (!defaults) return;
    // This is a running mean. With a stored mean m over k samples, the new mean is (m*k +
    // ms)/(k+1). For example, m = 100, k = 3 and ms = 200 give 500/4 = 125, with a count of 4. A
    // missing count gives k = 0, so the mean becomes the new value.
    const auto mean = defaults->value("vesk_ave_connection");
    if (mean && mean->is_number()) {
        const double m = mean->get<double>();
        const auto count = defaults->value("vesk_count_connection");
        const std::int64_t k = count && count->is_number() ? count->get<std::int64_t>() : 0;
        defaults->set("vesk_ave_connection",
                      (m * static_cast<double>(k) + milliseconds) / static_cast<double>(k + 1));
        (void)defaults->synchronize();
        defaults->set("vesk_count_connection", k + 1);
    } else {
        // With no numeric mean stored, the first value is stored as the mean and the count starts
        // at 1.
        defaults->set("vesk_ave_connection", milliseconds);
        (void)defaults->synchronize();
        defaults->set("vesk_count_connection", std::int64_t{1});
    }
    (void)defaults->synchronize();
}

void Forwarding::didEnterRegion(const json& region) {
    // A region with no uuid gives the text "Entered " with nothing after it.
    m_.tellApp(Op::Alert, &D::veskManagerAlert, "Entered " + uuidOf(region));
}

void Forwarding::didExitRegion(const json& region) {
    m_.tellApp(Op::Alert, &D::veskManagerAlert, "Exited " + uuidOf(region));
}

void Forwarding::didUpdateBackendRTTAndDeviceLatency(double backendRTT, double deviceLatency,
                                                     std::int64_t seqNum,
                                                     std::int64_t websocketNum) {
    auto& f = m_.fields();
    f.cloudLatency = backendRTT;
    f.responseNumbers.set({seqNum, websocketNum});
    m_.tellApp(Op::DidUpdateLatencyStatsAndBackendRtt,
               &D::veskManagerDidUpdateLatencyStatsAndBackendRtt, deviceLatency, backendRTT);
}

void Forwarding::didUpdateNetworkLatency(double milliseconds) {
    // Only latencies strictly above 1000 ms start a ping-loss test, and only if no test is already
    // running on the current session.
    if (milliseconds > 1000.0) {
        const auto session = m_.currentWebSocketManager();
        if (session && !session->isPingLossTestingOn()) session->startPingLossTest();
    }
    m_.tellApp(Op::DidUpdateNetworkLatency, &D::veskManagerDidUpdateNetworkLatency, milliseconds);
}

void Forwarding::didUpdateUnansweredRequestsCount(std::int64_t count) {
    m_.fields().overallOutstandingRequestsCount = count;
    m_.tellApp(Op::OverallOutstandingRequestsCount, &D::veskManagerOverallOutstandingRequestsCount,
               count);
}

void Forwarding::didUpdateTimedOutRequestsCount(std::int64_t count) {
    m_.fields().timedOutRequestsCount = count;
    m_.tellApp(Op::TimedOutRequestsCount, &D::veskManagerTimedOutRequestsCount, count);
}

void Forwarding::didUpdateDeadReckoningLocation(double x, double y) {
    auto& f = m_.fields();
    auto& response = m_.responseProcessing();
    // Reports are dropped in app state 2, when dead-reckoning mode is off, or when response
    // processing says dead reckoning should not start.
    if (Session::getAppState() == 2 || !f.isDeadReckoning || !response.shouldDeadReckoningStart()) {
        return;
    }
    // The counter rises only for reports that pass the checks above.
    ++f.deadReckoningCounter;
    const services::VeskDate now = m_.now();
    const std::string nowText =
        m_.getDateFormatterInstance()->getDateFormatter().stringFromDate(now);
    const bool motion = f.isDeviceMoving;
    if (f.isWalking && !f.shouldDoJustMicroLocation) {
        m_.fieldTests().sendWalkData(std::nullopt,
                                     json{{"XFloat", x}, {"YFloat", y}, {"Motion", motion}});
    }
    // A cached map for the current map ID replaces mapObject. The exchange makes the log line
    // appear only while the flag is still set, and then clears it.
    if (const auto mapID = f.mapID.get()) {
        std::optional<services::VSKMap> cached;
        f.cachedImages.with([&](const std::map<std::string, services::VSKMap>& cache) {
            if (const auto it = cache.find(*mapID); it != cache.end()) cached = it->second;
        });
        if (cached) {
            f.mapObject.set(*cached);
            if (f.isFirstTimeSendingCacheMapLog.exchange(false)) {
                VeskLogEvent::logVerboseMessage(
                    "Using cached map with ID=" + platform::boundedText(*mapID), m_.logCaller());
            }
        }
    }
    std::vector<services::VSKMap> maps;
    // maps holds at most one map, and it is empty when mapObject is unset.
    if (auto map = f.mapObject.get()) maps.push_back(std::move(*map));

    // With smoothing on, the averaged coordinates replace the reported ones for everything below.
    // With smoothing off, the stored previous values are cleared.
    if (f.isSmoothingEnabled) {
        x = response.getAverageXWithCurrentX(x);
        y = response.getAverageYWithCurrentY(y);
    } else {
        f.previousX.set({});
        f.previousY.set({});
    }
    f.locationPoint.set({x, y});
    services::VSKPoint point;
    // The shared point is updated in place and copied out while it is held.
    f.pointsObject.with([&](services::VSKPoint& p) {
        p.setX(x);
        p.setY(y);
        p.setHasMotion(motion);
        p.setType(1);
        p.setHeadingFlag(false);
        point = p;
    });
    f.hasLocationPoint = true;
    // The map coordinate is computed from the x and y after smoothing.
    const services::Coordinate2D location = response.locationFromMapOrigin(x, y);
    f.location.set(location);

    char text[128];
    std::snprintf(text, sizeof text, "x = %f, y = %f. motion = %s", x, y,
                  motion ? "true" : "false");
    VeskLogEvent::logVerboseMessage(std::string("DR: ") + text, m_.logCaller());
    m_.uploads().sendAppLogs(json{{"text", text}});

    // This callback gets the maps by pointer, while the relative-location callback below gets them
    // by value.
    m_.tellApp(Op::DidUpdateLocationInMapsWithSourceAt,
               &D::veskManagerDidUpdateLocationInMapsWithSourceAt, location, &maps,
               kSourceDeadReckoning, now);
    m_.uploads().logVerboseMessage("BLUEDOT: Using Deadreckoning (" + point.description() + ")");
    m_.tellApp(Op::DidUpdateRelativeLocationInMapsAt,
               &D::veskManagerDidUpdateRelativeLocationInMapsAt, point, maps, now);
    m_.tellApp(Op::DidUpdateLocationDate, &D::veskManagerDidUpdateLocationDate, nowText);
    // Every dead-reckoning position also reports a no-response error to the app.
    m_.tellApp(Op::DidErrorOccurWithTypeAndDetails, &D::managerDidErrorOccurWithTypeAndDetails,
               kErrorNoResponse, "Switching to Dead Reckoning");
}

// ---- Texts ----

void Forwarding::loggingMessages(const std::string& text) {
    // Delivered on the main queue, like the notification text below.
    m_.tellAppOnMain(Op::ReceiveLogMessage, &D::managerReceiveLogMessage, text);
}

void Forwarding::notificationMessages(const std::string& text) {
    m_.tellAppOnMain(Op::Notifications, &D::managerNotifications, text);
}

}  // namespace vesk::central
