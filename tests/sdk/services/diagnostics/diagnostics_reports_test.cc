// The diagnostics manager's reports: beacon lists by UUID, connection statistics, notification
// lines, and its lock.

#include <gtest/gtest.h>

#include <thread>

#include "sdk/services/logging/sdk_logger.h"
#include "tests/sdk/services/diagnostics/diagnostics_fixture.h"

namespace vesk::services {
namespace {

using nlohmann::json;
using testing::DiagnosticsTest;
using Op = VeskDiagnosticsSendOp;

// Builds a placed, complete beacon entry; tests set `x` to null to make it unplaced or erase
// `orientation` to make it incomplete.
json beacon(const std::string& uuid, int major, json minors) {
    return {{"uuid", uuid},     {"major", major}, {"minors", std::move(minors)},
            {"orientation", 0}, {"map_id", "m1"}, {"x", 1.0},
            {"x_m", 1.0},       {"y", 2.0},       {"y_m", 2.0}};
}

class BeaconReportTest : public DiagnosticsTest {
protected:
    // The map of each DidUpdateDiagnostics report, in the order received.
    std::vector<json> reports() const { return delegate_->argsOf(Op::DidUpdateDiagnostics); }
};

TEST_F(BeaconReportTest, ReportFollowsTheLastSiteListWithEveryBeaconOfTheRound) {
    // Two sites are announced, so the report waits for the second beacon list.
    bus_->siteInformationReceived(json::array({{{"id", "s1"}}, {{"id", "s2"}}}));

    json unplaced = beacon("U", 3, {7});
    unplaced["x"] = nullptr;
    json incomplete = beacon("W", 1, {9});
    incomplete.erase("orientation");
    bus_->beaconInformationReceived(json::array({beacon("U", 1, {1, 2}), unplaced, incomplete}));
    EXPECT_TRUE(reports().empty());

    bus_->beaconInformationReceived(json::array({beacon("U", 2, {2, 3}), beacon("V", 1, {5})}));
    ASSERT_EQ(reports().size(), 1U);
    // Each UUID maps to its minors in arrival order with duplicates kept: U gets 1, 2 from major
    // 1, 7 from the unplaced major 3, then 2, 3 from major 2, while W, lacking orientation,
    // appears nowhere.
    EXPECT_EQ(reports()[0], (json{{"U", {1, 2, 7, 2, 3}}, {"V", {5}}}));

    const auto lists = manager_->beaconLists();
    // Four entries, one for each beacon except W; list entries keep uuid, major, minors,
    // orientation and map_id and drop the coordinates, while beaconsNotOnMap holds only uuid,
    // major and minors of the unplaced one.
    EXPECT_EQ(lists.beaconList.size(), 4U);
    EXPECT_EQ(lists.beaconList[0], (json{{"uuid", "U"},
                                         {"major", 1},
                                         {"minors", {1, 2}},
                                         {"orientation", 0},
                                         {"map_id", "m1"}}));
    EXPECT_EQ(lists.beaconsNotOnMap, json::array({{{"uuid", "U"}, {"major", 3}, {"minors", {7}}}}));
}

// A new sites reply starts from empty lists, so a beacon is reported once per round and the lists
// do not grow from round to round.
TEST_F(BeaconReportTest, ANewRoundStartsFromEmptyLists) {
    for (int round = 0; round < 3; ++round) {
        // Each round has one site, so each list completes its round and is reported at once.
        bus_->siteInformationReceived(json::array({{{"id", "s1"}}}));
        bus_->beaconInformationReceived(json::array({beacon("U", 1, {1, 2})}));
    }
    ASSERT_EQ(reports().size(), 3U);
    EXPECT_EQ(reports().back(), (json{{"U", {1, 2}}}));
    // Still one entry after three rounds, because each new sites reply emptied the lists.
    EXPECT_EQ(manager_->beaconLists().beaconList.size(), 1U);

    // A site search opens a round too.
    bus_->siteSearchInformationReceived(json::array({{{"id", "s9"}}}));
    bus_->beaconInformationReceived(json::array({beacon("Z", 1, {4})}));
    EXPECT_EQ(reports().back(), (json{{"Z", {4}}}));
}

TEST_F(BeaconReportTest, AListOutsideARoundIsNotCollectedButReportsTheRound) {
    bus_->siteInformationReceived(json::array({{{"id", "s1"}}}));
    bus_->beaconInformationReceived(json::array({beacon("U", 1, {1})}));
    // The one-site round is already complete, so V is not collected and the second report repeats
    // U alone.
    bus_->beaconInformationReceived(json::array({beacon("V", 1, {2})}));
    ASSERT_EQ(reports().size(), 2U);
    EXPECT_EQ(reports()[1], (json{{"U", {1}}}));
}

// A round's lists are filled by the cloud, as many replies as its site list announces: they stop
// growing at their cap.
TEST(BeaconLists, ARoundKeepsAtMostItsCapOfEntries) {
    VeskBeaconLists lists;
    lists.beaconList = json::array();
    // This leaves exactly one free slot below kMaxEntries.
    for (std::size_t i = 0; i + 1 < VeskBeaconLists::kMaxEntries; ++i)
        lists.beaconList.push_back(nullptr);
    json offMap = beacon("U", 2, {3});
    offMap["x"] = nullptr;
    // The off-map U takes the last slot and is also added to beaconsNotOnMap; V and W find the
    // list full and are dropped.
    collectSiteBeacons(json::array({offMap, beacon("V", 1, {1}), beacon("W", 1, {2})}), lists);
    EXPECT_EQ(lists.beaconList.size(), VeskBeaconLists::kMaxEntries);
    EXPECT_EQ(lists.beaconList.back()["uuid"], "U");
    EXPECT_EQ(lists.beaconsNotOnMap,
              (json::array({{{"uuid", "U"}, {"major", 2}, {"minors", {3}}}})));
}

TEST_F(BeaconReportTest, SiteRepliesSetTheListsAwaited) {
    struct Case {
        const char* what;
        bool search;
        json reply;
        std::int32_t expected;
    };
    // The cases run in order on one manager, each reply replacing the count: an array or object
    // counts its elements, a null sites reply gives 0, and a site search gives 1 even when null.
    const Case cases[] = {
        {"sites reply of three", false, json::array({1, 2, 3}), 3},
        {"sites reply as a dictionary", false, json{{"a", 1}, {"b", 2}}, 2},
        {"null sites reply", false, nullptr, 0},
        {"site search of one", true, json::array({1}), 1},
        {"null site search", true, nullptr, 1},
    };
    for (const auto& c : cases) {
        if (c.search) {
            bus_->siteSearchInformationReceived(c.reply);
        } else {
            bus_->siteInformationReceived(c.reply);
        }
        EXPECT_EQ(manager_->numberOfSites(), c.expected) << c.what;
    }
}

TEST_F(DiagnosticsTest, ConnectionStatisticsHandOverTheLogsTakenBeforeTheirStatsLine) {
    VeskSDKLogger::setLoggingLevel(2);
    bus_->setConnectionStats({{"ServerRspChallenge", 12.5}, {"AuthStatus", 30}});
    bus_->setConnectionStats({{"Pong", 1.0}});

    const auto logs = delegate_->argsOf(Op::DidUpdateSDKLogs);
    ASSERT_EQ(logs.size(), 2U);
    EXPECT_TRUE(logs[0].is_null());  // the store was empty
    // The single entry is the line the first call logged: Pong had not been set yet, so it reads
    // 0.000000 next to the first call's values.
    ASSERT_EQ(logs[1].size(), 1U);
    const json& entry = logs[1].begin().value();
    EXPECT_EQ(entry["msg"],
              "Pong Time = 0.000000, ServerRspChallenge = 12.500000, AuthStatus = "
              "30.000000");
    EXPECT_EQ(entry["level"], "STATS");
    EXPECT_EQ(entry["tag"], "VeskDiagnosticsManager");
}

TEST_F(DiagnosticsTest, NotificationsLeaveOneLineOfTheirKind) {
    struct Case {
        json notification;
        bool proximity;
        std::string line;
    };
    const std::string date = "date = 2026-01-01 00:00:00 +0000";
    // zone-event lines go to the zone field and zone-event-vb lines to the proximity field, with
    // the direction appended only when given; an empty notification writes "(null)" for both
    // values into the zone field.
    const Case cases[] = {
        {{{"type", "zone-event"}, {"message", {{"Extra", "Lobby"}}}},
         false,
         date + " message = Lobby, type = zone-event"},
        {{{"type", "zone-event-vb"}, {"message", {{"Extra", "Desk"}, {"direction", "in"}}}},
         true,
         date + " message = Desk, type = zone-event-vb direction = in"},
        {{{"type", "zone-event-vb"}, {"message", {{"Extra", "Desk"}}}},
         true,
         date + " message = Desk, type = zone-event-vb"},
        {json::object(), false, date + " message = (null), type = (null)"},
    };
    for (const auto& c : cases) {
        bus_->notificationReceived(c.notification);
        const auto link = manager_->linkValues();
        const auto& line = c.proximity ? link.lastProximityNotification : link.lastZoneNotification;
        EXPECT_EQ(line, c.line) << c.notification.dump();
    }
}

// Requests from one thread and answers from another, with a delegate that reads the manager back
// from inside its report: every request is either answered once or still unanswered, and no call
// is made while the manager's lock is held (the read-back would deadlock).
TEST_F(DiagnosticsTest, RequestsAndAnswersOnTwoThreadsStayConsistent) {
    constexpr int kRequests = 400;
    // Counts the latency reports whose read-back through getDiagnostics returned a value.
    std::atomic<int> readBacks{0};
    delegate_->onLatency = [&] {
        if (manager_->getDiagnostics()) ++readBacks;
    };
    runtime_.advance(10.0);  // answers must not come back at the very instant of their request

    std::thread sender([&] {
        for (int i = 1; i <= kRequests; ++i) {
            // Handles and sequence numbers run from 1 to 400, matching the handles the answerer
            // uses.
            bus_->setLocationRequestAndRequestedTimeAndSequenceNumberAndRequestSeqNumAndWebsocketCounter(
                std::string("{}"), runtime_.clock().now() - 1.0, i, i, 1);
        }
    });
    std::thread answerer([&] {
        for (int i = 1; i <= kRequests; ++i) answer(i);
    });
    sender.join();
    answerer.join();

    const auto answered = manager_->totalNumberOfAnsweredRequestsInThisSession();
    // Each handle is either counted as answered or still listed as unanswered, never both and
    // never neither, so the two add up to 400.
    EXPECT_EQ(answered + static_cast<std::int64_t>(manager_->unansweredRequests().size()),
              kRequests);
    EXPECT_EQ((*manager_->getDiagnostics())["TotalNumberOfAnsweredResponses"], answered);
    // One successful read-back per answered request shows that each answer gave one latency report
    // and that none of them deadlocked.
    EXPECT_EQ(readBacks.load(), answered);
}

}  // namespace
}  // namespace vesk::services
