// The app's side of the central manager: its delegate (49 optional callbacks) and map data source.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/base/implemented_ops.h"
#include "sdk/services/bus_types.h"
#include "sdk/services/models/beacon.h"
#include "sdk/services/models/beacon_region.h"
#include "sdk/services/models/geometry.h"
#include "sdk/services/models/map.h"
#include "sdk/services/models/point.h"

namespace vesk::central {

class VSKCentralManager;

using services::VeskDate;  // seconds since 1970 (UTC)

// The delegate's callbacks, in declaration order.
enum class VSKCentralManagerDelegateOp : std::uint8_t {
    ReceivedLogMessageForCode,
    ReceivedVerboseLogMessage,
    DidUpdateAppMessageDateUpdated,
    DidUpdatePressureAt,
    DidUpdateTotalRequestsAndTotalResponsesAtDate,
    ReceiveLogMessage,
    DidUpdateBeaconListAt,
    DidUpdateDRHeading,
    DidUpdateDRRelativeLocationInMapsAt,
    DidUpdateDRMapAt,
    DidUpdateDRBackendRelativeLocationInMapsAt,
    OnStartRFRecordingResponseWithIsSuccessAndMessage,
    OnStopRFRecordingResponseWithMessage,
    WillUpdateMapAt,
    DidUpdateMapAt,
    DidReceivedAllMapsAt,
    DidReceivedVirtualBeacons,
    DidErrorOccurWithTypeAndDetails,
    DidUpdateLocationInMapsWithSourceAt,
    DidUpdateRelativeLocationInMapsAt,
    DidReceivedClientInformation,
    DidUpdateLocationDate,
    WillUpdateRelativeLocationInMapsAt,
    WillUpdateLocationInMapsWithSourceAt,
    DidUpdateLEHeading,
    DidUpdateSecondEstimateInMapsAt,
    DidUpdatePleAndInterceptInMapsAt,
    DidUpdateAngleInMapsAt,
    DidLocateWithProbabilityAndRadiusAt,
    Receive,
    Notifications,
    DidReceiveNotificationMessage,
    DidConnect,
    Alert,
    DidUpdateStatusOfSetting,
    DidUpdateHeading,
    DidUpdateProximityToMinor,
    DidUpdateLatencyStatsAndBackendRtt,
    DidUpdateNetworkLatency,
    OverallOutstandingRequestsCount,
    TimedOutRequestsCount,
    DidRangeBeaconsInRegionAt,
    RestartScan,
    TimeSinceSentForCounter,
    RequestInTimeInts,
    RequestInTimeIntsHistoric,
    BeaconsSent,
    RequestOutTimeInt,
    DidRangeBeaconsInRegion,
};

inline constexpr std::size_t kVSKCentralManagerDelegateOpCount = 49;
static_assert(static_cast<std::size_t>(VSKCentralManagerDelegateOp::DidRangeBeaconsInRegion) + 1 ==
              kVSKCentralManagerDelegateOpCount);

using VSKCentralManagerDelegateOps = platform::ImplementedOps<VSKCentralManagerDelegateOp, 64>;

// Codes of managerReceivedLogMessageForCode.
enum VSKLogCode : std::int32_t {
    kLogCodeConnecting = 0,
    kLogCodeNetworkReachableAgain = 1,
    kLogCodeConnected = 2,
    kLogCodeSiteData = 3,
    kLogCodeNetworkNotReachable = 4,
    kLogCodeDisconnected = 5,
    kLogCodeRequestSent = 7,
};

// Types of managerDidErrorOccurWithTypeAndDetails.
enum VSKErrorType : std::int32_t {
    kErrorNoResponse = 0,
    kErrorNoBeacons = 2,
    kErrorReconnecting = 3,
    kErrorNoDataConnection = 4,
};

// Settings of veskManagerDidUpdateStatusOfSetting.
enum VSKSetting : std::int64_t { kSettingLocationAuthorisation = 0, kSettingBluetooth = 1 };

// Sources of the location callbacks (`source`).
enum VSKLocationSource : std::int32_t {
    kSourceCloud = 0,           // the cloud's estimate, latency at most 1000 ms
    kSourceOSLocation = 1,      // the phone's OS location
    kSourceDeadReckoning = 2,   // the on-device dead-reckoning position
    kSourceLastKnown = 3,       // the last known position repeated
    kSourceCloudLate = 4,       // the cloud's estimate, latency above 1000 ms
    kSourceCloudNoLatency = 5,  // the cloud's estimate, no latency measured
};

// Receives what the central manager has to tell the app. Every callback is optional: override the
// ones you want and pass their set to the constructor, most simply with
//
//     class MyDelegate : public VSKCentralManagerDelegate {
//     public:
//         MyDelegate() :
//         VSKCentralManagerDelegate(implementedCentralManagerDelegateOps<MyDelegate>())
//         {}
//         void veskManagerDidConnect(VSKCentralManager&, bool connected) override;
//     };
//
// The manager holds its delegate weakly and asks implements() before every call. A callback runs
// on the thread that handled its event: the request timer's queue for per-request and fallback
// reports, the main queue for connection, cloud and notification reports, a sensing manager's
// queue for its events. Keep callbacks short; do not block in them.
class VSKCentralManagerDelegate {
public:
    using Op = VSKCentralManagerDelegateOp;

    virtual ~VSKCentralManagerDelegate() = default;
    bool implements(Op op) const noexcept { return implemented_.has(op); }

    // ---- Connection, status and log messages ----

    // A status line with a code: 0 connecting, 1 network reachable again, 2 connected, 3 site data,
    // 4 network not reachable, 5 disconnected, 7 a location request sent.
    virtual void managerReceivedLogMessageForCode(VSKCentralManager&,
                                                  const std::string& /*message*/,
                                                  std::int32_t /*code*/) {}
    // An SDK log line, while verbose logs are on.
    virtual void managerReceivedVerboseLogMessage(VSKCentralManager&,
                                                  const std::string& /*message*/) {}
    // A message meant for the user, with the date as text.
    virtual void veskManagerDidUpdateAppMessageDateUpdated(VSKCentralManager&,
                                                           const std::string& /*message*/,
                                                           const std::string& /*date*/) {}
    // A log line about the connection or the requests.
    virtual void managerReceiveLogMessage(VSKCentralManager&, const std::string& /*message*/) {}
    // An error: 0 no response from the cloud, 2 no beacons heard, 3 reconnecting, 4 no data
    // connection.
    virtual void managerDidErrorOccurWithTypeAndDetails(VSKCentralManager&, std::int32_t /*type*/,
                                                        const std::string& /*details*/) {}
    // The link to the cloud came up (true) or went down (false).
    virtual void veskManagerDidConnect(VSKCentralManager&, bool /*connected*/) {}
    // An alert text.
    virtual void veskManagerAlert(VSKCentralManager&, const std::string& /*alert*/) {}
    // A setting's status: setting 0 location authorisation, 1 Bluetooth.
    virtual void veskManagerDidUpdateStatusOfSetting(VSKCentralManager&, std::int64_t /*status*/,
                                                     std::int64_t /*setting*/) {}
    virtual void veskManagerRestartScan(VSKCentralManager&, const std::string& /*message*/) {}

    // ---- Positions ----

    // A geographic position, its maps (or none), its source (VSKLocationSource) and date.
    virtual void veskManagerDidUpdateLocationInMapsWithSourceAt(
        VSKCentralManager&, services::Coordinate2D /*location*/,
        const std::vector<services::VSKMap>* /*maps*/, std::int32_t /*source*/, VeskDate /*date*/) {
    }
    virtual void veskManagerWillUpdateLocationInMapsWithSourceAt(
        VSKCentralManager&, services::Coordinate2D /*location*/,
        const std::vector<services::VSKMap>* /*maps*/, std::int32_t /*source*/, VeskDate /*date*/) {
    }
    // A position in metres on the current map.
    virtual void veskManagerDidUpdateRelativeLocationInMapsAt(
        VSKCentralManager&, const services::VSKPoint& /*point*/,
        const std::vector<services::VSKMap>& /*maps*/, VeskDate /*date*/) {}
    virtual void veskManagerWillUpdateRelativeLocationInMapsAt(
        VSKCentralManager&, const services::VSKPoint& /*point*/,
        const std::vector<services::VSKMap>* /*maps*/, VeskDate /*date*/) {}
    virtual void veskManagerDidUpdateSecondEstimateInMapsAt(
        VSKCentralManager&, const services::VSKPoint& /*point*/,
        const std::vector<services::VSKMap>& /*maps*/, VeskDate /*date*/) {}
    // The date of the latest position, as text.
    virtual void veskManagerDidUpdateLocationDate(VSKCentralManager&, const std::string& /*date*/) {
    }
    // {"Angle": integer, "AngleSet": flag}.
    virtual void veskManagerDidUpdateLEHeading(VSKCentralManager&,
                                               const nlohmann::json& /*heading*/) {}
    virtual void veskManagerDidUpdatePleAndInterceptInMapsAt(
        VSKCentralManager&, std::int32_t /*ple*/, std::int32_t /*intercept*/,
        const std::vector<services::VSKMap>& /*maps*/, VeskDate /*date*/) {}
    virtual void veskManagerDidUpdateAngleInMapsAt(VSKCentralManager&, double /*angle*/,
                                                   const std::vector<services::VSKMap>& /*maps*/,
                                                   VeskDate /*date*/) {}
    virtual void veskManagerDidLocateWithProbabilityAndRadiusAt(VSKCentralManager&,
                                                                double /*probability*/,
                                                                double /*radius*/,
                                                                const std::string& /*date*/) {}
    virtual void managerReceive(VSKCentralManager&, const std::string& /*text*/) {}

    // ---- On-device dead reckoning ----

    // The engine's client estimate (with its "Raw" and "Snapped" poses).
    virtual void veskManagerDidUpdateDRHeading(VSKCentralManager&,
                                               const nlohmann::json& /*estimate*/) {}
    virtual void veskManagerDidUpdateDRRelativeLocationInMapsAt(
        VSKCentralManager&, const nlohmann::json& /*estimate*/,
        const std::vector<services::VSKMap>& /*maps*/, std::optional<VeskDate> /*date*/) {}
    virtual void veskManagerDidUpdateDRMapAt(VSKCentralManager&, const services::VSKMap& /*map*/,
                                             VeskDate /*date*/) {}
    virtual void veskManagerDidUpdateDRBackendRelativeLocationInMapsAt(
        VSKCentralManager&, const nlohmann::json& /*estimate*/,
        const std::vector<services::VSKMap>& /*maps*/, std::optional<VeskDate> /*date*/) {}

    // ---- Maps and site data ----

    virtual void veskManagerWillUpdateMapAt(VSKCentralManager&, const services::VSKMap& /*map*/,
                                            VeskDate /*date*/) {}
    // The current map, or none.
    virtual void veskManagerDidUpdateMapAt(VSKCentralManager&, const services::VSKMap* /*map*/,
                                           VeskDate /*date*/) {}
    // Every map of every site, by map id.
    virtual void veskManagerDidReceivedAllMapsAt(
        VSKCentralManager&, const std::map<std::string, services::VSKMap>& /*maps*/,
        VeskDate /*date*/) {}
    virtual void veskManagerDidReceivedVirtualBeacons(VSKCentralManager&,
                                                      const nlohmann::json& /*beacons*/) {}
    virtual void veskManagerDidReceivedClientInformation(VSKCentralManager&,
                                                         const nlohmann::json& /*client*/) {}
    // The beams of a request, or the organisation's beacon list.
    virtual void veskManagerDidUpdateBeaconListAt(VSKCentralManager&,
                                                  const nlohmann::json& /*beacons*/,
                                                  VeskDate /*date*/) {}
    virtual void veskManagerOnStartRFRecordingResponseWithIsSuccessAndMessage(
        VSKCentralManager&, const std::string& /*recordingId*/, bool /*success*/,
        const nlohmann::json& /*reply*/) {}
    virtual void veskManagerOnStopRFRecordingResponseWithMessage(VSKCentralManager&,
                                                                 bool /*success*/,
                                                                 const nlohmann::json& /*reply*/) {}

    // ---- Notifications ----

    virtual void managerNotifications(VSKCentralManager&, const std::string& /*text*/) {}
    virtual void veskManagerDidReceiveNotificationMessage(VSKCentralManager&,
                                                          const nlohmann::json& /*notification*/) {}
    virtual void veskManagerDidUpdateProximityToMinor(VSKCentralManager&, std::int32_t /*minor*/) {}

    // ---- Sensors and beacons ----

    virtual void veskManagerDidUpdatePressureAt(VSKCentralManager&, double /*pressure*/,
                                                VeskDate /*date*/) {}
    // The OS compass heading.
    virtual void veskManagerDidUpdateHeading(VSKCentralManager&,
                                             const services::VeskHeadingSample& /*heading*/) {}
    // The beacons one scan window accepted.
    virtual void veskManagerDidRangeBeaconsInRegionAt(
        VSKCentralManager&, const std::vector<services::VSKBeacon>& /*beacons*/,
        const services::VSKBeaconRegion& /*region*/, VeskDate /*date*/) {}
    // Virtual beacons ranged in a region the app asked for.
    virtual void managerDidRangeBeaconsInRegion(VSKCentralManager&,
                                                const std::vector<services::VSKBeacon>& /*beacons*/,
                                                const services::VSKBeaconRegion& /*region*/) {}

    // ---- Request statistics ----

    virtual void veskManagerDidUpdateTotalRequestsAndTotalResponsesAtDate(
        VSKCentralManager&, std::int64_t /*requests*/, std::int64_t /*responses*/,
        VeskDate /*date*/) {}
    // Milliseconds.
    virtual void veskManagerDidUpdateLatencyStatsAndBackendRtt(VSKCentralManager&,
                                                               double /*latency*/,
                                                               double /*backendRtt*/) {}
    virtual void veskManagerDidUpdateNetworkLatency(VSKCentralManager&, double /*latency*/) {}
    virtual void veskManagerOverallOutstandingRequestsCount(VSKCentralManager&,
                                                            std::int64_t /*count*/) {}
    virtual void veskManagerTimedOutRequestsCount(VSKCentralManager&, std::int64_t /*count*/) {}
    // Seconds from a request (named by its handle) to its answer.
    virtual void veskManagerTimeSinceSentForCounter(VSKCentralManager&, double /*seconds*/,
                                                    const std::string& /*handle*/) {}
    // The last 20 such times.
    virtual void veskManagerRequestInTimeInts(VSKCentralManager&,
                                              const std::vector<double>& /*seconds*/) {}
    // Time bucket -> count.
    virtual void veskManagerRequestInTimeIntsHistoric(VSKCentralManager&,
                                                      const nlohmann::json& /*histogram*/) {}
    // The beam records a request carried, each with its "RSSICount".
    virtual void veskManagerBeaconsSent(VSKCentralManager&, const nlohmann::json& /*beams*/) {}
    // Seconds since the previous request.
    virtual void veskManagerRequestOutTimeInt(VSKCentralManager&, double /*seconds*/) {}

protected:
    explicit VSKCentralManagerDelegate(VSKCentralManagerDelegateOps implemented)
        : implemented_(implemented) {}

private:
    VSKCentralManagerDelegateOps implemented_;
};

// The callbacks that `Delegate` overrides, for its constructor.
template <class Delegate>
VSKCentralManagerDelegateOps implementedCentralManagerDelegateOps() {
    static_assert(std::is_base_of_v<VSKCentralManagerDelegate, Delegate>);
    using B = VSKCentralManagerDelegate;
    VSKCentralManagerDelegateOps ops;
#define VESK_DETECT(op, member)                                                       \
    if constexpr (!std::is_same_v<decltype(&Delegate::member), decltype(&B::member)>) \
    ops.add(VSKCentralManagerDelegateOp::op)
    VESK_DETECT(ReceivedLogMessageForCode, managerReceivedLogMessageForCode);
    VESK_DETECT(ReceivedVerboseLogMessage, managerReceivedVerboseLogMessage);
    VESK_DETECT(DidUpdateAppMessageDateUpdated, veskManagerDidUpdateAppMessageDateUpdated);
    VESK_DETECT(DidUpdatePressureAt, veskManagerDidUpdatePressureAt);
    VESK_DETECT(DidUpdateTotalRequestsAndTotalResponsesAtDate,
                veskManagerDidUpdateTotalRequestsAndTotalResponsesAtDate);
    VESK_DETECT(ReceiveLogMessage, managerReceiveLogMessage);
    VESK_DETECT(DidUpdateBeaconListAt, veskManagerDidUpdateBeaconListAt);
    VESK_DETECT(DidUpdateDRHeading, veskManagerDidUpdateDRHeading);
    VESK_DETECT(DidUpdateDRRelativeLocationInMapsAt,
                veskManagerDidUpdateDRRelativeLocationInMapsAt);
    VESK_DETECT(DidUpdateDRMapAt, veskManagerDidUpdateDRMapAt);
    VESK_DETECT(DidUpdateDRBackendRelativeLocationInMapsAt,
                veskManagerDidUpdateDRBackendRelativeLocationInMapsAt);
    VESK_DETECT(OnStartRFRecordingResponseWithIsSuccessAndMessage,
                veskManagerOnStartRFRecordingResponseWithIsSuccessAndMessage);
    VESK_DETECT(OnStopRFRecordingResponseWithMessage,
                veskManagerOnStopRFRecordingResponseWithMessage);
    VESK_DETECT(WillUpdateMapAt, veskManagerWillUpdateMapAt);
    VESK_DETECT(DidUpdateMapAt, veskManagerDidUpdateMapAt);
    VESK_DETECT(DidReceivedAllMapsAt, veskManagerDidReceivedAllMapsAt);
    VESK_DETECT(DidReceivedVirtualBeacons, veskManagerDidReceivedVirtualBeacons);
    VESK_DETECT(DidErrorOccurWithTypeAndDetails, managerDidErrorOccurWithTypeAndDetails);
    VESK_DETECT(DidUpdateLocationInMapsWithSourceAt,
                veskManagerDidUpdateLocationInMapsWithSourceAt);
    VESK_DETECT(DidUpdateRelativeLocationInMapsAt, veskManagerDidUpdateRelativeLocationInMapsAt);
    VESK_DETECT(DidReceivedClientInformation, veskManagerDidReceivedClientInformation);
    VESK_DETECT(DidUpdateLocationDate, veskManagerDidUpdateLocationDate);
    VESK_DETECT(WillUpdateRelativeLocationInMapsAt, veskManagerWillUpdateRelativeLocationInMapsAt);
    VESK_DETECT(WillUpdateLocationInMapsWithSourceAt,
                veskManagerWillUpdateLocationInMapsWithSourceAt);
    VESK_DETECT(DidUpdateLEHeading, veskManagerDidUpdateLEHeading);
    VESK_DETECT(DidUpdateSecondEstimateInMapsAt, veskManagerDidUpdateSecondEstimateInMapsAt);
    VESK_DETECT(DidUpdatePleAndInterceptInMapsAt, veskManagerDidUpdatePleAndInterceptInMapsAt);
    VESK_DETECT(DidUpdateAngleInMapsAt, veskManagerDidUpdateAngleInMapsAt);
    VESK_DETECT(DidLocateWithProbabilityAndRadiusAt,
                veskManagerDidLocateWithProbabilityAndRadiusAt);
    VESK_DETECT(Receive, managerReceive);
    VESK_DETECT(Notifications, managerNotifications);
    VESK_DETECT(DidReceiveNotificationMessage, veskManagerDidReceiveNotificationMessage);
    VESK_DETECT(DidConnect, veskManagerDidConnect);
    VESK_DETECT(Alert, veskManagerAlert);
    VESK_DETECT(DidUpdateStatusOfSetting, veskManagerDidUpdateStatusOfSetting);
    VESK_DETECT(DidUpdateHeading, veskManagerDidUpdateHeading);
    VESK_DETECT(DidUpdateProximityToMinor, veskManagerDidUpdateProximityToMinor);
    VESK_DETECT(DidUpdateLatencyStatsAndBackendRtt, veskManagerDidUpdateLatencyStatsAndBackendRtt);
    VESK_DETECT(DidUpdateNetworkLatency, veskManagerDidUpdateNetworkLatency);
    VESK_DETECT(OverallOutstandingRequestsCount, veskManagerOverallOutstandingRequestsCount);
    VESK_DETECT(TimedOutRequestsCount, veskManagerTimedOutRequestsCount);
    VESK_DETECT(DidRangeBeaconsInRegionAt, veskManagerDidRangeBeaconsInRegionAt);
    VESK_DETECT(RestartScan, veskManagerRestartScan);
    VESK_DETECT(TimeSinceSentForCounter, veskManagerTimeSinceSentForCounter);
    VESK_DETECT(RequestInTimeInts, veskManagerRequestInTimeInts);
    VESK_DETECT(RequestInTimeIntsHistoric, veskManagerRequestInTimeIntsHistoric);
    VESK_DETECT(BeaconsSent, veskManagerBeaconsSent);
    VESK_DETECT(RequestOutTimeInt, veskManagerRequestOutTimeInt);
    VESK_DETECT(DidRangeBeaconsInRegion, managerDidRangeBeaconsInRegion);
#undef VESK_DETECT
    return ops;
}

// Lets the app fetch floor-plan images itself. Both operations are optional; the manager asks
// implements() before each call and holds the data source weakly.
class VSKCentralManagerMapDataSource {
public:
    enum class Op : std::uint8_t { ShouldDownloadMap, DownloadMapWithInfo };

    virtual ~VSKCentralManagerMapDataSource() = default;
    bool implements(Op op) const noexcept { return implemented_.has(op); }

    // True when the app downloads the floor-plan image itself.
    virtual bool shouldDownloadMap(VSKCentralManager&) { return false; }
    // A progress text about the floor-plan download ("SDK will not download the map", ...).
    virtual void veskCentralManagerDownloadMapWithInfo(VSKCentralManager&,
                                                       const std::string& /*info*/) {}

protected:
    explicit VSKCentralManagerMapDataSource(platform::ImplementedOps<Op, 8> implemented)
        : implemented_(implemented) {}

private:
    platform::ImplementedOps<Op, 8> implemented_;
};

}  // namespace vesk::central
