// An organisation with more sites than the session can await replies for at once: every device
// list is asked for and counted, whatever becomes of its query (answered, failed by the session,
// undecodable, or lost with its connection), and the scanner and the filter table get every site's
// beacons.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "sdk/central/site_data/rest_query_window.h"
#include "sdk/sensing/filter_list_manager.h"
#include "tests/sdk/central/site_data/site_harness.h"

namespace vesk::central::testing {
namespace {

using nlohmann::json;

constexpr int kSites = 300;
constexpr const char* kApUuid = "7d3c2a61-5b4e-4f1a-9c8d-2e6f0b1a3c5d";
constexpr const char* kApNamespace = "7d3c2a615b4e4f1a9c8d";

std::string siteId(int i) {
    std::string digits = std::to_string(i);
    if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
    return "s" + digits;
}

class LargeOrganisationTest : public SiteCentralTest {
protected:
    // The organisation's cloud: `sites` sites, each with one access point whose major is the
    // site's number (from 1) and minors 1 and 2.
    json answer(const std::string& body) const {
        if (body == "/sites") {
            json sites = json::array();
            for (int i = 0; i < sites_; ++i) sites.push_back({{"id", siteId(i)}});
            return sites;
        }
        for (int i = 0; i < sites_; ++i) {
            if (body == "/sites/" + siteId(i) + "/devices") {
                return json::array({{{"id", "ap-" + std::to_string(i)},
                                     {"type", "ap"},
                                     {"uuid", kApUuid},
                                     {"major", i + 1},
                                     {"minors", {1, 2}}}});
            }
        }
        return json{{"status", 404}, {"detail", "Not found."}};
    }
    // Answers the queries in the order they went out, at most `count` of them (all by default),
    // and notes the most that waited for replies at once.
    void serveInOrder(std::size_t count = SIZE_MAX) {
        for (; count > 0 && served_ < queries().size(); --count) {
            const SentQuery query = queries()[served_++];
            reply(query.handle, answer(query.body));
            mostOut_ = std::max(mostOut_, session()->RESTHandlerToTypeMapping().size());
        }
    }
    void startLoad() {
        startConnected();
        impl().sensorManagerInstance()->stop();
        serveInOrder();  // the client record, read on connection
        manager_->getSiteDictionary();
    }
    std::map<std::string, int> deviceQueries() const {
        std::map<std::string, int> asked;
        for (const auto& body : queryBodies()) {
            if (body.ends_with("/devices")) ++asked[body];
        }
        return asked;
    }
    // The access points of the scanner's list, and the filter table's identity of the last site's.
    std::size_t accessPointMajors() {
        const auto list = impl().beaconManagerInstance()->qBleList();
        const auto it = list.find(kApUuid);
        return it == list.end() ? 0 : it->second.size();
    }
    bool lastSitesAccessPointIsKnown() {
        char instance[16];
        const int major = sites_;
        std::snprintf(instance, sizeof instance, "%02x%02x01000000", major & 0xFF,
                      (major >> 8) & 0xFF);
        return impl().veskFilterListManager()->getParametersForEddystoneUID(kApNamespace,
                                                                            instance) ==
               sensing::OrgBeaconIdentity{kApUuid, std::to_string(major), "1"};
    }
    std::size_t handleFailures() const {
        std::size_t failures = 0;
        for (const auto& call : site_->callsStarting("log:REST query")) {
            failures += call.find("was taken by a newer query") != std::string::npos;
        }
        return failures;
    }

    int sites_ = kSites;
    std::size_t mostOut_ = 0;
};

TEST_F(LargeOrganisationTest, EverySiteIsAskedOnceAndTheLoadHandsOverEveryBeacon) {
    startLoad();
    serveInOrder();
    EXPECT_EQ(fields().siteCount, 0);
    const auto asked = deviceQueries();
    EXPECT_EQ(asked.size(), static_cast<std::size_t>(kSites));
    EXPECT_TRUE(
        std::all_of(asked.begin(), asked.end(), [](const auto& a) { return a.second == 1; }));
    EXPECT_LE(mostOut_, kRestQueriesInFlight);
    EXPECT_EQ(handleFailures(), 0u);
    EXPECT_EQ(site_->callsStarting("beaconList:").size(), 1u);
    EXPECT_EQ(accessPointMajors(), static_cast<std::size_t>(kSites));
    EXPECT_TRUE(lastSitesAccessPointIsKnown());
}

// A query whose handle a newer query takes before its reply came cannot be answered any more: its
// device list counts as one that did not come, and the load completes with the sites that
// answered.
TEST_F(LargeOrganisationTest, ADeviceListQueryFailedByTheSessionIsCounted) {
    sites_ = 2;
    startLoad();
    serveInOrder(1);  // the site list
    ASSERT_EQ(fields().siteCount, 2);
    replyTo("/sites/s001/devices", answer("/sites/s001/devices"));
    // Queries of another party take every handle once more.
    for (int i = 0; i < 256; ++i) session()->sendRESTQueryAndType("/sites/s9/stats/zones", "zones");
    runtime_.runUntilIdle();
    EXPECT_GE(handleFailures(), 1u);
    EXPECT_EQ(fields().siteCount, 0);
    EXPECT_EQ(site_->callsStarting("beaconList:").size(), 1u);
    EXPECT_EQ(accessPointMajors(), 1u);
    EXPECT_TRUE(lastSitesAccessPointIsKnown());
    // Nothing was left waiting: the next load is asked for and completes.
    site_->clear();
    served_ = queries().size();
    manager_->getSiteDictionary();
    serveInOrder();
    EXPECT_EQ(site_->callsStarting("beaconList:").size(), 1u);
    EXPECT_EQ(accessPointMajors(), 2u);
}

TEST_F(LargeOrganisationTest, RepliesThatDoNotDecodeCountAsListsThatDidNotCome) {
    sites_ = 2;
    startLoad();
    serveInOrder(1);
    for (const auto& query : queries()) {
        if (query.body == "/sites/s000/devices") {
            deliver(*session(), transport(), "ep-rest", query.handle, "{not json");
        }
    }
    replyTo("/sites/s001/devices", answer("/sites/s001/devices"));
    EXPECT_EQ(fields().siteCount, 0);
    EXPECT_EQ(site_->callsStarting("beaconList:").size(), 1u);
    EXPECT_EQ(accessPointMajors(), 1u);

    // The same for map lists: the app still hears that all maps are in.
    fields().sites.set({"s000", "s001"});
    manager_->fetchMapDetails();
    for (const auto& query : queries()) {
        if (query.body == "/sites/s000/maps") {
            deliver(*session(), transport(), "ep-rest", query.handle, "[unfinished");
        }
    }
    EXPECT_TRUE(site_->callsStarting("allMaps:").empty());
    replyTo("/sites/s001/maps", json::array({{{"id", "m1"}, {"site_id", "s001"}}}));
    EXPECT_EQ(site_->callsStarting("allMaps:"), std::vector<std::string>{"allMaps:m1"});
}

// The replies of the queries out when a new connection starts cannot come (the new connection's
// handle table is empty): those device list queries are asked again on it.
TEST_F(LargeOrganisationTest, AReconnectionInTheMiddleOfALoadAsksAgainWhatWasOut) {
    startLoad();
    serveInOrder(101);  // the site list and 100 device lists
    ASSERT_EQ(fields().siteCount, kSites - 100);
    manager_->disconnectFromCloud();
    runtime_.runUntilIdle();
    manager_->connectToCloud();
    runtime_.runUntilIdle();
    authenticate();
    served_ = 0;
    serveInOrder();
    EXPECT_EQ(fields().siteCount, 0);
    EXPECT_EQ(deviceQueries().size(), static_cast<std::size_t>(kSites) - 100)
        << "the new connection asks for the lists not in hand";
    EXPECT_LE(mostOut_, kRestQueriesInFlight);
    EXPECT_EQ(site_->callsStarting("beaconList:").size(), 1u);
    EXPECT_EQ(accessPointMajors(), static_cast<std::size_t>(kSites));
    EXPECT_TRUE(lastSitesAccessPointIsKnown());
}

}  // namespace
}  // namespace vesk::central::testing
