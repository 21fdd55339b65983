// The sample site against the stand-in cloud: its device lists reach the filter table and the
// scanner so that the simulated radio's advertisements become sightings, a site file changed at the
// cloud reaches them at the 6-hour refresh, and the current map's floor plan arrives over HTTPS.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "platform/sim/radio.h"
#include "sdk/central/core/central_manager.h"
#include "sdk/cloud/transport/cloud_environments.h"
#include "sdk/cloud/udp/vsk_udp_manager.h"
#include "sdk/sensing/filter_list_manager.h"
#include "tests/sdk/central/site_data/site_harness.h"
#include "tools/sim/site_file.h"
#include "tools/terminator/cloud/stand_in_cloud.h"

namespace vesk::central::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::filesystem::path kSampleSites = VESK_SIM_SITES_DIR;
constexpr const char* kSiteOrg = "7d3c2a61-5b4e-4f1a-9c8d-2e6f0b1a3c5d";
constexpr const char* kSiteSecret = "site end-to-end secret";
constexpr const char* kFloor0 = "0c9e7b52-41d3-4f6a-9e21-7a5b3c8d1f00";
constexpr const char* kTags = "4f8b2d1e-93a6-4c7e-b5d0-1a2b3c4d5e6f";

class SiteEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = std::filesystem::temp_directory_path() /
                ("vesk-central-site-e2e-" + std::to_string(::getpid()));
        platform::Paths::setRoot(root_);
        std::filesystem::create_directories(platform::Paths::resourcesDirectory());
        defaults_ = platform::KeyValueStore::open(root_ / "defaults.plist");
        platform::KeyValueStore::setStandard(defaults_);
        defaults_->set("vesk_uuid", kDeviceUuid);
        CentralManager::process().reset();
        platform::Application::shared().reset();

        // The cloud serves a copy of the sample site, which the test changes.
        siteFile_ = root_ / "site" / "office.json";
        std::filesystem::create_directories(siteFile_.parent_path());
        std::filesystem::copy(kSampleSites / "images", siteFile_.parent_path() / "images",
                              std::filesystem::copy_options::recursive);
        std::filesystem::copy_file(kSampleSites / "office.json", siteFile_);
        terminator::StandInCloud::Options options;
        options.siteFile = siteFile_;
        options.organisations.emplace(kSiteOrg, kSiteSecret);
        cloud_ = std::make_unique<terminator::StandInCloud>(std::move(options));
        const auto started = cloud_->start();
        ASSERT_TRUE(started) << started.error().message;
        const auto& certificates = cloud_->terminator().certificates();
        std::ofstream ca(platform::Paths::resourcesDirectory() / "client-loopback-CA-cert.der",
                         std::ios::binary);
        ca.write(reinterpret_cast<const char*>(certificates.caDer.data()),
                 static_cast<std::streamsize>(certificates.caDer.size()));
        ca.close();
        cloud::VeskCloudEnvironments::set({"loopback", cloud_->url(), "client-loopback-CA-cert"});
        cloud::VSKUDPManager::setDefaultLocalPort(0);

        CentralPlatform platform;
        platform.runtime = &runtime_;
        platform.bus = std::make_shared<services::VeskCommonDelegateManager>();
        platform.beaconManager = [this] {
            return sensing::VeskBeaconManager::create(runtime_, adapter_->factory());
        };
        platform.reachability = platform::SimulatedNetwork::create()->factory();
        platform.locationManager =
            platform::location::SimulatedLocationService::create()->factory();
        platform.motion = platform::motion::SimulatedMotionSensors::create(runtime_)->factory();
        platform.engine = engine_;
        platform.accessPointPage = [](const std::string&, platform::HttpClient::Completion done) {
            done(platform::HttpResponse{200, {}, "Client MAC: 02:00:00:00:00:01\n", ""});
        };
        platform.httpClient = std::make_shared<platform::HttpClient>(
            platform::HttpClient::Options{nullptr, certificates.caPem});
        manager_ = VSKCentralManager::initWithOrgIDAndOrgSecret(kSiteOrg, kSiteSecret,
                                                                std::move(platform));
        manager_->setHostURL(cloud_->url());
        manager_->setDelegate(app_);
    }
    void TearDown() override {
        if (manager_) manager_->stopLocationUpdates();
        if (cloud_) pumpUntil([&] { return cloud_->terminator().openConnections() == 0; });
        radio_.reset();
        manager_.reset();
        runtime_.runUntilIdle();
        cloud_.reset();
        cloud::VSKUDPManager::setDefaultLocalPort(cloud::VSKUDPManager::kDefaultLocalPort);
        cloud::VeskCloudEnvironments::reset();
        platform::Application::shared().reset();
        CentralManager::process().reset();
        platform::KeyValueStore::setStandard(nullptr);
        defaults_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    CentralManager& impl() { return static_cast<CentralManager&>(*manager_); }
    std::shared_ptr<sensing::VeskBeaconManager> scanner() { return impl().beaconManagerInstance(); }

    // Runs the manager's queues until `done` holds (at most 20 s of real time for the network).
    bool pumpUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            runtime_.runUntilIdle();
            if (done()) return true;
            std::this_thread::sleep_for(2ms);
        }
        return false;
    }

    // The organisation identities ("uuid/major/minor") that the request ticks report to the app
    // while the sample site's advertisements are heard for `seconds` near the middle of the ground
    // floor.
    std::set<std::string> sightings(double seconds) {
        if (!radio_) {
            platform::sim::PathLossModel quiet;
            quiet.noiseSigma = 0.0;
            quiet.lossProbability = 0.0;
            radio_ = std::make_unique<platform::sim::SimulatedRadio>(runtime_, adapter_, 5, quiet);
            EXPECT_TRUE(radio_->addSiteFile(kSampleSites / "office.json"));
            radio_->setListener(30.0, 20.0, 0);
        }
        runtime_.advance(1.0);  // a tick takes what came before
        app_->clear();
        radio_->start();
        runtime_.advance(seconds);
        radio_->stop();
        runtime_.advance(1.0);
        std::set<std::string> heard;
        for (const auto& beam : app_->beams()) {
            heard.insert(beam.value("UUID", "") + "/" + beam.value("Major", "") + "/" +
                         beam.value("Minor", ""));
        }
        return heard;
    }

    // Rewrites the cloud's site file with `change` applied to its document.
    void changeSiteFile(const std::function<void(json&)>& change) {
        std::ifstream in(siteFile_);
        json document = json::parse(in);
        in.close();
        change(document);
        const std::filesystem::path written = siteFile_.string() + ".new";
        std::ofstream(written) << document.dump(2);
        std::filesystem::rename(written, siteFile_);
        ASSERT_TRUE(sim::SiteFile::load(siteFile_)) << "the changed site file does not read";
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

    std::filesystem::path root_;
    std::filesystem::path siteFile_;
    std::shared_ptr<platform::KeyValueStore> defaults_;
    std::unique_ptr<terminator::StandInCloud> cloud_;
    platform::VirtualRuntime runtime_;
    std::shared_ptr<platform::bluetooth::SimulatedAdapter> adapter_ =
        platform::bluetooth::SimulatedAdapter::create();
    std::unique_ptr<platform::sim::SimulatedRadio> radio_;
    std::shared_ptr<RecordingEngine> engine_ = std::make_shared<RecordingEngine>();
    std::shared_ptr<SiteDelegate> app_ = std::make_shared<SiteDelegate>();
    std::shared_ptr<VSKCentralManager> manager_;
};

TEST_F(SiteEndToEndTest, TheSitesBeaconsBecomeSightingsAndARefreshedSiteFileChangesThem) {
    manager_->startLocationUpdates();
    ASSERT_TRUE(pumpUntil([&] { return !app_->callsStarting("didConnect:YES").empty(); }))
        << "no connection";
    // Hours of virtual time pass below; the motion samples are not needed for that.
    impl().sensorManagerInstance()->stop();
    EXPECT_TRUE(scanner()->qBleList().empty());

    // The organisation's Eddystone UIDs name no known site yet: the request tick asks the cloud
    // which site they belong to, and that site's device list is loaded and handed over.
    sightings(2.0);
    ASSERT_TRUE(pumpUntil([&] { return !app_->callsStarting("beaconList:").empty(); }))
        << "the site's beacons were not handed over";
    EXPECT_EQ(impl().fields().sites.get(),
              std::vector<std::string>{"5e1f0c3a-8d2b-4c6e-a7f9-0b1c2d3e4f50"});
    const auto table = impl().veskFilterListManager();
    ASSERT_TRUE(table->getParametersForIBeacon("b9407f30-f5f8-466e-aff9-25556b57fe6d", 41000, 101));
    EXPECT_EQ(scanner()->qBleList().at(kSiteOrg).size(), 12u);
    const std::set<std::string> heard = sightings(3.0);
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
    const std::set<std::string> after = sightings(3.0);
    EXPECT_EQ(after.count("7d3c2a61-5b4e-4f1a-9c8d-2e6f0b1a3c5d/13/1"), 1u);
    EXPECT_EQ(after.count("4f8b2d1e-93a6-4c7e-b5d0-1a2b3c4d5e6f/101/3"), 0u);
    EXPECT_EQ(after.count("4f8b2d1e-93a6-4c7e-b5d0-1a2b3c4d5e6f/102/1"), 0u);
    EXPECT_TRUE(manager_->getConnectionStatus());
}

TEST_F(SiteEndToEndTest, TheCurrentMapsFloorPlanIsDownloadedOverHttpsAndCached) {
    manager_->startLocationUpdates();
    ASSERT_TRUE(pumpUntil([&] { return !app_->callsStarting("didConnect:YES").empty(); }))
        << "no connection";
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
