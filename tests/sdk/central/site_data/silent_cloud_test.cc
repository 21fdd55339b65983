// A cloud that stops answering REST queries while the link stays up: the queries it leaves
// unanswered fail at their time-out and give their places back, a load ends with what came, and
// what failed is asked again by the refresh, without a new connection, once the cloud answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "sdk/central/site_data/rest_query_window.h"
#include "sdk/central/site_data/site_data.h"
#include "tests/sdk/central/site_data/site_harness.h"

namespace vesk::central::testing {
namespace {

using nlohmann::json;

constexpr double kTimeout = cloud::VeskWebSocketManager::kRestReplyTimeoutSeconds;
constexpr const char* kAccessPoints = "0123456789abcdef0123456789abcdef";

class SilentCloudTest : public SiteCentralTest {
protected:
    // Two sites, one access point each; every other query is "not found".
    static json answer(const std::string& body) {
        if (body == "/sites") return json::parse(R"([{"id": "s1"}, {"id": "s2"}])");
        for (int site : {1, 2}) {
            if (body == "/sites/s" + std::to_string(site) + "/devices") {
                return json::array({{{"id", "ap-" + std::to_string(site)},
                                     {"type", "ap"},
                                     {"uuid", kAccessPoints},
                                     {"major", site},
                                     {"minors", {1}}}});
            }
        }
        return json{{"status", 404}, {"detail", "Not found."}};
    }
    // The link up, the motion sampler and the request tick stopped (virtual hours pass below),
    // and the client record read on connection left unanswered: the cloud is silent from the
    // start.
    void startSilent() {
        startConnected();
        impl().sensorManagerInstance()->stop();
        stopRequestTicks();
        served_ = queries().size();
    }
    // Runs `seconds` of virtual time a second at a time; the cloud answers what goes out while it
    // is not silent (`silent` tells for which of the queries' bodies it stays silent).
    void run(double seconds, const std::function<bool(const std::string&)>& silent) {
        for (double t = 0.0; t < seconds; t += 1.0) {
            runtime_.advance(1.0);
            while (served_ < queries().size()) {
                const SentQuery query = queries()[served_++];
                if (!silent(query.body)) reply(query.handle, answer(query.body));
            }
            noteSitesAsked();
        }
    }
    void askForSites() {
        manager_->getSiteDictionary();
        noteSitesAsked();
    }
    void noteSitesAsked() {
        while (sitesQueries() > sitesAsked_.size()) sitesAsked_.push_back(runtime_.elapsed());
    }
    static bool everything(const std::string&) { return true; }
    static bool nothing(const std::string&) { return false; }

    std::size_t sitesQueries() const {
        const auto bodies = queryBodies();
        return static_cast<std::size_t>(std::count(bodies.begin(), bodies.end(), "/sites"));
    }
    std::size_t out() { return session()->RESTHandlerToTypeMapping().size(); }
    // The access points' majors in the scanner's list.
    std::size_t loadedSites() {
        const auto list = impl().beaconManagerInstance()->qBleList();
        const auto it = list.find(kAccessPoints);
        return it == list.end() ? 0 : it->second.size();
    }
    std::size_t timedOut() const {
        std::size_t count = 0;
        for (const auto& call : site_->callsStarting("log:REST query")) {
            count += call.find("no reply came within") != std::string::npos;
        }
        return count;
    }

    // Virtual times at which the site list was asked for.
    std::vector<double> sitesAsked_;
};

// The reported case: more queries than may be out at once, none answered. Before, the places of
// the unanswered queries were never given back and nothing went out again.
TEST_F(SilentCloudTest, AWindowFullOfUnansweredQueriesEmptiesAtTheirTimeOutAndTheLoadRecovers) {
    startSilent();
    askForSites();
    // The site searches of many request ticks, faster than the cloud could time them out.
    const sensing::SiteSearchCache heard = {{"7d3c2a615b4e4f1a9c8d", {"010000000000"}}};
    for (int i = 0; i < 200; ++i) impl().siteData().getSiteFromBeaconID(heard);
    runtime_.runUntilIdle();
    const std::size_t made = 1 + 1 + 200;  // the client record, the site list and the searches
    EXPECT_EQ(out(), kRestQueriesInFlight);
    EXPECT_EQ(queries().size(), kRestQueriesInFlight);

    run(kTimeout - 1.0, everything);
    EXPECT_EQ(queries().size(), kRestQueriesInFlight) << "a place was freed early";
    EXPECT_EQ(timedOut(), 0u);
    run(1.0, everything);
    EXPECT_EQ(timedOut(), kRestQueriesInFlight);
    EXPECT_EQ(queries().size(), made) << "the queries that waited go out in the freed places";
    EXPECT_EQ(out(), made - kRestQueriesInFlight);

    // The cloud answers again. The site list failed: the refresh asks for it a pause after its
    // failure, and the site's device lists follow, on the same connection.
    run(SiteData::kRefreshRetryFirstPause + 5.0, nothing);
    EXPECT_EQ(sitesAsked_,
              (std::vector<double>{0.0, kTimeout + SiteData::kRefreshRetryFirstPause}));
    EXPECT_EQ(site_->callsStarting("beaconList:").size(), 1u);
    EXPECT_EQ(loadedSites(), 2u);
    EXPECT_EQ(transports_.size(), 1u) << "the link was reopened";
    // What went out while the cloud was silent has timed out too; nothing is left waiting.
    stopRequestTicks();
    run(kTimeout, nothing);
    EXPECT_EQ(out(), 0u);
    EXPECT_EQ(timedOut(), made);
}

// A load ends with the device lists that came; the refresh that the missing one brings forward
// loads it once the cloud answers it.
TEST_F(SilentCloudTest, ALoadMissingADeviceListEndsWithWhatCameAndIsCompletedSoon) {
    startSilent();
    askForSites();
    const auto withoutSite2 = [](const std::string& body) { return body == "/sites/s2/devices"; };
    run(kTimeout - 1.0, withoutSite2);
    EXPECT_TRUE(site_->callsStarting("beaconList:").empty()) << "the load did not wait";
    run(2.0, withoutSite2);
    ASSERT_EQ(site_->callsStarting("beaconList:").size(), 1u);
    EXPECT_EQ(loadedSites(), 1u);

    run(SiteData::kRefreshRetryFirstPause - 5.0, nothing);
    EXPECT_EQ(sitesQueries(), 1u) << "asked again before the pause";
    run(10.0, nothing);
    EXPECT_EQ(sitesQueries(), 2u);
    EXPECT_EQ(site_->callsStarting("beaconList:").size(), 2u);
    EXPECT_EQ(loadedSites(), 2u);
    // Complete now: the next refresh is the 6-hour one.
    stopRequestTicks();
    run(3600.0, nothing);
    EXPECT_EQ(sitesQueries(), 2u);
}

// While the cloud stays silent the site list is asked again after pauses that double up to a
// bound: a few queries an hour, not a flood. It is still asked, so an end of the silence is found.
TEST_F(SilentCloudTest, WhileTheCloudStaysSilentTheRetriesBackOffToABound) {
    startSilent();
    askForSites();
    run(3 * 3600.0, everything);
    ASSERT_GE(sitesAsked_.size(), 6u);
    EXPECT_EQ(sitesAsked_.front(), 0.0);
    std::vector<double> gaps;
    for (std::size_t i = 1; i < sitesAsked_.size(); ++i) {
        gaps.push_back(sitesAsked_[i] - sitesAsked_[i - 1]);
    }
    EXPECT_GE(gaps.front(), kTimeout + SiteData::kRefreshRetryFirstPause - 1.0);
    EXPECT_TRUE(std::is_sorted(gaps.begin(), gaps.end()));
    EXPECT_LE(gaps.back(), kTimeout + SiteData::kRefreshRetryLongestPause + 1.0);
    EXPECT_GE(gaps.back(), kTimeout + SiteData::kRefreshRetryLongestPause - 1.0);

    run(kTimeout + SiteData::kRefreshRetryLongestPause + 1.0, nothing);
    EXPECT_EQ(site_->callsStarting("beaconList:").size(), 1u);
    EXPECT_EQ(loadedSites(), 2u);
}

}  // namespace
}  // namespace vesk::central::testing
