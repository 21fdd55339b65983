// The event bus's listener protocol and its optional operations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/base/implemented_ops.h"
#include "platform/text/received_json.h"
#include "sdk/services/bus_types.h"
#include "sdk/services/models/beacon.h"
#include "sdk/services/models/beacon_region.h"

namespace vesk::services {

class VeskCommonDelegateManager;

// The listener operations of the event bus, in declaration order.
enum class VeskCommonDelegateOp : std::uint8_t {
    SocketConnectionStatus,
    SocketDisconnectionReason,
    PingTestResultsAndTime,
    DidUpdateConnectionStats,
    DidUpdateTotalConnectionTime,
    DidReceiveLocationResponseAndHandle,
    DidHearRecognizedBeacons,
    DidHearUnrecognizedBeacons,
    DidHearUnknownPackets,
    DidEnterRegion,
    DidExitRegion,
    DidUpdateHeading,
    DidUpdateLinearAccelerationData,
    DidUpdateQuaternionData,  // declared for listeners; the bus never delivers it
    DidRangeVSKBeaconsInRegion,
    DidReceiveSiteInformation,
    DidReceiveBeaconInformation,
    DidReceiveMapInformation,
    DidReceiveVirtualBeaconInformation,
    DidReceiveClientInformation,
    DidReceiveSiteSearchInformation,
    DidReceiveClientUpdate,
    DidReceiveNotificationInformation,
    DidUpdateBackendRTTAndDeviceLatencySeqNumWebsocketNum,
    DidUpdateNetworkLatency,
    DidUpdateUnansweredRequestPercentage,
    DidUpdateConsecutiveUnansweredRequestPercentage,
    DidUpdateUnansweredRequestsCount,
    DidUpdateTimedOutRequestsCount,
    DidReceiveClientMsg,
    DidUpdateDeadReckoningLocationWithXAndY,
    DidUpdateProximityMinorInOrgName,
    DidSetVeskIDOrgIDOrgSecret,
    DidSendLocationRequestAtTimeAndSequenceNumberAndRequestSeqNumAndWebsocketCounter,
    DidUpdateLocationRequestDate,
    DidUpdateLocationResponseDate,
    DidUpdateBeaconList,
    DidUpdateDeadReckoningCounter,
    DidUpdateProtocol,
    DidUpdateAppLog,
    DidUpdateStaticX,
    DidUpdateStaticY,
    IsDataCollectionOnInMode,
    DidUpdateVelocityAndStartXStartYAndDestXDestY,
};

inline constexpr std::size_t kVeskCommonDelegateOpCount = 44;
static_assert(
    static_cast<std::size_t>(VeskCommonDelegateOp::DidUpdateVelocityAndStartXStartYAndDestXDestY) +
        1 ==
    kVeskCommonDelegateOpCount);

// The set of listener operations that a listener class implements.
using VeskCommonDelegateOpSet =
    platform::ImplementedOps<VeskCommonDelegateOp, kVeskCommonDelegateOpCount>;

// A listener of the event bus. Every operation is optional: a listener overrides the ones it wants
// and declares them in the set it passes to the constructor, which the bus asks through
// implements() before each call. The first argument is always the bus that delivers.
//
// A listener class can let the set be worked out from its overrides:
//
//     class Diagnostics : public VeskCommonDelegateProtocol {
//     public:
//         Diagnostics() : VeskCommonDelegateProtocol(implementedCommonDelegateOps<Diagnostics>())
//         {} void managerSocketConnectionStatus(VeskCommonDelegateManager& manager, bool connected)
//         override;
//     };
//
// Listeners are held weakly by the bus and called on the poster's thread, from any thread.
class VeskCommonDelegateProtocol {
public:
    virtual ~VeskCommonDelegateProtocol() = default;

    bool implements(VeskCommonDelegateOp op) const noexcept { return implemented_.has(op); }

    virtual void managerSocketConnectionStatus(VeskCommonDelegateManager& /*manager*/,
                                               bool /*connected*/) {}
    virtual void managerSocketDisconnectionReason(VeskCommonDelegateManager& /*manager*/,
                                                  const std::string& /*reason*/) {}
    // Lost pings divided by sent pings, and the test's duration in seconds.
    virtual void managerPingTestResultsAndTime(VeskCommonDelegateManager& /*manager*/,
                                               double /*lossRatio*/, double /*seconds*/) {}
    virtual void managerDidUpdateConnectionStats(VeskCommonDelegateManager& /*manager*/,
                                                 const nlohmann::json& /*connectionStats*/) {}
    // Milliseconds that opening and authenticating the connection took.
    virtual void managerDidUpdateTotalConnectionTime(VeskCommonDelegateManager& /*manager*/,
                                                     double /*milliseconds*/) {}
    // The location response as received: response.document() is the decoded dictionary (parsed
    // once for every listener), response.text() the text it was read from. Both are valid for the
    // call only.
    virtual void managerDidReceiveLocationResponseAndHandle(
        VeskCommonDelegateManager& /*manager*/, const platform::ReceivedJson& /*response*/,
        std::int32_t /*handle*/) {}
    // An array of beam records.
    virtual void managerDidHearRecognizedBeacons(VeskCommonDelegateManager& /*manager*/,
                                                 const nlohmann::json& /*beamRecords*/) {}
    virtual void managerDidHearUnrecognizedBeacons(VeskCommonDelegateManager& /*manager*/,
                                                   const nlohmann::json& /*beacons*/) {}
    virtual void managerDidHearUnknownPackets(VeskCommonDelegateManager& /*manager*/,
                                              std::int32_t /*count*/) {}
    // A dictionary with "uuid" and "name".
    virtual void managerDidEnterRegion(VeskCommonDelegateManager& /*manager*/,
                                       const nlohmann::json& /*region*/) {}
    // A dictionary with "uuid" and "name".
    virtual void managerDidExitRegion(VeskCommonDelegateManager& /*manager*/,
                                      const nlohmann::json& /*region*/) {}
    virtual void managerDidUpdateHeading(VeskCommonDelegateManager& /*manager*/,
                                         const VeskHeadingSample& /*heading*/) {}
    virtual void managerDidUpdateLinearAccelerationData(VeskCommonDelegateManager& /*manager*/,
                                                        double /*x*/, double /*y*/, double /*z*/) {}
    virtual void managerDidUpdateQuaternionData(VeskCommonDelegateManager& /*manager*/,
                                                double /*x*/, double /*y*/, double /*z*/,
                                                double /*w*/) {}
    virtual void managerDidRangeVSKBeaconsInRegion(VeskCommonDelegateManager& /*manager*/,
                                                   const std::vector<VSKBeacon>& /*beacons*/,
                                                   const VSKBeaconRegion& /*region*/) {}
    // Decoded REST replies: an array or a dictionary.
    virtual void managerDidReceiveSiteInformation(VeskCommonDelegateManager& /*manager*/,
                                                  const nlohmann::json& /*reply*/) {}
    virtual void managerDidReceiveBeaconInformation(VeskCommonDelegateManager& /*manager*/,
                                                    const nlohmann::json& /*reply*/) {}
    virtual void managerDidReceiveMapInformation(VeskCommonDelegateManager& /*manager*/,
                                                 const nlohmann::json& /*reply*/) {}
    virtual void managerDidReceiveVirtualBeaconInformation(VeskCommonDelegateManager& /*manager*/,
                                                           const nlohmann::json& /*reply*/) {}
    virtual void managerDidReceiveClientInformation(VeskCommonDelegateManager& /*manager*/,
                                                    const nlohmann::json& /*reply*/) {}
    virtual void managerDidReceiveSiteSearchInformation(VeskCommonDelegateManager& /*manager*/,
                                                        const nlohmann::json& /*reply*/) {}
    virtual void managerDidReceiveClientUpdate(VeskCommonDelegateManager& /*manager*/,
                                               const nlohmann::json& /*reply*/) {}
    virtual void managerDidReceiveNotificationInformation(VeskCommonDelegateManager& /*manager*/,
                                                          const nlohmann::json& /*notification*/) {}
    // Milliseconds.
    virtual void managerDidUpdateBackendRTTAndDeviceLatencySeqNumWebsocketNum(
        VeskCommonDelegateManager& /*manager*/, double /*backendRTT*/, double /*deviceLatency*/,
        std::int64_t /*seqNum*/, std::int64_t /*websocketNum*/) {}
    // Milliseconds.
    virtual void managerDidUpdateNetworkLatency(VeskCommonDelegateManager& /*manager*/,
                                                double /*latency*/) {}
    virtual void managerDidUpdateUnansweredRequestPercentage(VeskCommonDelegateManager& /*manager*/,
                                                             double /*percentage*/) {}
    virtual void managerDidUpdateConsecutiveUnansweredRequestPercentage(
        VeskCommonDelegateManager& /*manager*/, double /*percentage*/) {}
    virtual void managerDidUpdateUnansweredRequestsCount(VeskCommonDelegateManager& /*manager*/,
                                                         std::int64_t /*count*/) {}
    virtual void managerDidUpdateTimedOutRequestsCount(VeskCommonDelegateManager& /*manager*/,
                                                       std::int64_t /*count*/) {}
    // The client message as received: message.text() is its text, message.document() its
    // document (read once for every listener; discarded when the text is not JSON). Both are valid
    // for the call only.
    virtual void managerDidReceiveClientMsg(VeskCommonDelegateManager& /*manager*/,
                                            const platform::ReceivedJson& /*message*/) {}
    // Metres.
    virtual void managerDidUpdateDeadReckoningLocationWithXAndY(
        VeskCommonDelegateManager& /*manager*/, double /*x*/, double /*y*/) {}
    virtual void managerDidUpdateProximityMinorInOrgName(VeskCommonDelegateManager& /*manager*/,
                                                         std::int32_t /*minor*/,
                                                         const std::string& /*orgName*/) {}
    virtual void managerDidSetVeskIDOrgIDOrgSecret(VeskCommonDelegateManager& /*manager*/,
                                                   const std::string& /*veskID*/,
                                                   const std::string& /*orgID*/,
                                                   const std::string& /*orgSecret*/) {}
    virtual void
    managerDidSendLocationRequestAtTimeAndSequenceNumberAndRequestSeqNumAndWebsocketCounter(
        VeskCommonDelegateManager& /*manager*/, const VeskLocationRequestPayload& /*request*/,
        VeskDate /*sentAt*/, std::int32_t /*handle*/, std::int64_t /*requestSeqNum*/,
        std::int64_t /*websocketCounter*/) {}
    virtual void managerDidUpdateLocationRequestDate(VeskCommonDelegateManager& /*manager*/,
                                                     VeskDate /*date*/) {}
    virtual void managerDidUpdateLocationResponseDate(VeskCommonDelegateManager& /*manager*/,
                                                      VeskDate /*date*/) {}
    virtual void managerDidUpdateBeaconList(VeskCommonDelegateManager& /*manager*/,
                                            const VeskQBLEList& /*beaconList*/) {}
    virtual void managerDidUpdateDeadReckoningCounter(VeskCommonDelegateManager& /*manager*/,
                                                      std::int32_t /*counter*/) {}
    // "UDP" or "TCP".
    virtual void managerDidUpdateProtocol(VeskCommonDelegateManager& /*manager*/,
                                          const std::string& /*protocol*/) {}
    virtual void managerDidUpdateAppLog(VeskCommonDelegateManager& /*manager*/,
                                        const nlohmann::json& /*appLog*/) {}
    virtual void managerDidUpdateStaticX(VeskCommonDelegateManager& /*manager*/, double /*x*/) {}
    virtual void managerDidUpdateStaticY(VeskCommonDelegateManager& /*manager*/, double /*y*/) {}
    virtual void managerIsDataCollectionOnInMode(VeskCommonDelegateManager& /*manager*/,
                                                 bool /*on*/, bool /*stopAndGo*/) {}
    virtual void managerDidUpdateVelocityAndStartXStartYAndDestXDestY(
        VeskCommonDelegateManager& /*manager*/, double /*velocity*/, double /*startX*/,
        double /*startY*/, double /*destX*/, double /*destY*/) {}

protected:
    explicit VeskCommonDelegateProtocol(VeskCommonDelegateOpSet implemented)
        : implemented_(implemented) {}

private:
    VeskCommonDelegateOpSet implemented_;
};

// The operations that `Listener` overrides (directly or through a base between it and the
// protocol). Overrides must be accessible, i.e. public.
template <class Listener>
constexpr VeskCommonDelegateOpSet implementedCommonDelegateOps() {
    static_assert(std::is_base_of_v<VeskCommonDelegateProtocol, Listener>);
    using P = VeskCommonDelegateProtocol;
    VeskCommonDelegateOpSet set;
#define VESK_DETECT_OVERRIDE(op, member)                                              \
    if constexpr (!std::is_same_v<decltype(&Listener::member), decltype(&P::member)>) \
    set.add(VeskCommonDelegateOp::op)
    VESK_DETECT_OVERRIDE(SocketConnectionStatus, managerSocketConnectionStatus);
    VESK_DETECT_OVERRIDE(SocketDisconnectionReason, managerSocketDisconnectionReason);
    VESK_DETECT_OVERRIDE(PingTestResultsAndTime, managerPingTestResultsAndTime);
    VESK_DETECT_OVERRIDE(DidUpdateConnectionStats, managerDidUpdateConnectionStats);
    VESK_DETECT_OVERRIDE(DidUpdateTotalConnectionTime, managerDidUpdateTotalConnectionTime);
    VESK_DETECT_OVERRIDE(DidReceiveLocationResponseAndHandle,
                         managerDidReceiveLocationResponseAndHandle);
    VESK_DETECT_OVERRIDE(DidHearRecognizedBeacons, managerDidHearRecognizedBeacons);
    VESK_DETECT_OVERRIDE(DidHearUnrecognizedBeacons, managerDidHearUnrecognizedBeacons);
    VESK_DETECT_OVERRIDE(DidHearUnknownPackets, managerDidHearUnknownPackets);
    VESK_DETECT_OVERRIDE(DidEnterRegion, managerDidEnterRegion);
    VESK_DETECT_OVERRIDE(DidExitRegion, managerDidExitRegion);
    VESK_DETECT_OVERRIDE(DidUpdateHeading, managerDidUpdateHeading);
    VESK_DETECT_OVERRIDE(DidUpdateLinearAccelerationData, managerDidUpdateLinearAccelerationData);
    VESK_DETECT_OVERRIDE(DidUpdateQuaternionData, managerDidUpdateQuaternionData);
    VESK_DETECT_OVERRIDE(DidRangeVSKBeaconsInRegion, managerDidRangeVSKBeaconsInRegion);
    VESK_DETECT_OVERRIDE(DidReceiveSiteInformation, managerDidReceiveSiteInformation);
    VESK_DETECT_OVERRIDE(DidReceiveBeaconInformation, managerDidReceiveBeaconInformation);
    VESK_DETECT_OVERRIDE(DidReceiveMapInformation, managerDidReceiveMapInformation);
    VESK_DETECT_OVERRIDE(DidReceiveVirtualBeaconInformation,
                         managerDidReceiveVirtualBeaconInformation);
    VESK_DETECT_OVERRIDE(DidReceiveClientInformation, managerDidReceiveClientInformation);
    VESK_DETECT_OVERRIDE(DidReceiveSiteSearchInformation, managerDidReceiveSiteSearchInformation);
    VESK_DETECT_OVERRIDE(DidReceiveClientUpdate, managerDidReceiveClientUpdate);
    VESK_DETECT_OVERRIDE(DidReceiveNotificationInformation,
                         managerDidReceiveNotificationInformation);
    VESK_DETECT_OVERRIDE(DidUpdateBackendRTTAndDeviceLatencySeqNumWebsocketNum,
                         managerDidUpdateBackendRTTAndDeviceLatencySeqNumWebsocketNum);
    VESK_DETECT_OVERRIDE(DidUpdateNetworkLatency, managerDidUpdateNetworkLatency);
    VESK_DETECT_OVERRIDE(DidUpdateUnansweredRequestPercentage,
                         managerDidUpdateUnansweredRequestPercentage);
    VESK_DETECT_OVERRIDE(DidUpdateConsecutiveUnansweredRequestPercentage,
                         managerDidUpdateConsecutiveUnansweredRequestPercentage);
    VESK_DETECT_OVERRIDE(DidUpdateUnansweredRequestsCount, managerDidUpdateUnansweredRequestsCount);
    VESK_DETECT_OVERRIDE(DidUpdateTimedOutRequestsCount, managerDidUpdateTimedOutRequestsCount);
    VESK_DETECT_OVERRIDE(DidReceiveClientMsg, managerDidReceiveClientMsg);
    VESK_DETECT_OVERRIDE(DidUpdateDeadReckoningLocationWithXAndY,
                         managerDidUpdateDeadReckoningLocationWithXAndY);
    VESK_DETECT_OVERRIDE(DidUpdateProximityMinorInOrgName, managerDidUpdateProximityMinorInOrgName);
    VESK_DETECT_OVERRIDE(DidSetVeskIDOrgIDOrgSecret, managerDidSetVeskIDOrgIDOrgSecret);
    VESK_DETECT_OVERRIDE(
        DidSendLocationRequestAtTimeAndSequenceNumberAndRequestSeqNumAndWebsocketCounter,
        managerDidSendLocationRequestAtTimeAndSequenceNumberAndRequestSeqNumAndWebsocketCounter);
    VESK_DETECT_OVERRIDE(DidUpdateLocationRequestDate, managerDidUpdateLocationRequestDate);
    VESK_DETECT_OVERRIDE(DidUpdateLocationResponseDate, managerDidUpdateLocationResponseDate);
    VESK_DETECT_OVERRIDE(DidUpdateBeaconList, managerDidUpdateBeaconList);
    VESK_DETECT_OVERRIDE(DidUpdateDeadReckoningCounter, managerDidUpdateDeadReckoningCounter);
    VESK_DETECT_OVERRIDE(DidUpdateProtocol, managerDidUpdateProtocol);
    VESK_DETECT_OVERRIDE(DidUpdateAppLog, managerDidUpdateAppLog);
    VESK_DETECT_OVERRIDE(DidUpdateStaticX, managerDidUpdateStaticX);
    VESK_DETECT_OVERRIDE(DidUpdateStaticY, managerDidUpdateStaticY);
    VESK_DETECT_OVERRIDE(IsDataCollectionOnInMode, managerIsDataCollectionOnInMode);
    VESK_DETECT_OVERRIDE(DidUpdateVelocityAndStartXStartYAndDestXDestY,
                         managerDidUpdateVelocityAndStartXStartYAndDestXDestY);
#undef VESK_DETECT_OVERRIDE
    return set;
}

}  // namespace vesk::services
