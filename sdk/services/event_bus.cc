/*
 * Broadcasts SDK events to the registered listeners. Listeners are held weakly, each as its raw
 * address plus a weak_ptr, and dead entries are pruned whenever the list changes. Every public
 * post goes through deliver, which copies the live listeners that implement the event's op under
 * membersMutex_ and then calls each one with no lock on the list. Serialised posts also hold the
 * recursive busMutex_ for the whole delivery, which addDelegate, removeDelegate and setDelegates
 * take as well. Snapshot posts skip busMutex_, so they can overlap list changes and other posts.
 */
#include "sdk/services/event_bus.h"

#include <algorithm>
#include <array>
#include <boost/container/small_vector.hpp>
#include <utility>

#include "sdk/services/logging/log_event.h"
#include "sdk/services/models/text_form.h"

namespace vesk::services {

namespace {

using Op = VeskCommonDelegateOp;

// Records the bus's creation in the SDK log: a debug entry "Initialized: <description>", tagged
// with the bus's class name.
void noteCreated(const VeskCommonDelegateManager& bus) {
    VeskLogEvent::logDebugMessage("Initialized: " + bus.description(), &bus);
}

// Codes 0 to 3 map to their own names. Anything else, including a negative code, maps to
// "OTHER_ERROR_ISSUES": -1 becomes 4294967295 as unsigned, and min clamps that to 4.
const std::string& disconnectReasonName(std::int32_t code) {
    static const std::array<std::string, 5> kNames = {
        "SERVER_OCRA_AUTH_FAILED",    "CLIENT_OCRA_AUTH_FAILED",
        "CLIENT_WILLFUL_TERMINATION", "SERVER_AUTH_RESPONSE_NOT_RECEIVED",
        "OTHER_ERROR_ISSUES",
    };
    // Compared as unsigned, so negative codes are "other" too.
    const auto index = static_cast<std::uint32_t>(code);
    return kNames[std::min<std::uint32_t>(index, 4)];
}

// Two weak_ptrs name the same listener when neither orders before the other by owner, which means
// they share one control block. An expired pointer still compares by that block.
bool sameListener(const std::weak_ptr<VeskCommonDelegateProtocol>& a,
                  const std::weak_ptr<VeskCommonDelegateProtocol>& b) {
    return !a.owner_before(b) && !b.owner_before(a);
}

}  // namespace

// The lambda runs once, and a function-local static is initialised thread-safely. The heap-held
// shared_ptr is never deleted, so every caller gets the same bus and the creation is logged only
// once.
std::shared_ptr<VeskCommonDelegateManager> VeskCommonDelegateManager::sharedInstance() {
    // Never destroyed, so that managers may still post while the process exits.
    static const auto* const instance = [] {
        auto* bus = new std::shared_ptr<VeskCommonDelegateManager>(
            std::make_shared<VeskCommonDelegateManager>());
        noteCreated(**bus);
        return bus;
    }();
    return *instance;
}

// Includes the instance address, which is what the creation log entry records.
std::string VeskCommonDelegateManager::description() const {
    return text_form::format("<VeskCommonDelegateManager: %p>", static_cast<const void*>(this));
}

// A null listener is ignored, so no member ever has a null identity.
void VeskCommonDelegateManager::addDelegate(const std::shared_ptr<Listener>& listener) {
    if (!listener) {
        return;
    }
    // Locks are taken as busMutex_ then membersMutex_, the same order deliver uses, so the two
    // paths cannot deadlock against each other.
    std::lock_guard bus(busMutex_);
    std::lock_guard members(membersMutex_);
    // Pruning expired entries first stops a dead listener's reused address from blocking a new
    // registration.
    std::erase_if(members_, [](const Member& m) { return m.listener.expired(); });
    const std::weak_ptr<Listener> weak = listener;
    // A match needs both the same address and the same control block, so a new object built at a
    // freed listener's address is still added. Adding a listener twice keeps one entry, and it is
    // called once per post.
    const bool present = std::any_of(members_.begin(), members_.end(), [&](const Member& m) {
        return m.identity == listener.get() && sameListener(m.listener, weak);
    });
    if (!present) {
        members_.push_back({listener.get(), weak});
    }
}

void VeskCommonDelegateManager::removeDelegate(const std::shared_ptr<Listener>& listener) {
    std::lock_guard bus(busMutex_);
    std::lock_guard members(membersMutex_);
    // Matches by address alone. A null argument matches no entry, so the call then only prunes
    // expired members.
    std::erase_if(members_, [&](const Member& m) {
        return m.listener.expired() || m.identity == listener.get();
    });
}

// Returns only listeners alive at the time of the call. Each may still expire before the caller
// locks it.
std::vector<std::weak_ptr<VeskCommonDelegateProtocol>> VeskCommonDelegateManager::delegates()
    const {
    std::lock_guard members(membersMutex_);
    std::vector<std::weak_ptr<Listener>> out;
    for (const Member& m : members_) {
        if (!m.listener.expired()) {
            out.push_back(m.listener);
        }
    }
    return out;
}

// Replaces the whole list and drops null or expired entries through addDelegate.
void VeskCommonDelegateManager::setDelegates(
    const std::vector<std::weak_ptr<Listener>>& listeners) {
    std::lock_guard bus(busMutex_);
    {
        // The inner scope releases membersMutex_ before addDelegate takes it again. busMutex_
        // stays held, and re-entering it is allowed because it is recursive, so no Serialised post
        // sees the list half rebuilt.
        std::lock_guard members(membersMutex_);
        members_.clear();
    }
    for (const auto& weak : listeners) {
        addDelegate(weak.lock());
    }
}

// With fewer than kInlineListeners matching listeners, the snapshot needs no heap allocation.
template <class Call>
void VeskCommonDelegateManager::deliver(Delivery delivery, Op op, Call&& call) {
    // Stays unlocked for Snapshot posts, which then run alongside list changes and other posts on
    // other threads.
    std::unique_lock<std::recursive_mutex> serialised;
    if (delivery == Delivery::Serialised) {
        serialised = std::unique_lock(busMutex_);
    }
    // Strong references keep every listener alive until the post is over.
    boost::container::small_vector<std::shared_ptr<Listener>, kInlineListeners> snapshot;
    {
        std::lock_guard members(membersMutex_);
        for (const Member& m : members_) {
            // Listeners that do not implement `op` are never called for it. A listener that has
            // expired is skipped.
            if (auto listener = m.listener.lock(); listener && listener->implements(op)) {
                snapshot.push_back(std::move(listener));
            }
        }
    }
    // Callbacks run without membersMutex_, so a listener may add or remove listeners during a
    // post. That does not change who receives the current post: a listener removed mid-post is
    // still called, and one added is not.
    for (const auto& listener : snapshot) {
        call(*listener);
    }
}

void VeskCommonDelegateManager::isSocketConnected(bool connected) {
    deliver(Delivery::Snapshot, Op::SocketConnectionStatus,
            [&](Listener& l) { l.managerSocketConnectionStatus(*this, connected); });
}

void VeskCommonDelegateManager::setSocketDisconnectReason(std::int32_t code) {
    // The name is looked up once, before the walk over listeners, and every listener gets a
    // reference to the same string.
    const std::string& reason = disconnectReasonName(code);
    deliver(Delivery::Snapshot, Op::SocketDisconnectionReason,
            [&](Listener& l) { l.managerSocketDisconnectionReason(*this, reason); });
}

void VeskCommonDelegateManager::pingTestResultLossAndTotalPingAndTime(std::int32_t lost,
                                                                      std::int32_t sent,
                                                                      double seconds) {
    // For example, 3 lost of 10 sent gives 0.3, a fraction rather than a percentage.
    const double ratio = static_cast<double>(lost) / static_cast<double>(sent);
    deliver(Delivery::Snapshot, Op::PingTestResultsAndTime,
            [&](Listener& l) { l.managerPingTestResultsAndTime(*this, ratio, seconds); });
}

void VeskCommonDelegateManager::setConnectionStats(const nlohmann::json& connectionStats) {
    deliver(Delivery::Snapshot, Op::DidUpdateConnectionStats,
            [&](Listener& l) { l.managerDidUpdateConnectionStats(*this, connectionStats); });
}

void VeskCommonDelegateManager::setTotalConnectionTime(double milliseconds) {
    deliver(Delivery::Snapshot, Op::DidUpdateTotalConnectionTime,
            [&](Listener& l) { l.managerDidUpdateTotalConnectionTime(*this, milliseconds); });
}

void VeskCommonDelegateManager::locationResponseReceivedAndHandle(
    const platform::ReceivedJson& response, std::int32_t handle) {
    deliver(Delivery::Snapshot, Op::DidReceiveLocationResponseAndHandle, [&](Listener& l) {
        l.managerDidReceiveLocationResponseAndHandle(*this, response, handle);
    });
}

void VeskCommonDelegateManager::setRecognizedBeacons(const nlohmann::json& beamRecords) {
    deliver(Delivery::Snapshot, Op::DidHearRecognizedBeacons,
            [&](Listener& l) { l.managerDidHearRecognizedBeacons(*this, beamRecords); });
}

void VeskCommonDelegateManager::setUnrecognizedBeacons(const nlohmann::json& beacons) {
    deliver(Delivery::Snapshot, Op::DidHearUnrecognizedBeacons,
            [&](Listener& l) { l.managerDidHearUnrecognizedBeacons(*this, beacons); });
}

void VeskCommonDelegateManager::setUnknownPacketCount(std::int32_t count) {
    deliver(Delivery::Snapshot, Op::DidHearUnknownPackets,
            [&](Listener& l) { l.managerDidHearUnknownPackets(*this, count); });
}

void VeskCommonDelegateManager::enteredRegion(const nlohmann::json& region) {
    // Serialised, so entry and exit posts from different threads reach listeners one after the
    // other rather than interleaved.
    deliver(Delivery::Serialised, Op::DidEnterRegion,
            [&](Listener& l) { l.managerDidEnterRegion(*this, region); });
}

void VeskCommonDelegateManager::exitedRegion(const nlohmann::json& region) {
    deliver(Delivery::Serialised, Op::DidExitRegion,
            [&](Listener& l) { l.managerDidExitRegion(*this, region); });
}

void VeskCommonDelegateManager::setUpdatedHeading(const VeskHeadingSample& heading) {
    deliver(Delivery::Snapshot, Op::DidUpdateHeading,
            [&](Listener& l) { l.managerDidUpdateHeading(*this, heading); });
}

void VeskCommonDelegateManager::setUpdatedLinearAccelerationData(double x, double y, double z) {
    // Serialised like the region posts. Each sample is delivered to every listener before another
    // Serialised post can begin.
    deliver(Delivery::Serialised, Op::DidUpdateLinearAccelerationData,
            [&](Listener& l) { l.managerDidUpdateLinearAccelerationData(*this, x, y, z); });
}

void VeskCommonDelegateManager::setRangeBeaconsInRegion(const std::vector<VSKBeacon>& beacons,
                                                        const VSKBeaconRegion& region) {
    deliver(Delivery::Snapshot, Op::DidRangeVSKBeaconsInRegion,
            [&](Listener& l) { l.managerDidRangeVSKBeaconsInRegion(*this, beacons, region); });
}

void VeskCommonDelegateManager::siteInformationReceived(const nlohmann::json& reply) {
    deliver(Delivery::Serialised, Op::DidReceiveSiteInformation,
            [&](Listener& l) { l.managerDidReceiveSiteInformation(*this, reply); });
}

void VeskCommonDelegateManager::beaconInformationReceived(const nlohmann::json& reply) {
    deliver(Delivery::Serialised, Op::DidReceiveBeaconInformation,
            [&](Listener& l) { l.managerDidReceiveBeaconInformation(*this, reply); });
}

void VeskCommonDelegateManager::mapInformationReceived(const nlohmann::json& reply) {
    deliver(Delivery::Snapshot, Op::DidReceiveMapInformation,
            [&](Listener& l) { l.managerDidReceiveMapInformation(*this, reply); });
}

void VeskCommonDelegateManager::virtualBeaconInformationReceived(const nlohmann::json& reply) {
    deliver(Delivery::Serialised, Op::DidReceiveVirtualBeaconInformation,
            [&](Listener& l) { l.managerDidReceiveVirtualBeaconInformation(*this, reply); });
}

void VeskCommonDelegateManager::clientInformationReceived(const nlohmann::json& reply) {
    deliver(Delivery::Serialised, Op::DidReceiveClientInformation,
            [&](Listener& l) { l.managerDidReceiveClientInformation(*this, reply); });
}

void VeskCommonDelegateManager::siteSearchInformationReceived(const nlohmann::json& reply) {
    deliver(Delivery::Serialised, Op::DidReceiveSiteSearchInformation,
            [&](Listener& l) { l.managerDidReceiveSiteSearchInformation(*this, reply); });
}

void VeskCommonDelegateManager::clientUpdateReceived(const nlohmann::json& reply) {
    deliver(Delivery::Serialised, Op::DidReceiveClientUpdate,
            [&](Listener& l) { l.managerDidReceiveClientUpdate(*this, reply); });
}

void VeskCommonDelegateManager::notificationReceived(const nlohmann::json& notification) {
    deliver(Delivery::Snapshot, Op::DidReceiveNotificationInformation,
            [&](Listener& l) { l.managerDidReceiveNotificationInformation(*this, notification); });
}

void VeskCommonDelegateManager::setDeviceLatencyAndBackendRTTAndSeqNumAndWebsocketNum(
    double deviceLatency, double backendRTT, std::int64_t seqNum, std::int64_t websocketNum) {
    // The listener method takes the round trip before the device latency, so the two arrive in the
    // opposite order to this method's parameters.
    deliver(Delivery::Snapshot, Op::DidUpdateBackendRTTAndDeviceLatencySeqNumWebsocketNum,
            [&](Listener& l) {
                l.managerDidUpdateBackendRTTAndDeviceLatencySeqNumWebsocketNum(
                    *this, backendRTT, deviceLatency, seqNum, websocketNum);
            });
}

void VeskCommonDelegateManager::setNetworkLatency(double latency) {
    deliver(Delivery::Snapshot, Op::DidUpdateNetworkLatency,
            [&](Listener& l) { l.managerDidUpdateNetworkLatency(*this, latency); });
}

void VeskCommonDelegateManager::setPercentageUnansweredPackets(double percentage) {
    deliver(Delivery::Snapshot, Op::DidUpdateUnansweredRequestPercentage,
            [&](Listener& l) { l.managerDidUpdateUnansweredRequestPercentage(*this, percentage); });
}

void VeskCommonDelegateManager::setPercentageConsecutiveUnansweredPackets(double percentage) {
    deliver(Delivery::Snapshot, Op::DidUpdateConsecutiveUnansweredRequestPercentage,
            [&](Listener& l) {
                l.managerDidUpdateConsecutiveUnansweredRequestPercentage(*this, percentage);
            });
}

void VeskCommonDelegateManager::setUnansweredRequestCount(std::int64_t count) {
    deliver(Delivery::Snapshot, Op::DidUpdateUnansweredRequestsCount,
            [&](Listener& l) { l.managerDidUpdateUnansweredRequestsCount(*this, count); });
}

void VeskCommonDelegateManager::setTimedOutRequestCount(std::int64_t count) {
    deliver(Delivery::Snapshot, Op::DidUpdateTimedOutRequestsCount,
            [&](Listener& l) { l.managerDidUpdateTimedOutRequestsCount(*this, count); });
}

void VeskCommonDelegateManager::setReceiveClientMsg(const platform::ReceivedJson& message) {
    deliver(Delivery::Snapshot, Op::DidReceiveClientMsg,
            [&](Listener& l) { l.managerDidReceiveClientMsg(*this, message); });
}

void VeskCommonDelegateManager::updatedDeadReckoningLocationXAndY(double x, double y) {
    deliver(Delivery::Snapshot, Op::DidUpdateDeadReckoningLocationWithXAndY,
            [&](Listener& l) { l.managerDidUpdateDeadReckoningLocationWithXAndY(*this, x, y); });
}

void VeskCommonDelegateManager::updatedProximityInOrgName(std::int32_t minor,
                                                          const std::string& orgName) {
    deliver(Delivery::Snapshot, Op::DidUpdateProximityMinorInOrgName,
            [&](Listener& l) { l.managerDidUpdateProximityMinorInOrgName(*this, minor, orgName); });
}

void VeskCommonDelegateManager::setVeskIDOrgIDOrgSecret(const std::string& veskID,
                                                        const std::string& orgID,
                                                        const std::string& orgSecret) {
    // Serialised: the three identifiers reach listeners while busMutex_ keeps the listener list
    // fixed.
    deliver(Delivery::Serialised, Op::DidSetVeskIDOrgIDOrgSecret, [&](Listener& l) {
        l.managerDidSetVeskIDOrgIDOrgSecret(*this, veskID, orgID, orgSecret);
    });
}

void VeskCommonDelegateManager::
    setLocationRequestAndRequestedTimeAndSequenceNumberAndRequestSeqNumAndWebsocketCounter(
        const VeskLocationRequestPayload& request, VeskDate sentAt, std::int32_t handle,
        std::int64_t requestSeqNum, std::int64_t websocketCounter) {
    // The request, send time, handle and both counters are passed through unchanged in one call.
    deliver(
        Delivery::Snapshot,
        Op::DidSendLocationRequestAtTimeAndSequenceNumberAndRequestSeqNumAndWebsocketCounter,
        [&](Listener& l) {
            l.managerDidSendLocationRequestAtTimeAndSequenceNumberAndRequestSeqNumAndWebsocketCounter(
                *this, request, sentAt, handle, requestSeqNum, websocketCounter);
        });
}

void VeskCommonDelegateManager::setLastLocationRequestSentDate(VeskDate date) {
    deliver(Delivery::Snapshot, Op::DidUpdateLocationRequestDate,
            [&](Listener& l) { l.managerDidUpdateLocationRequestDate(*this, date); });
}

void VeskCommonDelegateManager::setLastLocationResponseReceivedDate(VeskDate date) {
    deliver(Delivery::Snapshot, Op::DidUpdateLocationResponseDate,
            [&](Listener& l) { l.managerDidUpdateLocationResponseDate(*this, date); });
}

void VeskCommonDelegateManager::setBeaconList(const VeskQBLEList& beaconList) {
    deliver(Delivery::Snapshot, Op::DidUpdateBeaconList,
            [&](Listener& l) { l.managerDidUpdateBeaconList(*this, beaconList); });
}

void VeskCommonDelegateManager::setDeadReckoningCounter(std::int32_t counter) {
    deliver(Delivery::Snapshot, Op::DidUpdateDeadReckoningCounter,
            [&](Listener& l) { l.managerDidUpdateDeadReckoningCounter(*this, counter); });
}

void VeskCommonDelegateManager::setSendProtocol(const std::string& protocol) {
    deliver(Delivery::Snapshot, Op::DidUpdateProtocol,
            [&](Listener& l) { l.managerDidUpdateProtocol(*this, protocol); });
}

void VeskCommonDelegateManager::setAppLog(const nlohmann::json& appLog) {
    deliver(Delivery::Snapshot, Op::DidUpdateAppLog,
            [&](Listener& l) { l.managerDidUpdateAppLog(*this, appLog); });
}

// X and Y are separate posts, so a listener sees the new X before the matching Y arrives.
void VeskCommonDelegateManager::setStaticX(double x) {
    deliver(Delivery::Serialised, Op::DidUpdateStaticX,
            [&](Listener& l) { l.managerDidUpdateStaticX(*this, x); });
}

void VeskCommonDelegateManager::setStaticY(double y) {
    deliver(Delivery::Serialised, Op::DidUpdateStaticY,
            [&](Listener& l) { l.managerDidUpdateStaticY(*this, y); });
}

void VeskCommonDelegateManager::setDataCollectionModeAndDataCollectionMode(
    bool on, std::optional<std::string_view> mode) {
    // The test is case-sensitive and looks for "Stop" anywhere in the mode. "Stop and Go" gives
    // true, while "stop" or a missing mode gives false.
    const bool stopAndGo = mode && mode->find("Stop") != std::string_view::npos;
    deliver(Delivery::Serialised, Op::IsDataCollectionOnInMode,
            [&](Listener& l) { l.managerIsDataCollectionOnInMode(*this, on, stopAndGo); });
}

void VeskCommonDelegateManager::setVelocityAndStartXStartYAndDestXDestY(double velocity,
                                                                        double startX,
                                                                        double startY, double destX,
                                                                        double destY) {
    // All five values arrive in one call, so a listener never sees a start point paired with an
    // old destination.
    deliver(Delivery::Serialised, Op::DidUpdateVelocityAndStartXStartYAndDestXDestY,
            [&](Listener& l) {
                l.managerDidUpdateVelocityAndStartXStartYAndDestXDestY(*this, velocity, startX,
                                                                       startY, destX, destY);
            });
}

}  // namespace vesk::services
