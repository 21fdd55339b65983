// The site data queries and their replies: sites, searches, the client record, RF recordings and
// virtual beacons.
#include <gtest/gtest.h>

#include "tests/sdk/central/site_data/site_harness.h"

namespace vesk::central::testing {
namespace {

using nlohmann::json;

// Adds a way to reach the site data object and a slice of the sent bodies, so each test checks
// only the queries it caused after setup.
class SiteDataTest : public SiteCentralTest {
protected:
    SiteData& siteData() { return impl().siteData(); }
    // The bodies of the queries sent since the first `count`.
    std::vector<std::string> bodiesFrom(std::size_t count) const {
        std::vector<std::string> all = queryBodies();
        // Clamping to the size keeps the erase in range: with 3 bodies and a count of 5, the
        // result is empty.
        all.erase(all.begin(), all.begin() + static_cast<long>(std::min(count, all.size())));
        return all;
    }
};

TEST_F(SiteDataTest, QueriesGoOutOnlyWhileConnectedAndAreNotResent) {
    manager_ = VSKCentralManager::initWithOrgIDAndOrgSecret(kOrg, kSecret, sitePlatform());
    manager_->setDelegate(site_);
    manager_->startLocationUpdates();
    runtime_.runUntilIdle();
    // The link is opening, not yet authenticated.
    manager_->getSiteDictionary();
    manager_->getMapDetailsForSiteId("s1");
    EXPECT_EQ(site_->callsStarting("code:Downloading"),
              (std::vector<std::string>{"code:Downloading sites...:3",
                                        "code:Downloading maps for siteID(s1):3"}));
    EXPECT_TRUE(queries().empty());
    // The site search does not wait for the link.
    siteData().getSiteFromBeaconID({{"8b0ca750e7a74e14bd99", {"000001000001"}}});
    ASSERT_EQ(queries().size(), 1u);
    EXPECT_EQ(json::parse(queries()[0].body),
              json::parse(R"({"method": "POST", "url": "/sites/search",
                              "payload": {"eddystone_uids": {"8b0ca750e7a74e14bd99": ["000001000001"]}}})"));

    authenticate();
    // The client record is read on connection; nothing from before is sent again.
    EXPECT_EQ(queryBodies().back(), R"({"method":"GET","url":"/self"})");
    // The two queries are the search from before and the /self read; the site and map asks made
    // earlier never appear.
    EXPECT_EQ(queries().size(), 2u);
}

TEST_F(SiteDataTest, EachQueryHasItsPathOrBodyAndReplyType) {
    startConnected();
    const std::size_t before = queries().size();
    manager_->getSiteDictionary();
    manager_->getBeaconUUIDDictionaryForSiteId("s1");
    manager_->getMapDetailsForSiteId("s1");
    manager_->getZonesDetailsForSiteId("s1");
    manager_->getVBeaconsForMapID("m1");
    manager_->saveClientInformation({{"name", "Lobby phone"}});
    // The bodies below hold a single PUT, so this non-object call sends no query.
    manager_->saveClientInformation("not an object");
    // A null request body goes out as an empty-object payload in a POST to the stop path.
    manager_->stopRFRecordingWithRequestBodyAndRecordingId("s1", nullptr, "r1");
    const std::vector<std::string> bodies = bodiesFrom(before);
    // GETs go out as bare paths. PUT and POST go out as full JSON, whose keys dump in sorted
    // order: method, payload, url.
    EXPECT_EQ(bodies, (std::vector<std::string>{
                          "/sites", "/sites/s1/devices", "/sites/s1/maps", "/sites/s1/stats/zones",
                          "/maps/m1/vbeacons",
                          R"({"method":"PUT","payload":{"name":"Lobby phone"},"url":"/self"})",
                          R"({"method":"POST","payload":{},"url":"/sites/s1/rfdiags/r1/stop"})"}));
    std::vector<std::string> types;
    // Each query out is mapped by its handle to the reply type that routes its answer; the check
    // is by membership, not order.
    for (const auto& [handle, type] : session()->RESTHandlerToTypeMapping()) types.push_back(type);
    for (const char* type :
         {"sites", "beacons", "maps", "zones", "vbeacons", "update-self", "rfdiags-stop"}) {
        EXPECT_NE(std::find(types.begin(), types.end(), type), types.end()) << type;
    }
    // Two messages starting with "Saving" are logged by the calls above, one more than the PUTs
    // sent.
    EXPECT_EQ(site_->callsStarting("code:Saving").size(), 2u);
}

TEST_F(SiteDataTest, IdsAreEncodedIntoThePathAndUnusableIdsSendNothing) {
    startConnected();
    const std::size_t before = queries().size();
    manager_->getBeaconUUIDDictionaryForSiteId("../../self");
    manager_->getVBeaconsForMapID("m 1?x=#");
    // The empty site id here and ".." on the next line send nothing, so only three of the five
    // calls reach the transport.
    manager_->getMapDetailsForSiteId("");
    manager_->getBeaconUUIDDictionaryForSiteId("..");
    // In a full query only the id inside the url is encoded; s1 passes through unchanged.
    manager_->stopRFRecordingWithRequestBodyAndRecordingId("s1", json::object(), "../x");
    ASSERT_EQ(queries().size(), before + 3);
    EXPECT_EQ(queries()[before].body, "/sites/..%2F..%2Fself/devices");
    EXPECT_EQ(queries()[before + 1].body, "/maps/m%201%3Fx%3D%23/vbeacons");
    EXPECT_EQ(json::parse(queries()[before + 2].body)["url"], "/sites/s1/rfdiags/..%2Fx/stop");
}

TEST_F(SiteDataTest, ARecordingIsStartedOnlyWhenItsQueryGoesOut) {
    manager_ = VSKCentralManager::initWithOrgIDAndOrgSecret(kOrg, kSecret, sitePlatform());
    manager_->setDelegate(site_);
    manager_->startLocationUpdates();
    runtime_.runUntilIdle();
    // Not yet authenticated: the query is not sent, so no recording runs.
    manager_->startRFRecordingWithFloorNameWithSurveyIdWithSurveyName("s1", "Ground", std::nullopt,
                                                                      std::nullopt);
    // The started flag is set only when the start query is sent, so an unsent start leaves no
    // recording marked as running.
    EXPECT_FALSE(fields().isStartRfRecordingInitiated);
    // An id that cannot stand in a path sends nothing either.
    authenticate();
    // An empty site id gives no segment, so there is no query and no flag.
    manager_->startRFRecordingWithFloorNameWithSurveyIdWithSurveyName("", "Ground", std::nullopt,
                                                                      std::nullopt);
    EXPECT_FALSE(fields().isStartRfRecordingInitiated);
}

TEST_F(SiteDataTest, AStartedRecordingIsNamedByTheUtcTimeAndCarriesTheSurveyIdWhenGiven) {
    startConnected();
    manager_->pauseLocationUpdates();             // no request ticks are needed
    // Moves the virtual clock to 63 seconds past its start; the recording name below is rendered
    // from this clock in UTC.
    runtime_.advance(63.0 - runtime_.elapsed());  // 2026-01-01 00:01:03 UTC
    manager_->startRFRecordingWithFloorNameWithSurveyIdWithSurveyName("s1", "Ground", std::nullopt,
                                                                      std::nullopt);
    EXPECT_TRUE(fields().isStartRfRecordingInitiated);
    manager_->startRFRecordingWithFloorNameWithSurveyIdWithSurveyName("s1", "Ground", "p7", "Walk");
    const auto bodies = queryBodies();
    // The first start's body is second to last, because the second start added one more.
    const json first = json::parse(bodies[bodies.size() - 2]);
    const json second = json::parse(bodies.back());
    EXPECT_EQ(first["url"], "/sites/s1/rfdiags");
    // Without a survey id and name, the payload holds exactly name, type and duration, with no
    // sitesurvey_path_id key.
    EXPECT_EQ(first["payload"], json::parse(R"({"name": "2026-01-01_00-01-03",
                                                "type": "sdkclient", "duration": 180})"));
    EXPECT_EQ(second["payload"]["sitesurvey_path_id"], "p7");
    manager_->stopRFRecordingWithRequestBodyAndRecordingId("s1", {{"note", 1}}, "r1");
    // The stop clears the flag as soon as it is sent, before any answer arrives.
    EXPECT_FALSE(fields().isStartRfRecordingInitiated);
}

TEST_F(SiteDataTest, ASiteSearchNamingThreeSitesAsksForEachAndKeepsTheLast) {
    startConnected();
    // Set so the test can see the search reply clear it, unlike the site list reply in the next
    // test.
    fields().isCheckingForNewerBeacons = true;
    siteData().getSiteFromBeaconID({{"8b0ca750e7a74e14bd99", {"000001000001"}}});
    const std::size_t before = queries().size();
    // Entries with no id, or null, are skipped: the six entries give three device queries, for a,
    // b and c.
    reply(queries().back().handle,
          json::parse(R"([{"id": "a"}, {}, {"id": "b"}, null, {"name": "no id"}, {"id": "c"}])"));
    const std::vector<std::string> bodies = bodiesFrom(before);
    EXPECT_EQ(bodies, (std::vector<std::string>{"/sites/a/devices", "/sites/b/devices",
                                                "/sites/c/devices"}));
    // Each found site replaces the kept list in turn, so only the last one, c, remains and the
    // count is one.
    EXPECT_EQ(fields().sites.get(), std::vector<std::string>{"c"});
    EXPECT_EQ(fields().siteCount, 1);
    EXPECT_FALSE(fields().isCheckingForNewerBeacons);
}

TEST_F(SiteDataTest, ASiteListKeepsTheCheckFlagAndAsksForEverySite) {
    startConnected();
    fields().isCheckingForNewerBeacons = true;
    manager_->getSiteDictionary();
    replyTo("/sites", json::parse(R"([{"id": "s1"}, {"id": "s2"}])"));
    // A site list reply leaves the flag as it was, unlike a search reply.
    EXPECT_TRUE(fields().isCheckingForNewerBeacons);
    EXPECT_EQ(fields().siteCount, 2);
    EXPECT_EQ(fields().sites.get(), (std::vector<std::string>{"s1", "s2"}));
    EXPECT_EQ(site_->callsStarting("log:Sites"),
              std::vector<std::string>{"log:Sites Updated from Rest API"});
    // An error answer is not a site list: the sites stay.
    manager_->getSiteDictionary();
    // An object carrying a status is not an array, so the kept list and count stay as they were.
    replyTo("/sites", json{{"status", 404}, {"detail", "Not found."}});
    EXPECT_EQ(fields().sites.get(), (std::vector<std::string>{"s1", "s2"}));
    EXPECT_EQ(fields().siteCount, 2);
    // Zones are asked for every known site; their answer is dropped.
    manager_->fetchZonesDetails();
    // Zone queries go out once per known site in list order, so the last body is the one for s2.
    EXPECT_EQ(queryBodies().back(), "/sites/s2/stats/zones");
    replyTo("/sites/s2/stats/zones", json::array({{{"id", "z"}}}));
}

TEST_F(SiteDataTest, ASavedClientRecordIsReadBackAndNamesTheClient) {
    startConnected();
    EXPECT_EQ(manager_->getClientName(), "Anonymous");
    // A record with no name leaves the default "Anonymous" in place.
    replyTo(R"({"method":"GET","url":"/self"})", json{{"id", "c1"}});
    EXPECT_EQ(manager_->getClientName(), "Anonymous");

    manager_->saveClientInformation({{"name", "Lobby phone"}});
    // The answer to the PUT does not reach the delegate as the record; it is followed by a fresh
    // GET of /self.
    replyTo(R"({"method":"PUT","payload":{"name":"Lobby phone"},"url":"/self"})",
            json{{"id", "c1"}, {"name", "Lobby phone"}});
    EXPECT_EQ(queryBodies().back(), R"({"method":"GET","url":"/self"})");
    // Only the GET's answer reaches the delegate as the client record and sets the name.
    replyTo(R"({"method":"GET","url":"/self"})", json{{"id", "c1"}, {"name", "Lobby phone"}});
    EXPECT_EQ(site_->callsStarting("client:").back(), R"(client:{"id":"c1","name":"Lobby phone"})");
    EXPECT_EQ(manager_->getClientName(), "Lobby phone");
}

TEST_F(SiteDataTest, RecordingAnswersReachTheAppOnlyForTheCurrentMap) {
    startConnected();
    fields().mapID.set("m1");
    struct Case {
        json answer;
        std::vector<std::string> calls;
    };
    // With map_id null, another map or missing, no callback is made. For the current map, a
    // non-empty string id gives success with that id, and an empty or non-string id gives failure
    // with an empty id.
    const Case cases[] = {
        {{{"map_id", nullptr}, {"id", "r1"}}, {}},
        {{{"map_id", "m2"}, {"id", "r1"}}, {}},
        {{{"id", "r1"}}, {}},
        {{{"map_id", "m1"}, {"id", "r1"}}, {"rfStart:r1:YES", "rfStop:YES"}},
        {{{"map_id", "m1"}, {"id", ""}}, {"rfStart::NO", "rfStop:NO"}},
        {{{"map_id", "m1"}, {"id", 5}}, {"rfStart::NO", "rfStop:NO"}},
    };
    for (const Case& c : cases) {
        // Cleared on each round so that only this case's callbacks are compared.
        site_->clear();
        manager_->startRFRecordingWithFloorNameWithSurveyIdWithSurveyName("s1", "F", std::nullopt,
                                                                          std::nullopt);
        // The same answer serves both the start reply and the stop reply, so the map check applies
        // to each.
        reply(queries().back().handle, c.answer);
        manager_->stopRFRecordingWithRequestBodyAndRecordingId("s1", json::object(), "r1");
        reply(queries().back().handle, c.answer);
        std::vector<std::string> calls = site_->callsStarting("rfSt");
        EXPECT_EQ(calls, c.calls) << c.answer.dump();
    }
}

TEST_F(SiteDataTest, VirtualBeaconsReachTheAppAsAListAndOnlyAListReachesTheCalculator) {
    startConnected();
    manager_->getVBeaconsForMapID("m1");
    // A single object reaches the delegate wrapped in an array, but it is not passed to the
    // proximity calculator.
    replyTo("/maps/m1/vbeacons", json{{"id", "vb1"}});
    EXPECT_EQ(site_->callsStarting("vbeacons:").back(), R"(vbeacons:[{"id":"vb1"}])");
    EXPECT_TRUE(proximity_->updates.empty());
    manager_->getVBeaconsForMapID("m1");
    replyTo("/maps/m1/vbeacons", json::parse(R"([{"id": "vb1"}, {"id": "vb2"}])"));
    // Only the array reply reaches updateBeacons, and only once.
    EXPECT_EQ(proximity_->updates,
              std::vector<json>{json::parse(R"([{"id":"vb1"},{"id":"vb2"}])")});
    // Both replies log the "Received virtual" message, whatever their shape.
    EXPECT_EQ(site_->callsStarting("code:Received virtual").size(), 2u);

    // The point's x and y are handed to the proximity seam unchanged.
    manager_->startVirtualBeaconProximity(services::VSKPoint(3.5, 4.0));
    EXPECT_EQ(proximity_->points, (std::vector<std::pair<double, double>>{{3.5, 4.0}}));
}

TEST_F(SiteDataTest, GettersOfTheFixAndTheMapBeforeAndAfterOne) {
    startConnected();
    // Before any fix, the location and the map origin are the invalid coordinate and there is no
    // map id.
    const auto invalid = manager_->getCurrentLocation();
    EXPECT_EQ(invalid.latitude, kInvalidCoordinate.latitude);
    EXPECT_EQ(invalid.longitude, kInvalidCoordinate.longitude);
    EXPECT_FALSE(manager_->getMapId());
    EXPECT_EQ(manager_->getMapOrigin().latitude, kInvalidCoordinate.latitude);

    // Setting the fields directly, with no fix and no map download, shows that the getters read
    // them back unchanged.
    fields().location.set({48.1, 11.5});
    services::VSKMap map;
    map.setMapId("m1");
    map.setMapName("Ground floor");
    map.setMapOrigin({48.2, 11.6});
    fields().mapObject.set(map);
    EXPECT_EQ(manager_->getCurrentLocation().latitude, 48.1);
    EXPECT_EQ(manager_->getMapId(), "m1");
    EXPECT_EQ(manager_->getMapName(), "Ground floor");
    EXPECT_EQ(manager_->getMapOrigin().longitude, 11.6);

    manager_->alert({{"Note", "hello"}});
    // alert stores the dictionary in msgDict unchanged.
    EXPECT_EQ(fields().msgDict.get(), (json{{"Note", "hello"}}));
}

}  // namespace
}  // namespace vesk::central::testing
