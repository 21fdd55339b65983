/*
 * Checks how VeskCommonDelegateManager delivers its posts to listeners. everyPost builds one case
 * per posting method, pairing a call with the operation it must reach and the text a
 * RecordingListener records for its arguments, with fields joined by "|". The tests run every case
 * on a fresh bus, check that a listener only gets the operations it declares, and check that
 * implementedCommonDelegateOps builds that set from a type's overrides at compile time. Smaller
 * tests pin the conversions the bus makes before delivery: disconnect code to name, loss ratio and
 * the stop-and-go flag.
 */
#include <gtest/gtest.h>

#include <boost/uuid/string_generator.hpp>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sdk/services/event_bus.h"
#include "tests/sdk/services/recording_listener.h"

namespace vesk::services {
namespace {

using testing::RecordingListener;
using Op = VeskCommonDelegateOp;
using Bus = VeskCommonDelegateManager;

// post names the case in failure messages, run makes the call, and op and args are what the
// listener must record.
struct PostCase {
    const char* post;
    std::function<void(Bus&)> run;
    Op op;
    std::string args;
};

// Values shared by the cases are captured by value into the lambdas, so every case still works
// after this function returns.
std::vector<PostCase> everyPost() {
    // A fixed UUID keeps the beacon and region descriptions the same from run to run.
    const Uuid uuid = boost::uuids::string_generator()("f7826da6-4fa2-4e98-8024-bc5b71e0893e");
    VSKBeacon beacon;
    beacon.setProximityUUID(uuid);
    beacon.setMajor(1);
    beacon.setMinor(2);
    beacon.setRssi(-60);
    const VSKBeaconRegion region(uuid, 1, "vb");
    const nlohmann::json dict = {{"uuid", "u"}, {"name", "n"}};
    const nlohmann::json list = nlohmann::json::array({1, 2});
    const VeskHeadingSample heading{100.0, 90.0, 85.0, 5.0, 1.0, 2.0, 3.0};
    const VeskQBLEList qble = {{"UUID-A", {{7, {1, 2, 3}}}}};
    // The expected texts show the conversions: 250.0 is recorded as "250", 3 lost of 10 with 4.5 s
    // as "0.3|4.5", code 2 as its name, and a null notification as "null".
    return {
        {"isSocketConnected", [](Bus& b) { b.isSocketConnected(true); }, Op::SocketConnectionStatus,
         "true"},
        {"setSocketDisconnectReason", [](Bus& b) { b.setSocketDisconnectReason(2); },
         Op::SocketDisconnectionReason, "CLIENT_WILLFUL_TERMINATION"},
        {"pingTestResultLossAndTotalPingAndTime",
         [](Bus& b) { b.pingTestResultLossAndTotalPingAndTime(3, 10, 4.5); },
         Op::PingTestResultsAndTime, "0.3|4.5"},
        {"setConnectionStats", [dict](Bus& b) { b.setConnectionStats(dict); },
         Op::DidUpdateConnectionStats, dict.dump()},
        {"setTotalConnectionTime", [](Bus& b) { b.setTotalConnectionTime(250.0); },
         Op::DidUpdateTotalConnectionTime, "250"},
        {"locationResponseReceivedAndHandle",
         [dict](Bus& b) {
             const std::string text = dict.dump();
             b.locationResponseReceivedAndHandle(platform::ReceivedJson(text), 17);
         },
         Op::DidReceiveLocationResponseAndHandle, dict.dump() + "|17"},
        {"setRecognizedBeacons", [list](Bus& b) { b.setRecognizedBeacons(list); },
         Op::DidHearRecognizedBeacons, "[1,2]"},
        {"setUnrecognizedBeacons", [list](Bus& b) { b.setUnrecognizedBeacons(list); },
         Op::DidHearUnrecognizedBeacons, "[1,2]"},
        {"setUnknownPacketCount", [](Bus& b) { b.setUnknownPacketCount(4); },
         Op::DidHearUnknownPackets, "4"},
        {"enteredRegion", [dict](Bus& b) { b.enteredRegion(dict); }, Op::DidEnterRegion,
         dict.dump()},
        {"exitedRegion", [dict](Bus& b) { b.exitedRegion(dict); }, Op::DidExitRegion, dict.dump()},
        {"setUpdatedHeading", [heading](Bus& b) { b.setUpdatedHeading(heading); },
         Op::DidUpdateHeading, "100|90|85|5|1|2|3"},
        {"setUpdatedLinearAccelerationData",
         [](Bus& b) { b.setUpdatedLinearAccelerationData(0.1, 0.2, 0.3); },
         Op::DidUpdateLinearAccelerationData, "0.1|0.2|0.3"},
        {"setRangeBeaconsInRegion",
         [beacon, region](Bus& b) { b.setRangeBeaconsInRegion({beacon}, region); },
         Op::DidRangeVSKBeaconsInRegion,
         "[" + beacon.description() + "]|" + VSKBeaconRegion::description(region)},
        {"siteInformationReceived", [list](Bus& b) { b.siteInformationReceived(list); },
         Op::DidReceiveSiteInformation, "[1,2]"},
        {"beaconInformationReceived", [list](Bus& b) { b.beaconInformationReceived(list); },
         Op::DidReceiveBeaconInformation, "[1,2]"},
        {"mapInformationReceived", [list](Bus& b) { b.mapInformationReceived(list); },
         Op::DidReceiveMapInformation, "[1,2]"},
        {"virtualBeaconInformationReceived",
         [list](Bus& b) { b.virtualBeaconInformationReceived(list); },
         Op::DidReceiveVirtualBeaconInformation, "[1,2]"},
        {"clientInformationReceived", [dict](Bus& b) { b.clientInformationReceived(dict); },
         Op::DidReceiveClientInformation, dict.dump()},
        {"siteSearchInformationReceived", [list](Bus& b) { b.siteSearchInformationReceived(list); },
         Op::DidReceiveSiteSearchInformation, "[1,2]"},
        {"clientUpdateReceived", [dict](Bus& b) { b.clientUpdateReceived(dict); },
         Op::DidReceiveClientUpdate, dict.dump()},
        {"notificationReceived", [](Bus& b) { b.notificationReceived(nullptr); },
         Op::DidReceiveNotificationInformation, "null"},
        {"setDeviceLatencyAndBackendRTTAndSeqNumAndWebsocketNum",
         [](Bus& b) { b.setDeviceLatencyAndBackendRTTAndSeqNumAndWebsocketNum(12.5, 40.0, 8, 9); },
         Op::DidUpdateBackendRTTAndDeviceLatencySeqNumWebsocketNum, "rtt|40|device|12.5|8|9"},
        {"setNetworkLatency", [](Bus& b) { b.setNetworkLatency(1001.5); },
         Op::DidUpdateNetworkLatency, "1001.5"},
        {"setPercentageUnansweredPackets", [](Bus& b) { b.setPercentageUnansweredPackets(12.5); },
         Op::DidUpdateUnansweredRequestPercentage, "12.5"},
        {"setPercentageConsecutiveUnansweredPackets",
         [](Bus& b) { b.setPercentageConsecutiveUnansweredPackets(6.25); },
         Op::DidUpdateConsecutiveUnansweredRequestPercentage, "6.25"},
        {"setUnansweredRequestCount", [](Bus& b) { b.setUnansweredRequestCount(5000000000); },
         Op::DidUpdateUnansweredRequestsCount, "5000000000"},
        {"setTimedOutRequestCount", [](Bus& b) { b.setTimedOutRequestCount(-3); },
         Op::DidUpdateTimedOutRequestsCount, "-3"},
        {"setReceiveClientMsg",
         [](Bus& b) { b.setReceiveClientMsg(platform::ReceivedJson("hello")); },
         Op::DidReceiveClientMsg, "hello"},
        {"updatedDeadReckoningLocationXAndY",
         [](Bus& b) { b.updatedDeadReckoningLocationXAndY(1.5, -2.5); },
         Op::DidUpdateDeadReckoningLocationWithXAndY, "1.5|-2.5"},
        {"updatedProximityInOrgName", [](Bus& b) { b.updatedProximityInOrgName(42, "Acme"); },
         Op::DidUpdateProximityMinorInOrgName, "42|Acme"},
        {"setVeskIDOrgIDOrgSecret",
         [](Bus& b) { b.setVeskIDOrgIDOrgSecret("dev", "org", "secret"); },
         Op::DidSetVeskIDOrgIDOrgSecret, "dev|org|secret"},
        {"setLocationRequest...(text)",
         [](Bus& b) {
             // The expected text has the time in six significant digits, "1.7e+09", and the string
             // payload prefixed with "text:".
             b.setLocationRequestAndRequestedTimeAndSequenceNumberAndRequestSeqNumAndWebsocketCounter(
                 std::string("{}"), 1700000000.5, 3, 11, 12);
         },
         Op::DidSendLocationRequestAtTimeAndSequenceNumberAndRequestSeqNumAndWebsocketCounter,
         "text:{}|1.7e+09|3|11|12"},
        {"setLastLocationRequestSentDate", [](Bus& b) { b.setLastLocationRequestSentDate(10.0); },
         Op::DidUpdateLocationRequestDate, "10"},
        {"setLastLocationResponseReceivedDate",
         [](Bus& b) { b.setLastLocationResponseReceivedDate(11.0); },
         Op::DidUpdateLocationResponseDate, "11"},
        {"setBeaconList", [qble](Bus& b) { b.setBeaconList(qble); }, Op::DidUpdateBeaconList,
         "UUID-A:7:3;"},
        {"setDeadReckoningCounter", [](Bus& b) { b.setDeadReckoningCounter(6); },
         Op::DidUpdateDeadReckoningCounter, "6"},
        {"setSendProtocol", [](Bus& b) { b.setSendProtocol("UDP"); }, Op::DidUpdateProtocol, "UDP"},
        {"setAppLog", [dict](Bus& b) { b.setAppLog(dict); }, Op::DidUpdateAppLog, dict.dump()},
        {"setStaticX", [](Bus& b) { b.setStaticX(3.0); }, Op::DidUpdateStaticX, "3"},
        {"setStaticY", [](Bus& b) { b.setStaticY(4.0); }, Op::DidUpdateStaticY, "4"},
        {"setDataCollectionModeAndDataCollectionMode",
         [](Bus& b) { b.setDataCollectionModeAndDataCollectionMode(true, "StopNGo"); },
         Op::IsDataCollectionOnInMode, "true|true"},
        {"setVelocityAndStartXStartYAndDestXDestY",
         [](Bus& b) { b.setVelocityAndStartXStartYAndDestXDestY(1.25, 1, 2, 3, 4); },
         Op::DidUpdateVelocityAndStartXStartYAndDestXDestY, "1.25|1|2|3|4"},
    };
}

// Each case gets its own bus and listener, so a call can only come from that case's post.
TEST(EventBusDeliveryTest, EveryPostReachesItsListenerOperationOnceWithItsArguments) {
    std::set<Op> delivered;
    for (const PostCase& c : everyPost()) {
        Bus bus;
        auto listener = std::make_shared<RecordingListener>();
        bus.addDelegate(listener);
        c.run(bus);
        const auto calls = listener->calls();
        ASSERT_EQ(calls.size(), 1u) << c.post;
        EXPECT_EQ(calls[0].op, c.op) << c.post;
        EXPECT_EQ(calls[0].args, c.args) << c.post;
        // The listener must be handed the bus that made the post.
        EXPECT_EQ(listener->lastBus, &bus) << c.post;
        // Collects the delivered operations to check coverage after the loop.
        delivered.insert(calls[0].op);
    }
    // 43 distinct operations are delivered; the quaternion operation is never among them.
    EXPECT_EQ(delivered.size(), kVeskCommonDelegateOpCount - 1);
    // No posting method reaches the quaternion operation.
    EXPECT_EQ(delivered.count(Op::DidUpdateQuaternionData), 0u);
}

// The partial listener declares three operations, but the quaternion one is never posted. It
// therefore gets exactly two calls, in everyPost's order, where enteredRegion comes before
// setNetworkLatency.
TEST(EventBusDeliveryTest, OnlyDeclaredOperationsAreCalled) {
    Bus bus;
    auto partial = std::make_shared<RecordingListener>(VeskCommonDelegateOpSet{
        Op::DidUpdateNetworkLatency, Op::DidEnterRegion, Op::DidUpdateQuaternionData});
    // Overrides every operation but declares none: it must never be called.
    auto undeclared = std::make_shared<RecordingListener>(VeskCommonDelegateOpSet{});
    bus.addDelegate(partial);
    bus.addDelegate(undeclared);
    for (const PostCase& c : everyPost()) {
        c.run(bus);
    }
    const auto calls = partial->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].op, Op::DidEnterRegion);
    EXPECT_EQ(calls[1].op, Op::DidUpdateNetworkLatency);
    EXPECT_TRUE(undeclared->calls().empty());
}

// The static_asserts check at compile time that the set holds the type's own overrides and the
// inherited ones, and nothing else.
TEST(EventBusDeliveryTest, ImplementedOperationsFollowTheListenersOverrides) {
    struct Partial : VeskCommonDelegateProtocol {
        Partial() : VeskCommonDelegateProtocol(implementedCommonDelegateOps<Partial>()) {}
        void managerDidUpdateHeading(VeskCommonDelegateManager&,
                                     const VeskHeadingSample&) override {}
    };
    struct Derived : Partial {
        void managerSocketConnectionStatus(VeskCommonDelegateManager&, bool) override {}
    };
    constexpr auto partial = implementedCommonDelegateOps<Partial>();
    static_assert(partial.has(Op::DidUpdateHeading));
    static_assert(!partial.has(Op::SocketConnectionStatus));
    constexpr auto derived = implementedCommonDelegateOps<Derived>();
    static_assert(derived.has(Op::DidUpdateHeading) && derived.has(Op::SocketConnectionStatus));
    static_assert(!derived.has(Op::DidExitRegion));

    // A default RecordingListener declares every operation. The loop casts each index below the
    // count to an operation, so the operations are taken to be numbered from 0 without gaps.
    RecordingListener all;
    for (std::size_t i = 0; i < kVeskCommonDelegateOpCount; ++i) {
        EXPECT_TRUE(all.implements(static_cast<Op>(i))) << i;
    }
}

// Codes 0 to 3 have their own names. Any other code, including 4, negative values and INT32_MIN,
// gives OTHER_ERROR_ISSUES.
TEST(EventBusDeliveryTest, DisconnectCodesBecomeReasonNames) {
    const std::pair<std::int32_t, const char*> cases[] = {
        {0, "SERVER_OCRA_AUTH_FAILED"},
        {1, "CLIENT_OCRA_AUTH_FAILED"},
        {2, "CLIENT_WILLFUL_TERMINATION"},
        {3, "SERVER_AUTH_RESPONSE_NOT_RECEIVED"},
        {4, "OTHER_ERROR_ISSUES"},
        {5, "OTHER_ERROR_ISSUES"},
        {-1, "OTHER_ERROR_ISSUES"},
        {99, "OTHER_ERROR_ISSUES"},
        {std::numeric_limits<std::int32_t>::min(), "OTHER_ERROR_ISSUES"},
    };
    // One listener for all cases; each check reads only its latest call.
    Bus bus;
    auto listener = std::make_shared<RecordingListener>();
    bus.addDelegate(listener);
    for (const auto& [code, name] : cases) {
        bus.setSocketDisconnectReason(code);
        EXPECT_EQ(listener->calls().back().args, name) << code;
    }
}

TEST(EventBusDeliveryTest, PingRatioPassesDivisionByZeroOn) {
    // Ping keeps the raw doubles instead of text, so NaN and infinity can be tested directly.
    struct Ping : VeskCommonDelegateProtocol {
        Ping() : VeskCommonDelegateProtocol(implementedCommonDelegateOps<Ping>()) {}
        void managerPingTestResultsAndTime(VeskCommonDelegateManager&, double r,
                                           double s) override {
            ratio = r;
            seconds = s;
        }
        double ratio = 0;
        double seconds = 0;
    };
    Bus bus;
    auto listener = std::make_shared<Ping>();
    bus.addDelegate(listener);
    // The ratio is lost over total, with no guard for a zero total: 0/0 gives NaN, 5/0 gives
    // infinity, and 3/10 gives 0.3. The seconds pass through unchanged.
    bus.pingTestResultLossAndTotalPingAndTime(0, 0, 2.0);
    EXPECT_TRUE(std::isnan(listener->ratio));
    EXPECT_EQ(listener->seconds, 2.0);
    bus.pingTestResultLossAndTotalPingAndTime(5, 0, 1.0);
    EXPECT_TRUE(std::isinf(listener->ratio));
    bus.pingTestResultLossAndTotalPingAndTime(3, 10, 1.0);
    EXPECT_DOUBLE_EQ(listener->ratio, 0.3);
}

// The second flag is true when the mode contains "Stop", case-sensitively, anywhere in the text:
// "NonStop" is true, while "stop" and a missing mode are false.
TEST(EventBusDeliveryTest, StopAndGoIsTrueOnlyWhenTheModeContainsStop) {
    const std::pair<std::optional<std::string_view>, bool> cases[] = {
        {"StopNGo", true}, {"Continuous", false}, {"None", false},
        {"stop", false},   {std::nullopt, false}, {"NonStop", true},
    };
    Bus bus;
    auto listener = std::make_shared<RecordingListener>();
    bus.addDelegate(listener);
    // The first flag is only an echo of `on`, so every mode is tried with both values.
    for (bool on : {true, false}) {
        for (const auto& [mode, stopAndGo] : cases) {
            bus.setDataCollectionModeAndDataCollectionMode(on, mode);
            EXPECT_EQ(listener->calls().back().args,
                      std::string(on ? "true" : "false") + "|" + (stopAndGo ? "true" : "false"))
                << mode.value_or("(none)");
        }
    }
}

}  // namespace
}  // namespace vesk::services
