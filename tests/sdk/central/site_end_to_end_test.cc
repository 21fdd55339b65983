// The sample site against the stand-in cloud: its device lists reach the filter table and the
// scanner so that the simulated radio's advertisements become sightings, a site file changed at the
// cloud reaches them at the 6-hour refresh, and the current map's floor plan arrives over HTTPS.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <set>

#include "platform/sim/radio.h"
#include "sdk/central/core/central_manager.h"
#include "sdk/central/site_data/rest_query_window.h"
#include "sdk/sensing/filter_list_manager.h"
#include "tests/sdk/central/end_to_end_fixture.h"
#include "tests/sdk/central/site_data/site_harness.h"
#include "tools/sim/site_file.h"

namespace vesk::central::testing {
namespace {

using nlohmann::json;

constexpr const char* kSiteOrg = cloud::testing_support::kLinkOrg;
using cloud::testing_support::kFloor0;
constexpr const char* kTags = "4f8b2d1e-93a6-4c7e-b5d0-1a2b3c4d5e6f";

class SiteEndToEndTest : public CentralEndToEnd {
protected:
    // The cloud serves a copy of the sample site, which the test changes.
    SiteEndToEndTest() : CentralEndToEnd({.editableSite = true}) {}

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(CentralEndToEnd::SetUp());
        CentralPlatform p = platform();
        p.engine = engine_;
        p.httpClient = std::make_shared<platform::HttpClient>(
            platform::HttpClient::Options{nullptr, cloud().terminator().certificates().caPem});
        makeManager(app_, std::move(p));
    }
    void TearDown() override {
        radio_.reset();
        CentralEndToEnd::TearDown();
    }

    std::shared_ptr<sensing::VeskBeaconManager> scanner() { return impl().beaconManagerInstance(); }

    // A radio without noise or loss that hears the sample site near the middle of the ground
    // floor; not started.
    void makeQuietRadio() {
        platform::sim::PathLossModel quiet;
        quiet.noiseSigma = 0.0;
        quiet.lossProbability = 0.0;
        radio_ = std::make_unique<platform::sim::SimulatedRadio>(runtime_, adapter_, 5, quiet);
        ASSERT_TRUE(radio_->addSiteFile(kSampleSites / "office.json"));
        radio_->setListener(30.0, 20.0, 0);
    }

    // The organisation identities ("uuid/major/minor") that the request ticks report to the app
    // while the sample site's advertisements are heard for `seconds` near the middle of the ground
    // floor.
    std::set<std::string> sightings(int seconds) {
        if (!radio_) makeQuietRadio();
        // One second at a time, each ending once nothing from the cloud is on its way: the site
        // searches, device lists and map queries that the ticks start are answered within their
        // second, never later in a stretch of virtual time that expects nothing of them.
        const auto second = [&] {
            runtime_.advance(1.0);
            EXPECT_TRUE(pumpUntil([&] { return settled(); })) << "the cloud's answers did not come";
        };
        second();  // a tick takes what came before
        app_->clear();
        radio_->start();
        for (int i = 0; i < seconds; ++i) second();
        radio_->stop();
        second();
        std::set<std::string> heard;
        for (const auto& beam : app_->beams()) {
            heard.insert(beam.value("UUID", "") + "/" + beam.value("Major", "") + "/" +
                         beam.value("Minor", ""));
        }
        return heard;
    }

    // Rewrites the cloud's site file with `change` applied to its document.
    void changeSiteFile(const std::function<void(json&)>& change) {
        std::ifstream in(siteFile());
        json document = json::parse(in);
        in.close();
        change(document);
        const std::filesystem::path written = siteFile().string() + ".new";
        std::ofstream(written) << document.dump(2);
        std::filesystem::rename(written, siteFile());
        ASSERT_TRUE(sim::SiteFile::load(siteFile())) << "the changed site file does not read";
    }

    // The device record of `id` in the site file's device list.
    static json& deviceOf(json& document, const std::string& id) {
        for (auto& [site, devices] : document["site_devices"].items()) {
            for (auto& device : devices) {
                if (device.value("id", "") == id) return device;
            }
        }
        throw std::runtime_error("no device " + id);
    }

    std::unique_ptr<platform::sim::SimulatedRadio> radio_;
    std::shared_ptr<RecordingEngine> engine_ = std::make_shared<RecordingEngine>();
    std::shared_ptr<SiteDelegate> app_ = std::make_shared<SiteDelegate>();
};

TEST_F(SiteEndToEndTest, TheSitesBeaconsBecomeSightingsAndARefreshedSiteFileChangesThem) {
    ASSERT_NO_FATAL_FAILURE(startAndWaitForLink());
    ASSERT_FALSE(app_->callsStarting("didConnect:YES").empty());
    // Hours of virtual time pass below; the motion samples are not needed for that.
    impl().sensorManagerInstance()->stop();
    EXPECT_TRUE(scanner()->qBleList().empty());

    // The organisation's Eddystone UIDs name no known site yet: the request tick asks the cloud
    // which site they belong to, and that site's device list is loaded and handed over.
    sightings(2);
    ASSERT_TRUE(pumpUntil([&] { return !app_->callsStarting("beaconList:").empty(); }))
        << "the site's beacons were not handed over";
    EXPECT_EQ(impl().fields().sites.get(),
              std::vector<std::string>{"5e1f0c3a-8d2b-4c6e-a7f9-0b1c2d3e4f50"});
    const auto table = impl().veskFilterListManager();
    ASSERT_TRUE(table->getParametersForIBeacon("b9407f30-f5f8-466e-aff9-25556b57fe6d", 41000, 101));
    EXPECT_EQ(scanner()->qBleList().at(kSiteOrg).size(), 12u);
    const std::set<std::string> heard = sightings(3);
    // An access point, a tag, an iBeacon (through the filter table) and an Eddystone UID.
    for (const char* beam :
         {"7d3c2a61-5b4e-4f1a-9c8d-2e6f0b1a3c5d/13/1", "4f8b2d1e-93a6-4c7e-b5d0-1a2b3c4d5e6f/101/3",
          "4f8b2d1e-93a6-4c7e-b5d0-1a2b3c4d5e6f/102/1",
          "4f8b2d1e-93a6-4c7e-b5d0-1a2b3c4d5e6f/103/1"}) {
        EXPECT_EQ(heard.count(beam), 1u) << beam;
    }

    // The cloud's site file changes: a tag is given another minor, the iBeacon another identity.
    changeSiteFile([](json& site) {
        deviceOf(site, "c4-7f-51-b0-00-03")["minors"] = json::array({33});
        deviceOf(site, "c4-7f-51-c0-00-01")["ibeacon_minor"] = 901;
    });
    app_->clear();
    // The request tick stops for the hours in between; the refresh's hand-over starts it again.
    stopRequestTicksOf(impl());
    runtime_.advance(6 * 3600.0 - 10.0);
    EXPECT_TRUE(app_->callsStarting("beaconList:").empty()) << "refreshed early";
    runtime_.advance(20.0);
    ASSERT_TRUE(pumpUntil([&] { return !app_->callsStarting("beaconList:").empty(); }))
        << "the refresh did not hand the changed lists over";
    EXPECT_TRUE(impl().fields().isSendingLocationRequests);
    auto tags = scanner()->qBleList().at(kTags).at(101);
    std::sort(tags.begin(), tags.end());
    EXPECT_EQ(tags, (std::vector<std::int32_t>{1, 2, 4, 5, 6, 7, 8, 33}));
    EXPECT_FALSE(
        table->getParametersForIBeacon("b9407f30-f5f8-466e-aff9-25556b57fe6d", 41000, 101));
    EXPECT_TRUE(table->getParametersForIBeacon("b9407f30-f5f8-466e-aff9-25556b57fe6d", 41000, 901));
    // The radio still sends the old identities: the changed ones are no longer the site's.
    const std::set<std::string> after = sightings(3);
    EXPECT_EQ(after.count("7d3c2a61-5b4e-4f1a-9c8d-2e6f0b1a3c5d/13/1"), 1u);
    EXPECT_EQ(after.count("4f8b2d1e-93a6-4c7e-b5d0-1a2b3c4d5e6f/101/3"), 0u);
    EXPECT_EQ(after.count("4f8b2d1e-93a6-4c7e-b5d0-1a2b3c4d5e6f/102/1"), 0u);
    EXPECT_TRUE(manager_->getConnectionStatus());
}

// The cloud answers no REST query for a while, the link staying up. More site searches than may be
// out at once (as many request ticks make while they hear an unknown site) go out and are left
// unanswered; the phone's clock passes their time-out, and those that waited go out in their
// places. Then the silence ends: the next search the ticks make brings the site's beacon lists, and
// location requests go out and are answered, on the same link. The silence is the cloud's window,
// which runs on the machine's clock whatever the phone's virtual clock does: an hour while the
// searches go out, however slowly the machine sends them; then set again to end a moment later (a
// changed window counts from then), which the test waits out before virtual time moves on. Virtual
// time moves on only once the cloud has every query sent and the manager every answer the cloud
// gave, so that nothing depends on how fast the network is.
TEST_F(SiteEndToEndTest, ARestSilenceThatEndsIsRecoveredFromOnTheSameLink) {
    using Window = terminator::StandInCloud::Faults::Window;
    const double timeout = cloud::VeskWebSocketManager::kRestReplyTimeoutSeconds;
    ASSERT_NO_FATAL_FAILURE(startAndWaitForLink());
    impl().sensorManagerInstance()->stop();  // the motion samples are not needed here
    const auto session = impl().currentWebSocketManager();
    // The client record asked for on connection is in: the window is empty.
    ASSERT_TRUE(pumpUntil([&] { return session->RESTHandlerToTypeMapping().empty(); }));
    cloud().setFaults({.restSilentWindow = Window{0.0, 3600.0}});
    const std::int32_t before = session->RESTHandleCounter();
    const std::size_t queriesBefore = cloud().counts().restQueries;
    // Every query sent on the link since the silence began has reached the cloud.
    const auto allArrived = [&] {
        return pumpUntil([&] {
            return cloud().counts().restQueries - queriesBefore ==
                   static_cast<std::size_t>(session->RESTHandleCounter() - before);
        });
    };
    const sensing::SiteSearchCache heard = {{"8b0ca750e7a74e14bd99", {"000001000001"}}};
    for (std::size_t i = 0; i < kRestQueriesInFlight + 20; ++i) {
        impl().siteData().getSiteFromBeaconID(heard);
    }
    EXPECT_EQ(session->RESTHandleCounter() - before,
              static_cast<std::int32_t>(kRestQueriesInFlight));
    ASSERT_TRUE(allArrived()) << "the site searches did not reach the cloud";
    runtime_.advance(timeout + 1.0);
    // Those out have failed, and those that waited have gone out in their places.
    EXPECT_EQ(app_->callsStarting("log:REST query \"site_search\" failed: no reply").size(),
              kRestQueriesInFlight);
    EXPECT_EQ(session->RESTHandleCounter() - before,
              static_cast<std::int32_t>(kRestQueriesInFlight + 20));
    ASSERT_TRUE(allArrived()) << "the waiting site searches did not reach the cloud";
    EXPECT_EQ(cloud().counts().restQueriesSilenced, kRestQueriesInFlight + 20);
    // The last searches still wait for their replies, which will not come.
    const auto unanswered = session->RESTHandlerToTypeMapping();
    EXPECT_EQ(unanswered.size(), 20u);
    // The silence ends by itself a moment from now.
    const auto moment = std::chrono::milliseconds(100);
    cloud().setFaults(
        {.restSilentWindow = Window{0.0, std::chrono::duration<double>(moment).count()}});
    const auto over = std::chrono::steady_clock::now() + moment;
    ASSERT_TRUE(pumpUntil([&] { return std::chrono::steady_clock::now() >= over; }));

    // The phone walks among the site's beacons: a second at a time, each ending once every answer
    // the cloud gives has been taken.
    ASSERT_NO_FATAL_FAILURE(makeQuietRadio());
    radio_->start();
    const auto recovered = [&] {
        return !app_->callsStarting("beaconList:").empty() && fields().totalResponses.load() > 0;
    };
    for (int second = 0; second < 30 && !recovered(); ++second) {
        runtime_.advance(1.0);
        ASSERT_TRUE(pumpUntil([&] { return settled(unanswered); }))
            << "the cloud's answers did not come";
    }
    radio_->stop();
    ASSERT_TRUE(recovered()) << "no beacon lists or location answers after the silence";
    EXPECT_EQ(cloud().counts().restQueriesSilenced, kRestQueriesInFlight + 20);
    EXPECT_EQ(scanner()->qBleList().at(kSiteOrg).size(), 12u);
    EXPECT_EQ(cloud().authenticator()->verdicts(), std::vector<bool>{true}) << "a new link";
}

// An organisation of 300 sites, the sample site the last of them: more device lists than the
// session can await at once, and all of them are loaded.
TEST_F(SiteEndToEndTest, AnOrganisationOfThreeHundredSitesIsLoadedWhole) {
    changeSiteFile([](json& site) {
        json sites = json::array();
        for (int i = 1; i < 300; ++i) {
            const std::string id = "site-" + std::to_string(i);
            sites.push_back(
                {{"id", id}, {"name", "Branch " + std::to_string(i)}, {"org_id", kSiteOrg}});
            site["site_devices"][id] = json::array();
        }
        for (const auto& office : site["sites"]) sites.push_back(office);
        site["sites"] = sites;
    });
    ASSERT_NO_FATAL_FAILURE(startAndWaitForLink());
    impl().sensorManagerInstance()->stop();
    manager_->getSiteDictionary();
    ASSERT_TRUE(pumpUntil([&] { return !app_->callsStarting("beaconList:").empty(); }))
        << "the organisation's beacons were not handed over; device lists still awaited: "
        << impl().fields().siteCount;
    EXPECT_EQ(impl().fields().sites.get().size(), 300u);
    EXPECT_EQ(impl().fields().siteCount, 0);
    const auto list = scanner()->qBleList();
    ASSERT_EQ(list.count(kSiteOrg), 1u) << "the sample site's access points are missing";
    EXPECT_EQ(list.at(kSiteOrg).size(), 12u);
    EXPECT_TRUE(impl().veskFilterListManager()->getParametersForIBeacon(
        "b9407f30-f5f8-466e-aff9-25556b57fe6d", 41000, 101));
}

TEST_F(SiteEndToEndTest, TheCurrentMapsFloorPlanIsDownloadedOverHttpsAndCached) {
    ASSERT_NO_FATAL_FAILURE(startAndWaitForLink());
    ASSERT_FALSE(app_->callsStarting("didConnect:YES").empty());
    manager_->getSiteDictionary();
    ASSERT_TRUE(pumpUntil([&] { return !impl().fields().sites.get().empty(); }));
    impl().fields().mapID.set(kFloor0);
    manager_->fetchMapDetails();
    ASSERT_TRUE(pumpUntil([&] {
        return !app_->callsStarting("didUpdateMap:").empty() &&
               !app_->callsStarting("allMaps:").empty();
    })) << "no map update";
    const services::VSKMap map = app_->maps().back();
    EXPECT_EQ(map.mapId(), kFloor0);
    ASSERT_TRUE(map.mapImage()) << "no floor-plan image";
    EXPECT_GT(map.mapImage()->width(), 0.0);
    EXPECT_EQ(map.mapURL()->rfind("https://127.0.0.1:", 0), 0u);
    EXPECT_TRUE(impl().maps().cachedImagesObjectForKey(kFloor0));
    EXPECT_EQ(app_->callsStarting("allMaps:").back().find(kFloor0) != std::string::npos, true);
}

}  // namespace
}  // namespace vesk::central::testing
