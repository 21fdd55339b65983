// The organisation's beacon lists from the device lists: first loads, the hand-over to the scanner,
// the filter table, the app and the bus, and the 6-hour refresh with its check.
#include <gtest/gtest.h>

#include <functional>

#include "sdk/sensing/filter_list_manager.h"
#include "sdk/sensing/location_manager.h"
#include "tests/sdk/central/site_data/site_harness.h"

namespace vesk::central::testing {
namespace {

using nlohmann::json;
using sensing::ThirdPartyBeacon;

constexpr const char* kTags = "4f8b2d1e-93a6-4c7e-b5d0-1a2b3c4d5e6f";
constexpr double kSixHours = 21600.0;

// Two small sites: access points (the organisation's UUID), tags and a third party iBeacon.
json site1() {
    return json::parse(R"([
        {"id": "c4-7f-51-a0-00-01", "type": "ap", "uuid": "0123456789ABCDEF0123456789ABCDEF",
         "major": 11, "minors": [1, 2]},
        {"id": "c4-7f-51-b0-00-01", "type": "ble", "uuid": "4F8B2D1E-93A6-4C7E-B5D0-1A2B3C4D5E6F",
         "major": 101, "minors": [1]},
        {"id": "c4-7f-51-c0-00-01", "type": "ibeacon", "uuid": "4f8b2d1e-93a6-4c7e-b5d0-1a2b3c4d5e6f",
         "major": 102, "minors": [1], "ibeacon_uuid": "b9407f30-f5f8-466e-aff9-25556b57fe6d",
         "ibeacon_major": 41000, "ibeacon_minor": 101}
    ])");
}
json site2() {
    return json::parse(R"([
        {"id": "c4-7f-51-b0-00-02", "type": "ble", "uuid": "4f8b2d1e-93a6-4c7e-b5d0-1a2b3c4d5e6f",
         "major": 101, "minors": [2]}
    ])");
}

class BeaconLoadingTest : public SiteCentralTest {
protected:
    // The answers of the cloud, by query.
    json answer(const std::string& body) {
        if (body == "/sites") return json::parse(R"([{"id": "s1"}, {"id": "s2"}])");
        if (body == "/sites/s1/devices") return devices1_;
        if (body == "/sites/s2/devices") return devices2_;
        return json{{"status", 404}, {"detail", "Not found."}};
    }
    void serveAll() {
        serve([this](const std::string& body) { return answer(body); });
        runtime_.runUntilIdle();
    }
    // A first load of both sites through the site list. The motion sampler and the request tick
    // (each unanswered request adds to the SDK's stored log) are stopped, so that hours of virtual
    // time pass quickly.
    void loadBothSites() {
        startConnected();
        impl().sensorManagerInstance()->stop();
        served_ = queries().size();
        manager_->getSiteDictionary();
        serveAll();
        stopRequestTicks();
    }
    std::shared_ptr<sensing::VeskBeaconManager> scanner() { return impl().beaconManagerInstance(); }
    std::size_t sitesQueries() {
        const auto bodies = queryBodies();
        return static_cast<std::size_t>(std::count(bodies.begin(), bodies.end(), "/sites"));
    }
    std::size_t storedDeviceLists() const {
        return static_cast<std::size_t>(
            std::count(engine_->calls.begin(), engine_->calls.end(), "StoreSiteDevices"));
    }

    json devices1_ = site1();
    json devices2_ = site2();
};

TEST_F(BeaconLoadingTest, TheLastAwaitedDeviceListHandsTheMergedListsOver) {
    startConnected();
    served_ = queries().size();
    const auto wrapperBefore = manager_->getLocationManagerInstance();
    manager_->getSiteDictionary();
    replyTo("/sites", json::parse(R"([{"id": "s1"}, {"id": "s2"}])"));
    replyTo("/sites/s1/devices", devices1_);
    EXPECT_EQ(fields().siteCount, 1);
    EXPECT_TRUE(scanner()->qBleList().empty()) << "handed over before the last list";
    replyTo("/sites/s2/devices", devices2_);
    runtime_.runUntilIdle();

    EXPECT_EQ(storedDeviceLists(), 2u);
    const services::VeskQBLEList expected{
        {"0123456789abcdef0123456789abcdef", {{11, {1, 2}}}},
        {kTags, {{101, {2, 1}}, {102, {1}}}},
    };
    EXPECT_EQ(scanner()->qBleList(), expected);
    EXPECT_EQ(scanner()->kztMacList(),
              (std::map<std::string, std::string>{
                  {"c4-7f-51-a0-00-01", "0123456789abcdef0123456789abcdef"},
                  {"c4-7f-51-b0-00-01", kTags},
                  {"c4-7f-51-b0-00-02", kTags}}));
    EXPECT_EQ(scanner()->thirdPartyBeacons(),
              (std::vector<ThirdPartyBeacon>{{"4F8B2D1E-93A6-4C7E-B5D0-1A2B3C4D5E6F", 101, 1, 100},
                                             {kTags, 101, 2, 100}}));
    // The filter table names the iBeacon's and the access points' frames by their identity.
    const auto table = impl().veskFilterListManager();
    const auto iBeacon =
        table->getParametersForIBeacon("b9407f30-f5f8-466e-aff9-25556b57fe6d", 41000, 101);
    ASSERT_TRUE(iBeacon);
    EXPECT_EQ(iBeacon->major, "102");
    // The app, the bus and a new OS-location wrapper.
    EXPECT_EQ(site_->callsStarting("beaconList:").size(), 1u);
    EXPECT_EQ(busCalls(services::VeskCommonDelegateOp::DidUpdateBeaconList).size(), 1u);
    const auto wrapperAfter = manager_->getLocationManagerInstance();
    EXPECT_NE(wrapperAfter, wrapperBefore);
    EXPECT_TRUE(wrapperAfter->isLocationServiceStarted());
    EXPECT_TRUE(scanner()->isActive());
    EXPECT_EQ(fields().beaconArray.get(),
              (std::vector<std::string>{"01234567-89AB-CDEF-0123-456789ABCDEF", kTags}));
    // The refresh is armed; its immediate tick was spent.
    EXPECT_TRUE(fields().isCheckingForNewerBeacons);
    EXPECT_TRUE(fields().beaconListRefreshTimer.get());
    EXPECT_FALSE(fields().didJustCheckBeacon);
}

TEST_F(BeaconLoadingTest, TheRefreshAsksForTheSitesSixHoursAfterTheHandOver) {
    loadBothSites();
    const std::size_t asked = sitesQueries();
    runtime_.advance(kSixHours - 1.0);
    EXPECT_EQ(sitesQueries(), asked);
    runtime_.advance(2.0);
    EXPECT_EQ(sitesQueries(), asked + 1);
    EXPECT_TRUE(fields().isCheckingForNewerBeacons);
}

// The request timer is stopped and started again the way an app makes it, 10 s after the
// hand-over: the refresh keeps its pace through it.
class RefreshAcrossRestartsTest : public BeaconLoadingTest {
protected:
    void expectRefreshKeptThrough(const std::function<void()>& stopAndStart) {
        startConnected();
        impl().sensorManagerInstance()->stop();
        served_ = queries().size();
        manager_->getSiteDictionary();
        serveAll();
        ASSERT_TRUE(fields().isSendingLocationRequests);
        const std::size_t asked = sitesQueries();
        runtime_.advance(10.0);
        stopAndStart();
        ASSERT_TRUE(fields().isSendingLocationRequests) << "the requests did not start again";
        impl().sensorManagerInstance()->stop();
        stopRequestTicks();
        runtime_.advance(kSixHours - 20.0);
        EXPECT_EQ(sitesQueries(), asked);
        runtime_.advance(20.0);
        EXPECT_EQ(sitesQueries(), asked + 1);
        serveAll();  // unanswered, the refresh would be asked again soon
        runtime_.advance(kSixHours);
        EXPECT_EQ(sitesQueries(), asked + 2);
    }
};

TEST_F(RefreshAcrossRestartsTest, APauseAndAResume) {
    expectRefreshKeptThrough([this] {
        manager_->pauseLocationUpdates();
        runtime_.advance(2.0);
        EXPECT_FALSE(fields().isSendingLocationRequests);
        manager_->resumeLocationUpdates();
        runtime_.advance(2.0);
    });
}

TEST_F(RefreshAcrossRestartsTest, ABackgroundPeriodWithoutBackgroundWork) {
    expectRefreshKeptThrough([this] {
        platform::Application::shared().setState(platform::AppState::Background);
        runtime_.advance(2.0);
        EXPECT_FALSE(fields().isSendingLocationRequests);
        platform::Application::shared().setState(platform::AppState::Active);
        runtime_.advance(2.0);
    });
}

TEST_F(BeaconLoadingTest, AFirstLoadAfterAReconnectionListsEachMinorOnce) {
    loadBothSites();
    const auto qble = scanner()->qBleList();
    // A new connection clears the check, so the lists come as a first load again.
    manager_->disconnectFromCloud();
    runtime_.runUntilIdle();
    manager_->connectToCloud();
    runtime_.runUntilIdle();
    authenticate();
    served_ = queries().size();
    manager_->getSiteDictionary();
    serveAll();
    EXPECT_EQ(scanner()->qBleList(), qble);
    EXPECT_EQ(scanner()->thirdPartyBeacons().size(), 2u);
}

// Ids that no query can be sent for are not awaited: the load completes with the usable sites.
TEST_F(BeaconLoadingTest, UnusableSiteIdsDoNotHoldTheLoadBack) {
    startConnected();
    served_ = queries().size();
    manager_->getSiteDictionary();
    serve([this](const std::string& body) {
        if (body == "/sites") {
            return json::parse(R"([{"id": ""}, {"id": "s1"}, {"id": ".."}, {"id": "."}])");
        }
        return answer(body);
    });
    runtime_.runUntilIdle();
    EXPECT_EQ(fields().sites.get(), std::vector<std::string>{"s1"});
    EXPECT_EQ(fields().siteCount, 0);
    EXPECT_EQ(site_->callsStarting("beaconList:").size(), 1u);
    EXPECT_FALSE(scanner()->qBleList().empty());
}

TEST_F(BeaconLoadingTest, ACheckThatFindsTheSameListsLeavesEverythingAsItIs) {
    loadBothSites();
    const auto qble = scanner()->qBleList();
    site_->clear();
    runtime_.advance(kSixHours + 1.0);
    serveAll();
    EXPECT_EQ(storedDeviceLists(), 4u);
    EXPECT_TRUE(site_->callsStarting("beaconList:").empty());
    EXPECT_EQ(site_->callsStarting("code:Received new beacons").size(), 2u);
    EXPECT_EQ(scanner()->qBleList(), qble);
    EXPECT_TRUE(fields().isCheckingForNewerBeacons);
    EXPECT_TRUE(fields().updateqBLEList.get().empty());
}

TEST_F(BeaconLoadingTest, ACheckThatFindsAChangeReplacesTheListsAsAFirstLoadBuildsThem) {
    loadBothSites();
    // A tag leaves site 2, the iBeacon is given another identity and an access point is replaced.
    devices1_[0]["id"] = "c4-7f-51-a0-00-09";
    devices1_[2]["ibeacon_minor"] = 202;
    devices2_ = json::array({{{"id", "c4-7f-51-b0-00-03"},
                              {"type", "ble"},
                              {"uuid", kTags},
                              {"major", 103},
                              {"minors", {7}}}});
    site_->clear();
    runtime_.advance(kSixHours + 1.0);
    serveAll();

    EXPECT_EQ(scanner()->qBleList().at(kTags), (std::map<std::int32_t, std::vector<std::int32_t>>{
                                                   {101, {1}}, {102, {1}}, {103, {7}}}));
    EXPECT_EQ(scanner()->kztMacList(),
              (std::map<std::string, std::string>{
                  {"c4-7f-51-a0-00-09", "0123456789abcdef0123456789abcdef"},
                  {"c4-7f-51-b0-00-01", kTags},
                  {"c4-7f-51-b0-00-03", kTags}}));
    EXPECT_EQ(scanner()->thirdPartyBeacons(),
              (std::vector<ThirdPartyBeacon>{{"4F8B2D1E-93A6-4C7E-B5D0-1A2B3C4D5E6F", 101, 1, 100},
                                             {kTags, 103, 7, 100}}));
    const auto table = impl().veskFilterListManager();
    EXPECT_FALSE(
        table->getParametersForIBeacon("b9407f30-f5f8-466e-aff9-25556b57fe6d", 41000, 101));
    EXPECT_TRUE(table->getParametersForIBeacon("b9407f30-f5f8-466e-aff9-25556b57fe6d", 41000, 202));
    EXPECT_EQ(site_->callsStarting("beaconList:").size(), 1u);
    // Handed over again: the requests resume and the refresh starts anew.
    EXPECT_TRUE(fields().isSendingLocationRequests);
    stopRequestTicks();
    EXPECT_TRUE(fields().isCheckingForNewerBeacons);
    const std::size_t asked = sitesQueries();
    runtime_.advance(kSixHours - 2.0);
    EXPECT_EQ(sitesQueries(), asked);
}

TEST_F(BeaconLoadingTest, ACheckWhoseListsAllFailKeepsTheListsInHand) {
    loadBothSites();
    const auto qble = scanner()->qBleList();
    devices1_ = json{{"status", 404}, {"detail", "Not found."}};
    devices2_ = devices1_;
    runtime_.advance(kSixHours + 1.0);
    serveAll();
    EXPECT_EQ(scanner()->qBleList(), qble);
    EXPECT_TRUE(fields().isCheckingForNewerBeacons);
}

// A check that misses one site's list cannot tell what changed: compared with the lists in hand,
// that site would seem to have lost its beacons. The lists in hand stay; the next check decides.
TEST_F(BeaconLoadingTest, ACheckMissingOneSitesListKeepsTheListsInHand) {
    loadBothSites();
    const auto qble = scanner()->qBleList();
    devices1_ = json{{"status", 503}, {"detail", "Try again."}};
    devices2_[0]["minors"] = json::array({2, 9});
    site_->clear();
    runtime_.advance(kSixHours + 1.0);
    serveAll();
    EXPECT_TRUE(site_->callsStarting("beaconList:").empty());
    EXPECT_EQ(scanner()->qBleList(), qble);
    EXPECT_TRUE(fields().isCheckingForNewerBeacons);
    EXPECT_TRUE(fields().updateqBLEList.get().empty());
    // With both lists in, the next check applies the change.
    devices1_ = site1();
    stopRequestTicks();
    runtime_.advance(kSixHours);
    serveAll();
    EXPECT_EQ(site_->callsStarting("beaconList:").size(), 1u);
    EXPECT_EQ(scanner()->qBleList().at(kTags).at(101), (std::vector<std::int32_t>{2, 9, 1}));
}

TEST_F(BeaconLoadingTest, ADeviceListBeyondTheAwaitedOnesIsStoredButNotMerged) {
    loadBothSites();
    // During a first load the completion runs again with the lists in hand.
    fields().isCheckingForNewerBeacons = false;
    site_->clear();
    manager_->requestBeaconUUIDsForSiteId("s2");
    replyTo("/sites/s2/devices",
            json::array({{{"type", "ble"}, {"uuid", "AB"}, {"major", 1}, {"minors", {1}}}}));
    runtime_.runUntilIdle();
    EXPECT_EQ(site_->callsStarting("beaconList:").size(), 1u);
    EXPECT_EQ(scanner()->qBleList().count("ab"), 0u);
    // During a check only its log line comes.
    site_->clear();
    manager_->requestBeaconUUIDsForSiteId("s2");
    replyTo("/sites/s2/devices", devices2_);
    runtime_.runUntilIdle();
    EXPECT_EQ(site_->callsStarting("log:"),
              std::vector<std::string>{"log:Beacon Array obtained from Rest API 2"});
    EXPECT_EQ(storedDeviceLists(), 4u);
}

TEST_F(BeaconLoadingTest, ASiteSearchOfTwoSitesLoadsTheFirstAnswerAndChecksTheSecond) {
    startConnected();
    impl().siteData().getSiteFromBeaconID({{"0123456789abcdef0123", {"0b0001000000"}}});
    reply(queries().back().handle, json::parse(R"([{"id": "s1"}, {"id": "s2"}])"));
    EXPECT_EQ(fields().siteCount, 1);
    replyTo("/sites/s2/devices", devices2_);
    runtime_.runUntilIdle();
    EXPECT_TRUE(fields().isCheckingForNewerBeacons);
    replyTo("/sites/s1/devices", devices1_);
    runtime_.runUntilIdle();
    EXPECT_EQ(storedDeviceLists(), 2u);
    EXPECT_EQ(scanner()->qBleList(), (services::VeskQBLEList{{kTags, {{101, {2}}}}}));
}

}  // namespace
}  // namespace vesk::central::testing
