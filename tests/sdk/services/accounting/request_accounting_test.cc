// Request accounting: unanswered and timed-out requests, latencies, the link-statistics record and
// the bus posts, on the virtual runtime.

#include <gtest/gtest.h>

#include "platform/storage/atomic_file.h"
#include "platform/storage/plist_codec.h"
#include "sdk/services/diagnostics/diagnostics_store.h"
#include "sdk/services/logging/sdk_logger.h"
#include "tests/sdk/services/diagnostics/diagnostics_fixture.h"

namespace vesk::services {
namespace {

using nlohmann::json;
using testing::DiagnosticsTest;
using testing::RecordingDelegate;
using Op = VeskDiagnosticsSendOp;
using BusOp = VeskCommonDelegateOp;

using RequestAccountingTest = DiagnosticsTest;

TEST_F(RequestAccountingTest, AnAnswerIsMeasuredReportedAndPostedInOrder) {
    // Both requests are sent at the same virtual instant, so this send time in milliseconds
    // belongs to request 8 as well.
    const double sentMs = runtime_.clock().now() * 1000.0;
    send(7, 41, 3);
    send(8, 42, 3);
    runtime_.advance(1.25);
    answer(7, response(4.5, 6.5, 450.0));

    // Answering request 7 delivers the unanswered table first, then the metrics record, then the
    // latency, each once. Latency is the 1.25 s from send to answer, 1250 ms; network latency is
    // that minus the answer's backend round trip, 1250 - 450 = 800.
    EXPECT_EQ(delegate_->ops(), (std::vector<Op>{Op::DidUpdateUnansweredRequests,
                                                 Op::DidUpdateMetrics, Op::DidUpdateLatency}));
    // JSON object keys are text, so the handle 8 appears as "8", mapped to its send time in
    // milliseconds.
    EXPECT_EQ(delegate_->argsOf(Op::DidUpdateUnansweredRequests)[0], (json{{"8", sentMs}}));
    EXPECT_EQ(delegate_->argsOf(Op::DidUpdateLatency)[0].get<double>(), 1250.0);

    // No link values were set, so the record holds zeros and empty strings; Total_unanswered is 1
    // because request 8 is still open.
    const json record = delegate_->argsOf(Op::DidUpdateMetrics)[0];
    const json expected = {
        {"Type", "Network_Stats"},
        {"Latency", 1250.0},
        {"Backend_rtt", 450.0},
        {"Network_latency", 800.0},
        {"Ping_loss", 0.0},
        {"Ave_Ping", 0.0},
        {"Request_loss", 0.0},
        {"Consecutive_unanswered", 0.0},
        {"Total_unanswered", 1},
        {"LastRequestTime", ""},
        {"LastResponseTime", ""},
        {"TimeSinceLastResponse", 0.0},
        {"Fused", 0},
        {"Protocol", ""},
        {"LastLocationX", 4.5},
        {"LastLocationY", 6.5},
        {"LastMapID", "map-1"},
        {"LastZone", ""},
        {"LastProximity", ""},
    };
    EXPECT_EQ(record, expected) << record.dump();

    // The combined post joins the backend round trip, the device latency and the 41 and 3 given
    // when request 7 was sent. The two count posts follow it: one request unanswered, none timed
    // out.
    EXPECT_EQ(busPosts(), (std::vector<std::string>{
                              post(BusOp::DidUpdateNetworkLatency, "800"),
                              post(BusOp::DidUpdateBackendRTTAndDeviceLatencySeqNumWebsocketNum,
                                   "rtt|450|device|1250|41|3"),
                              post(BusOp::DidUpdateUnansweredRequestsCount, "1"),
                              post(BusOp::DidUpdateTimedOutRequestsCount, "0"),
                          }));
    // The manager's own table keeps numeric handles, unlike the text keys in the delegate's copy.
    EXPECT_EQ(manager_->unansweredRequests(), (std::map<std::int32_t, double>{{8, sentMs}}));
}

// What the bus told the manager about the link goes into the next record; the ping-loss result and
// the request loss are then reset, the consecutive loss is not.
TEST_F(RequestAccountingTest, TheRecordCarriesTheLinkValuesAndResetsThePerRecordOnes) {
    const double start = runtime_.clock().now();
    // 3 lost of 10 reaches the record as the ratio 0.3, not a percentage, with 2.5 as the average
    // ping.
    bus_->pingTestResultLossAndTotalPingAndTime(3, 10, 2.5);
    bus_->setPercentageUnansweredPackets(12.5);
    bus_->setPercentageConsecutiveUnansweredPackets(6.25);
    bus_->setDeadReckoningCounter(4);
    bus_->setSendProtocol("UDP");
    bus_->setLastLocationResponseReceivedDate(start);
    // The request date lies 3.5 s after the response date, and that difference becomes
    // TimeSinceLastResponse.
    bus_->setLastLocationRequestSentDate(start + 3.5);
    // A "zone-event" notification goes into LastZone and a "zone-event-vb" one into LastProximity,
    // each printed with the date it was received.
    bus_->notificationReceived({{"type", "zone-event"}, {"message", {{"Extra", "Hall"}}}});
    bus_->notificationReceived({{"type", "zone-event-vb"}, {"message", {{"Extra", "Desk"}}}});

    // Two answers build two records, so the second shows which values the first one cleared.
    send(1, 1, 1);
    runtime_.advance(0.1);
    answer(1);
    send(2, 2, 1);
    runtime_.advance(0.1);
    answer(2);

    const auto records = delegate_->argsOf(Op::DidUpdateMetrics);
    ASSERT_EQ(records.size(), 2U);
    EXPECT_DOUBLE_EQ(records[0]["Ping_loss"].get<double>(), 0.3);
    EXPECT_EQ(records[0]["Ave_Ping"], 2.5);
    EXPECT_EQ(records[0]["Request_loss"], 12.5);
    EXPECT_EQ(records[0]["Consecutive_unanswered"], 6.25);
    EXPECT_EQ(records[0]["Fused"], 4);
    EXPECT_EQ(records[0]["Protocol"], "UDP");
    EXPECT_EQ(records[0]["LastRequestTime"], "2026-01-01 00:00:03 +0000");
    EXPECT_EQ(records[0]["LastResponseTime"], "2026-01-01 00:00:00 +0000");
    EXPECT_DOUBLE_EQ(records[0]["TimeSinceLastResponse"].get<double>(), 3.5);
    EXPECT_EQ(records[0]["LastZone"],
              "date = 2026-01-01 00:00:00 +0000 message = Hall, type = "
              "zone-event");
    EXPECT_EQ(records[0]["LastProximity"],
              "date = 2026-01-01 00:00:00 +0000 message = Desk, "
              "type = zone-event-vb");

    // Ping loss, average ping and request loss are back to 0 after the first record; the
    // consecutive loss of 6.25 is carried on.
    EXPECT_EQ(records[1]["Ping_loss"], 0.0);
    EXPECT_EQ(records[1]["Ave_Ping"], 0.0);
    EXPECT_EQ(records[1]["Request_loss"], 0.0);
    EXPECT_EQ(records[1]["Consecutive_unanswered"], 6.25);
}

TEST_F(RequestAccountingTest, WithoutAMetricsDelegateTheLinkValuesAreKept) {
    // The replacement delegate implements only the latency op, so no metrics record is built and
    // nothing resets the link values.
    delegate_ =
        std::make_shared<RecordingDelegate>(platform::ImplementedOps<Op>{Op::DidUpdateLatency});
    // The manager keeps whatever delegate it was given, so the new one must be set on it
    // explicitly.
    manager_->setDelegate(delegate_);
    bus_->pingTestResultLossAndTotalPingAndTime(1, 4, 1.0);
    bus_->setPercentageUnansweredPackets(50.0);

    send(1, 1, 1);
    runtime_.advance(0.3);
    answer(1);

    EXPECT_EQ(delegate_->ops(), std::vector<Op>{Op::DidUpdateLatency});
    const auto link = manager_->linkValues();
    // 1 lost of 4 is kept as 0.25, untouched by the answer.
    EXPECT_EQ(link.pingLossPercent, 0.25);
    EXPECT_EQ(link.aveResponseTime, 1.0);
    EXPECT_EQ(link.unansweredRequestsPercentage, 50.0);
}

TEST_F(RequestAccountingTest, LatencyMeansFoldIntoTheStoredOnesAndStartAfreshPerManager) {
    // The store claims 3 earlier answers averaging 100 ms, plus a session average that must not
    // carry over.
    ASSERT_TRUE(writeDiagnosticsStore(VeskDiagnosticsPaths::standard(),
                                      {{"TotalNumberOfAnsweredResponses", 3},
                                       {"AveLatency", 100.0},
                                       {"AveLatencyCurrentSession", 999.0}}));
    // A new manager is made so that it reads the store just written.
    manager_ = makeManager();

    const auto answerAfter = [&](std::int32_t handle, double seconds) {
        send(handle, handle, 1);
        runtime_.advance(seconds);
        answer(handle);
        return *manager_->getDiagnostics();
    };
    auto counters = answerAfter(1, 0.2);
    EXPECT_EQ(counters["TotalNumberOfAnsweredResponses"], 4);
    // The stored mean folds in the new 200 ms answer: (3 * 100 + 200) / 4 = 125.
    EXPECT_NEAR(counters["AveLatency"].get<double>(), 125.0, 1e-3);
    // The session mean ignores the stored 999 and starts from this manager's first answer: 200.
    EXPECT_NEAR(counters["AveLatencyCurrentSession"].get<double>(), 200.0, 1e-3);

    counters = answerAfter(2, 0.4);
    // (200 + 400) / 2 = 300 over this manager's two answers.
    EXPECT_NEAR(counters["AveLatencyCurrentSession"].get<double>(), 300.0, 1e-3);
    EXPECT_EQ(manager_->totalNumberOfAnsweredRequestsInThisSession(), 2);
}

// A request left unanswered times out once, at the first request sent 5 s or more after it; its
// late answer is still measured and the timed-out count stays.
TEST_F(RequestAccountingTest, AnUnansweredRequestTimesOutOnce) {
    // Level 2 is set before the sends so that the DEBUG line checked at the end is among the
    // retrieved logs.
    VeskSDKLogger::setLoggingLevel(2);
    send(1, 21, 5);
    runtime_.advance(4.0);
    send(2, 22, 5);
    // Request 1 is 4000 ms old at this send, short of the 5000 ms timeout.
    EXPECT_EQ(manager_->timedOutRequestCount(), 0);
    runtime_.advance(1.0);
    send(3, 23, 5);
    // At 5000 ms exactly, request 1 already times out.
    EXPECT_EQ(manager_->timedOutRequestCount(), 1);
    runtime_.advance(3.0);
    send(4, 24, 5);
    send(5, 25, 5);
    // At 8 s request 2 is 4000 ms old and request 3 is 3000 ms old, and request 1 is not counted a
    // second time.
    EXPECT_EQ(manager_->timedOutRequestCount(), 1);

    answer(1);
    // The late answer is still measured from the first send, 8 s earlier, and the timed-out count
    // stays at 1.
    EXPECT_EQ(delegate_->argsOf(Op::DidUpdateLatency), std::vector<json>{8000.0});
    EXPECT_EQ(busPosts().back(), post(BusOp::DidUpdateTimedOutRequestsCount, "1"));

    const auto logs = VeskSDKLogger::retrieveLogs();
    ASSERT_TRUE(logs.has_value());
    std::vector<std::string> lines;
    for (const auto& [key, entry] : logs->items()) {
        if (entry.value("level", "") == "DEBUG") lines.push_back(entry.value("msg", ""));
    }
    EXPECT_EQ(lines, std::vector<std::string>{"Timing out request with seq#: 21 ws#: 5 as time "
                                              "delta 5000.000000 > than 5000"});
}

// Reusing handle 9 while it is unanswered overwrites its send time with that of the second
// request.
TEST_F(RequestAccountingTest, ALaterRequestWithTheSameHandleReplacesTheUnansweredOne) {
    send(9, 1, 1);
    runtime_.advance(3.0);
    const double secondMs = runtime_.clock().now() * 1000.0;
    send(9, 2, 1);
    runtime_.advance(3.0);
    // Only the replacing send time is checked, and it is 3000 ms old, so nothing times out.
    send(10, 3, 1);  // 6 s after the first request, 3 s after the one that replaced it
    EXPECT_EQ(manager_->timedOutRequestCount(), 0);
    EXPECT_EQ(manager_->unansweredRequests().at(9), secondMs);

    answer(9);
    // The latency runs from the second send, 3000 ms, not the first.
    EXPECT_EQ(delegate_->argsOf(Op::DidUpdateLatency), std::vector<json>{3000.0});
}

// Answers that match no request are not measured; a response that is no location response is
// ignored altogether.
TEST_F(RequestAccountingTest, UnmatchedAndForeignResponsesAreNotMeasured) {
    send(1, 1, 1);
    runtime_.advance(0.5);
    // Handle 2 was never sent: no latency is produced, and only the two count posts go out.
    answer(2);
    EXPECT_TRUE(delegate_->argsOf(Op::DidUpdateLatency).empty());
    EXPECT_EQ(busPosts(), (std::vector<std::string>{
                              post(BusOp::DidUpdateUnansweredRequestsCount, "1"),
                              post(BusOp::DidUpdateTimedOutRequestsCount, "0"),
                          }));

    json foreign = response(9.0, 9.0);
    // Without ReplyPath the response is not treated as a location response at all.
    foreign.erase("ReplyPath");
    answer(1, foreign);
    // No further posts, the table still holds request 1, and the last location stays at 1.0 rather
    // than taking the ignored 9.0.
    EXPECT_EQ(busPosts().size(), 2U);
    EXPECT_EQ(manager_->unansweredRequests().size(), 1U);
    EXPECT_EQ(manager_->linkValues().lastKnownLocationX, 1.0);
}

// Property lists admit only text keys: the unanswered table is stored with decimal handles.
TEST_F(RequestAccountingTest, TheStoreIsWrittenWhileRequestsAreUnanswered) {
    const double sentMs = runtime_.clock().now() * 1000.0;
    // Both sends share one instant, so the two stored entries carry the same time.
    send(3, 1, 1);
    send(127, 2, 1);
    ASSERT_TRUE(manager_->writeToFile());
    const auto stored =
        platform::fromXmlPropertyList(*platform::readWholeFile(storeFile())).valueOr(nullptr);
    EXPECT_EQ(stored["UnansweredRequests"], (json{{"3", sentMs}, {"127", sentMs}}));
}

}  // namespace
}  // namespace vesk::services
