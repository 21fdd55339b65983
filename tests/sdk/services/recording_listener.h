// RecordingListener: an event-bus listener that records every call, for tests.
#pragma once

#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "sdk/services/event_bus.h"

namespace vesk::services::testing {

// A listener that overrides every operation and records each call it receives as the operation and
// a text of its arguments. Which calls the bus may make is the set given to the constructor.
class RecordingListener : public VeskCommonDelegateProtocol {
public:
    using Op = VeskCommonDelegateOp;
    // One delivery from the bus: which operation arrived and its arguments as text, joined by | in
    // call order.
    struct Call {
        Op op;
        std::string args;

        // The defaulted comparison lets a test compare whole call lists with EXPECT_EQ. Two calls
        // match only when both the operation and the argument text are equal.
        bool operator==(const Call&) const = default;
        // How a failed comparison shows a call: the operation's number and its arguments.
        friend void PrintTo(const Call& call, std::ostream* out) {
            *out << "{op " << static_cast<int>(call.op) << ", \"" << call.args << "\"}";
        }
    };
    using Calls = std::vector<Call>;

    // With no set given, the declared operations are whatever implementedCommonDelegateOps
    // computes for this class. The explicit constructor lets a test declare fewer operations than
    // this class overrides, which limits the calls the bus may make.
    RecordingListener() : RecordingListener(implementedCommonDelegateOps<RecordingListener>()) {}
    explicit RecordingListener(VeskCommonDelegateOpSet declared)
        : VeskCommonDelegateProtocol(declared) {}

    // Returns a copy taken under the lock, so a test can read the list while another thread is
    // still delivering, without the two sharing the vector.
    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    // Each override flattens its arguments to text and passes them to record together with the
    // delivering bus, which is kept only as lastBus. Bools go through boolalpha, so a connection
    // call records true or false.
    void managerSocketConnectionStatus(VeskCommonDelegateManager& m, bool connected) override {
        record(m, Op::SocketConnectionStatus, connected);
    }
    void managerSocketDisconnectionReason(VeskCommonDelegateManager& m,
                                          const std::string& reason) override {
        record(m, Op::SocketDisconnectionReason, reason);
    }
    void managerPingTestResultsAndTime(VeskCommonDelegateManager& m, double lossRatio,
                                       double seconds) override {
        record(m, Op::PingTestResultsAndTime, lossRatio, seconds);
    }
    void managerDidUpdateConnectionStats(VeskCommonDelegateManager& m,
                                         const nlohmann::json& stats) override {
        // JSON arguments are recorded as their compact dump, so an expectation must match the
        // exact key order and spacing that dump produces.
        record(m, Op::DidUpdateConnectionStats, stats.dump());
    }
    void managerDidUpdateTotalConnectionTime(VeskCommonDelegateManager& m, double ms) override {
        record(m, Op::DidUpdateTotalConnectionTime, ms);
    }
    void managerDidReceiveLocationResponseAndHandle(VeskCommonDelegateManager& m,
                                                    const platform::ReceivedJson& response,
                                                    std::int32_t handle) override {
        // The parsed document is dumped again, and the handle follows after a |.
        record(m, Op::DidReceiveLocationResponseAndHandle, response.document().dump(), handle);
    }
    void managerDidHearRecognizedBeacons(VeskCommonDelegateManager& m,
                                         const nlohmann::json& records) override {
        record(m, Op::DidHearRecognizedBeacons, records.dump());
    }
    void managerDidHearUnrecognizedBeacons(VeskCommonDelegateManager& m,
                                           const nlohmann::json& beacons) override {
        record(m, Op::DidHearUnrecognizedBeacons, beacons.dump());
    }
    void managerDidHearUnknownPackets(VeskCommonDelegateManager& m, std::int32_t count) override {
        // Integer arguments stream as plain decimals, for example 3.
        record(m, Op::DidHearUnknownPackets, count);
    }
    void managerDidEnterRegion(VeskCommonDelegateManager& m,
                               const nlohmann::json& region) override {
        record(m, Op::DidEnterRegion, region.dump());
    }
    void managerDidExitRegion(VeskCommonDelegateManager& m, const nlohmann::json& region) override {
        record(m, Op::DidExitRegion, region.dump());
    }
    void managerDidUpdateHeading(VeskCommonDelegateManager& m,
                                 const VeskHeadingSample& h) override {
        // The heading sample is split into seven fields in a fixed order: timestamp, true heading,
        // magnetic heading, accuracy, then x, y and z.
        record(m, Op::DidUpdateHeading, h.timestamp, h.trueHeading, h.magneticHeading,
               h.headingAccuracy, h.x, h.y, h.z);
    }
    void managerDidUpdateLinearAccelerationData(VeskCommonDelegateManager& m, double x, double y,
                                                double z) override {
        record(m, Op::DidUpdateLinearAccelerationData, x, y, z);
    }
    void managerDidUpdateQuaternionData(VeskCommonDelegateManager& m, double x, double y, double z,
                                        double w) override {
        record(m, Op::DidUpdateQuaternionData, x, y, z, w);
    }
    void managerDidRangeVSKBeaconsInRegion(VeskCommonDelegateManager& m,
                                           const std::vector<VSKBeacon>& beacons,
                                           const VSKBeaconRegion& region) override {
        // Each beacon's text form is wrapped in brackets and the results are joined with nothing
        // between them, so two beacons give [..][..]. An empty list gives an empty field, and the
        // region's text form follows after a |.
        std::string text;
        for (const auto& b : beacons) {
            text += "[" + b.description() + "]";
        }
        record(m, Op::DidRangeVSKBeaconsInRegion, text, VSKBeaconRegion::description(region));
    }
    void managerDidReceiveSiteInformation(VeskCommonDelegateManager& m,
                                          const nlohmann::json& reply) override {
        record(m, Op::DidReceiveSiteInformation, reply.dump());
    }
    void managerDidReceiveBeaconInformation(VeskCommonDelegateManager& m,
                                            const nlohmann::json& reply) override {
        record(m, Op::DidReceiveBeaconInformation, reply.dump());
    }
    void managerDidReceiveMapInformation(VeskCommonDelegateManager& m,
                                         const nlohmann::json& reply) override {
        record(m, Op::DidReceiveMapInformation, reply.dump());
    }
    void managerDidReceiveVirtualBeaconInformation(VeskCommonDelegateManager& m,
                                                   const nlohmann::json& reply) override {
        record(m, Op::DidReceiveVirtualBeaconInformation, reply.dump());
    }
    void managerDidReceiveClientInformation(VeskCommonDelegateManager& m,
                                            const nlohmann::json& reply) override {
        record(m, Op::DidReceiveClientInformation, reply.dump());
    }
    void managerDidReceiveSiteSearchInformation(VeskCommonDelegateManager& m,
                                                const nlohmann::json& reply) override {
        record(m, Op::DidReceiveSiteSearchInformation, reply.dump());
    }
    void managerDidReceiveClientUpdate(VeskCommonDelegateManager& m,
                                       const nlohmann::json& reply) override {
        record(m, Op::DidReceiveClientUpdate, reply.dump());
    }
    void managerDidReceiveNotificationInformation(VeskCommonDelegateManager& m,
                                                  const nlohmann::json& notification) override {
        record(m, Op::DidReceiveNotificationInformation, notification.dump());
    }
    void managerDidUpdateBackendRTTAndDeviceLatencySeqNumWebsocketNum(
        VeskCommonDelegateManager& m, double backendRTT, double deviceLatency, std::int64_t seqNum,
        std::int64_t websocketNum) override {
        // The literal labels rtt and device are part of the text too, so latencies 0.5 and 0.25
        // with counters 3 and 4 record as rtt|0.5|device|0.25|3|4.
        record(m, Op::DidUpdateBackendRTTAndDeviceLatencySeqNumWebsocketNum, "rtt", backendRTT,
               "device", deviceLatency, seqNum, websocketNum);
    }
    void managerDidUpdateNetworkLatency(VeskCommonDelegateManager& m, double latency) override {
        record(m, Op::DidUpdateNetworkLatency, latency);
    }
    void managerDidUpdateUnansweredRequestPercentage(VeskCommonDelegateManager& m,
                                                     double p) override {
        record(m, Op::DidUpdateUnansweredRequestPercentage, p);
    }
    void managerDidUpdateConsecutiveUnansweredRequestPercentage(VeskCommonDelegateManager& m,
                                                                double p) override {
        record(m, Op::DidUpdateConsecutiveUnansweredRequestPercentage, p);
    }
    void managerDidUpdateUnansweredRequestsCount(VeskCommonDelegateManager& m,
                                                 std::int64_t count) override {
        record(m, Op::DidUpdateUnansweredRequestsCount, count);
    }
    void managerDidUpdateTimedOutRequestsCount(VeskCommonDelegateManager& m,
                                               std::int64_t count) override {
        record(m, Op::DidUpdateTimedOutRequestsCount, count);
    }
    void managerDidReceiveClientMsg(VeskCommonDelegateManager& m,
                                    const platform::ReceivedJson& message) override {
        // Here the raw received text is recorded, not a new dump of a parsed document as for
        // location responses.
        record(m, Op::DidReceiveClientMsg, std::string(message.text()));
    }
    void managerDidUpdateDeadReckoningLocationWithXAndY(VeskCommonDelegateManager& m, double x,
                                                        double y) override {
        record(m, Op::DidUpdateDeadReckoningLocationWithXAndY, x, y);
    }
    void managerDidUpdateProximityMinorInOrgName(VeskCommonDelegateManager& m, std::int32_t minor,
                                                 const std::string& orgName) override {
        record(m, Op::DidUpdateProximityMinorInOrgName, minor, orgName);
    }
    void managerDidSetVeskIDOrgIDOrgSecret(VeskCommonDelegateManager& m, const std::string& veskID,
                                           const std::string& orgID,
                                           const std::string& orgSecret) override {
        record(m, Op::DidSetVeskIDOrgIDOrgSecret, veskID, orgID, orgSecret);
    }
    void managerDidSendLocationRequestAtTimeAndSequenceNumberAndRequestSeqNumAndWebsocketCounter(
        VeskCommonDelegateManager& m, const VeskLocationRequestPayload& request, VeskDate sentAt,
        std::int32_t handle, std::int64_t requestSeqNum, std::int64_t websocketCounter) override {
        // A string payload is recorded as text: followed by its content. The other alternative
        // records only its size, so a 12-byte payload gives bytes:12.
        const std::string payload = std::holds_alternative<std::string>(request)
                                        ? "text:" + std::get<std::string>(request)
                                        : "bytes:" + std::to_string(std::get<1>(request).size());
        record(m,
               Op::DidSendLocationRequestAtTimeAndSequenceNumberAndRequestSeqNumAndWebsocketCounter,
               payload, sentAt, handle, requestSeqNum, websocketCounter);
    }
    void managerDidUpdateLocationRequestDate(VeskCommonDelegateManager& m, VeskDate date) override {
        record(m, Op::DidUpdateLocationRequestDate, date);
    }
    void managerDidUpdateLocationResponseDate(VeskCommonDelegateManager& m,
                                              VeskDate date) override {
        record(m, Op::DidUpdateLocationResponseDate, date);
    }
    void managerDidUpdateBeaconList(VeskCommonDelegateManager& m,
                                    const VeskQBLEList& list) override {
        // For each UUID and major the text adds uuid:major:count; where count is the number of
        // minors, so the minor values themselves are never recorded. Entries follow the
        // containers' iteration order.
        std::string text;
        for (const auto& [uuid, majors] : list) {
            for (const auto& [major, minors] : majors) {
                text +=
                    uuid + ":" + std::to_string(major) + ":" + std::to_string(minors.size()) + ";";
            }
        }
        record(m, Op::DidUpdateBeaconList, text);
    }
    void managerDidUpdateDeadReckoningCounter(VeskCommonDelegateManager& m,
                                              std::int32_t counter) override {
        record(m, Op::DidUpdateDeadReckoningCounter, counter);
    }
    void managerDidUpdateProtocol(VeskCommonDelegateManager& m,
                                  const std::string& protocol) override {
        record(m, Op::DidUpdateProtocol, protocol);
    }
    void managerDidUpdateAppLog(VeskCommonDelegateManager& m,
                                const nlohmann::json& appLog) override {
        record(m, Op::DidUpdateAppLog, appLog.dump());
    }
    void managerDidUpdateStaticX(VeskCommonDelegateManager& m, double x) override {
        record(m, Op::DidUpdateStaticX, x);
    }
    void managerDidUpdateStaticY(VeskCommonDelegateManager& m, double y) override {
        record(m, Op::DidUpdateStaticY, y);
    }
    void managerIsDataCollectionOnInMode(VeskCommonDelegateManager& m, bool on,
                                         bool stopAndGo) override {
        // Both flags print as words, for example true|false.
        record(m, Op::IsDataCollectionOnInMode, on, stopAndGo);
    }
    void managerDidUpdateVelocityAndStartXStartYAndDestXDestY(VeskCommonDelegateManager& m,
                                                              double velocity, double startX,
                                                              double startY, double destX,
                                                              double destY) override {
        // The velocity comes first, then the start point and then the destination, each as x then
        // y.
        record(m, Op::DidUpdateVelocityAndStartXStartYAndDestXDestY, velocity, startX, startY,
               destX, destY);
    }

    // The bus that delivered the last call.
    VeskCommonDelegateManager* lastBus = nullptr;

private:
    // Builds the argument text with a fold over the pack: the first argument is written after an
    // empty separator and each later one after |. So (1, 2.5, true) gives 1|2.5|true, and no
    // arguments give an empty string. Doubles use the stream's default formatting, so 2.50 prints
    // as 2.5.
    template <class... Args>
    void record(VeskCommonDelegateManager& bus, Op op, const Args&... args) {
        std::ostringstream text;
        const char* separator = "";
        ((text << separator << std::boolalpha << args, separator = "|"), ...);
        // The text is built before the lock is taken. The lock then covers only the bus pointer
        // and the append, so both change together and calls are kept in the order they reach the
        // lock.
        std::lock_guard lock(mutex_);
        lastBus = &bus;
        calls_.push_back({op, text.str()});
    }

    // Mutable so that the const calls() can lock it.
    mutable std::mutex mutex_;
    // Guarded by mutex_, and only record appends to it.
    std::vector<Call> calls_;
};

}  // namespace vesk::services::testing
