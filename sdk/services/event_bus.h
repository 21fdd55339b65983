// VeskCommonDelegateManager: the SDK's internal event bus.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/received_json.h"
#include "sdk/services/bus_types.h"
#include "sdk/services/common_delegate_protocol.h"
#include "sdk/services/models/beacon.h"
#include "sdk/services/models/beacon_region.h"

namespace vesk::services {

// The SDK's internal publish-and-subscribe hub. Managers post events through the operations below;
// each post calls the matching listener operation on every registered listener that implements it,
// synchronously on the poster's thread, and returns after the last listener has returned.
//
// Listeners are held weakly: a destroyed listener drops out by itself. Membership is by identity,
// so a listener added twice is called once per post.
//
// Every delivery works over a snapshot of the listeners taken under a lock, so a registration on
// another thread never disturbs it. Some deliveries (marked "serialised" below) also hold the bus
// lock for their whole run: they never overlap one another and a registration waits for them. The
// bus lock is recursive, so a listener may post again or register from inside any delivery.
//
// The bus takes no lock of its own while calling a listener of an unmarked operation, and allocates
// nothing per post while it has at most kInlineListeners listeners.
class VeskCommonDelegateManager {
public:
    using Listener = VeskCommonDelegateProtocol;
    static constexpr std::size_t kInlineListeners = 8;

    VeskCommonDelegateManager() = default;
    VeskCommonDelegateManager(const VeskCommonDelegateManager&) = delete;
    VeskCommonDelegateManager& operator=(const VeskCommonDelegateManager&) = delete;

    // The process's bus, created on first use; it lives until the process ends. Tests may make
    // buses of their own.
    static std::shared_ptr<VeskCommonDelegateManager> sharedInstance();

    // "<VeskCommonDelegateManager: 0x...>".
    std::string description() const;

    void addDelegate(const std::shared_ptr<Listener>& listener);
    void removeDelegate(const std::shared_ptr<Listener>& listener);
    // The listeners still alive, in registration order.
    std::vector<std::weak_ptr<Listener>> delegates() const;
    void setDelegates(const std::vector<std::weak_ptr<Listener>>& listeners);

    void isSocketConnected(bool connected);
    // Delivered as a reason name: 0 "SERVER_OCRA_AUTH_FAILED", 1 "CLIENT_OCRA_AUTH_FAILED",
    // 2 "CLIENT_WILLFUL_TERMINATION", 3 "SERVER_AUTH_RESPONSE_NOT_RECEIVED", any other
    // "OTHER_ERROR_ISSUES".
    void setSocketDisconnectReason(std::int32_t code);
    // Delivered as lost / sent (not-a-number or infinity when sent is 0) and the time unchanged.
    void pingTestResultLossAndTotalPingAndTime(std::int32_t lost, std::int32_t sent,
                                               double seconds);
    void setConnectionStats(const nlohmann::json& connectionStats);
    void setTotalConnectionTime(double milliseconds);
    // The response as received: its text and its document, read once for every listener.
    void locationResponseReceivedAndHandle(const platform::ReceivedJson& response,
                                           std::int32_t handle);
    void setRecognizedBeacons(const nlohmann::json& beamRecords);
    void setUnrecognizedBeacons(const nlohmann::json& beacons);
    void setUnknownPacketCount(std::int32_t count);
    void enteredRegion(const nlohmann::json& region);  // serialised
    void exitedRegion(const nlohmann::json& region);   // serialised
    void setUpdatedHeading(const VeskHeadingSample& heading);
    void setUpdatedLinearAccelerationData(double x, double y, double z);  // serialised
    void setRangeBeaconsInRegion(const std::vector<VSKBeacon>& beacons,
                                 const VSKBeaconRegion& region);
    void siteInformationReceived(const nlohmann::json& reply);    // serialised
    void beaconInformationReceived(const nlohmann::json& reply);  // serialised
    void mapInformationReceived(const nlohmann::json& reply);
    void virtualBeaconInformationReceived(const nlohmann::json& reply);  // serialised
    void clientInformationReceived(const nlohmann::json& reply);         // serialised
    void siteSearchInformationReceived(const nlohmann::json& reply);     // serialised
    void clientUpdateReceived(const nlohmann::json& reply);              // serialised
    void notificationReceived(const nlohmann::json& notification);
    // Note the order: the device latency comes first here, the back-end round-trip time first in
    // the listener operation.
    void setDeviceLatencyAndBackendRTTAndSeqNumAndWebsocketNum(double deviceLatency,
                                                               double backendRTT,
                                                               std::int64_t seqNum,
                                                               std::int64_t websocketNum);
    void setNetworkLatency(double latency);
    void setPercentageUnansweredPackets(double percentage);
    void setPercentageConsecutiveUnansweredPackets(double percentage);
    void setUnansweredRequestCount(std::int64_t count);
    void setTimedOutRequestCount(std::int64_t count);
    // The client message as received: its text and its document, read once for every listener.
    void setReceiveClientMsg(const platform::ReceivedJson& message);
    void updatedDeadReckoningLocationXAndY(double x, double y);
    void updatedProximityInOrgName(std::int32_t minor, const std::string& orgName);
    // The secret is passed through; the bus neither keeps nor logs it.
    void setVeskIDOrgIDOrgSecret(const std::string& veskID, const std::string& orgID,
                                 const std::string& orgSecret);  // serialised
    void setLocationRequestAndRequestedTimeAndSequenceNumberAndRequestSeqNumAndWebsocketCounter(
        const VeskLocationRequestPayload& request, VeskDate sentAt, std::int32_t handle,
        std::int64_t requestSeqNum, std::int64_t websocketCounter);
    void setLastLocationRequestSentDate(VeskDate date);
    void setLastLocationResponseReceivedDate(VeskDate date);
    void setBeaconList(const VeskQBLEList& beaconList);
    void setDeadReckoningCounter(std::int32_t counter);
    void setSendProtocol(const std::string& protocol);
    void setAppLog(const nlohmann::json& appLog);
    void setStaticX(double x);  // serialised
    void setStaticY(double y);  // serialised
    // Delivered as (on, stop-and-go), where stop-and-go is true exactly when the mode contains
    // "Stop" (case-sensitive); no mode means false.
    void setDataCollectionModeAndDataCollectionMode(
        bool on, std::optional<std::string_view> mode);  // serialised
    void setVelocityAndStartXStartYAndDestXDestY(double velocity, double startX, double startY,
                                                 double destX,
                                                 double destY);  // serialised

private:
    struct Member {
        const Listener* identity;
        std::weak_ptr<Listener> listener;
    };
    enum class Delivery { Serialised, Snapshot };

    template <class Call>
    void deliver(Delivery delivery, VeskCommonDelegateOp op, Call&& call);

    // Held by registrations and for the whole run of serialised deliveries. Taken before
    // membersMutex_.
    mutable std::recursive_mutex busMutex_;
    // Guards members_; held only to change or copy it, never while a listener runs.
    mutable std::mutex membersMutex_;
    std::vector<Member> members_;
};

}  // namespace vesk::services
