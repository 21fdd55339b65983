// The location requests of a phone walking through the office site, as the stand-in cloud receives
// them over loopback TLS: one a second, each inflated and complete, and an outage in the middle of
// the walk cached and sent afterwards in order.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "platform/sim/radio.h"
#include "sdk/cloud/transport/cloud_environments.h"
#include "tests/sdk/central/request/request_fixture.h"
#include "tools/sim/walk.h"
#include "tools/terminator/cloud/stand_in_cloud.h"

namespace vesk::central::testing {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

const std::filesystem::path kSite = std::filesystem::path(VESK_SIM_SITES_DIR) / "office.json";

// The location requests the stand-in cloud received over the WebSocket, inflated, in order.
class ReceivedRequests {
public:
    void add(const cloud::Bytes& message) {
        const auto frame = cloud::parseEpFrame(message);
        if (!frame || frame->subject != "ep-req") return;
        json request = json::parse(requestText(std::string(frame->payloadText())), nullptr, false);
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(request));
    }
    std::vector<json> all() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return requests_.size();
    }

private:
    mutable std::mutex mutex_;
    std::vector<json> requests_;
};

class RequestWalkEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = std::filesystem::temp_directory_path() /
                ("vesk-central-walk-" + std::to_string(::getpid()));
        std::filesystem::remove_all(root_);
        platform::Paths::setRoot(root_);
        std::filesystem::create_directories(platform::Paths::resourcesDirectory());
        defaults_ = platform::KeyValueStore::open(root_ / "defaults.plist");
        platform::KeyValueStore::setStandard(defaults_);
        defaults_->set("vesk_uuid", kDeviceUuid);
        services::VeskLogEvent::setClock(&runtime_.clock());
        CentralManager::process().reset();
        platform::Application::shared().reset();

        terminator::StandInCloud::Options options;
        options.siteFile = kSite;
        options.organisations = {{kOrg, kSecret}};
        cloud_ = std::make_unique<terminator::StandInCloud>(options);
        const auto started = cloud_->start();
        ASSERT_TRUE(started) << started.error().message;
        cloud_->terminator().setFrameObserver(
            [this](const cloud::Bytes& message) { received_.add(message); });
        const auto& der = cloud_->terminator().certificates().caDer;
        std::ofstream(platform::Paths::resourcesDirectory() / "client-loopback-CA-cert.der",
                      std::ios::binary)
            .write(reinterpret_cast<const char*>(der.data()),
                   static_cast<std::streamsize>(der.size()));
        cloud::VeskCloudEnvironments::set({"loopback", cloud_->url(), "client-loopback-CA-cert"});

        site_ = sim::SiteFile::load(kSite).value();
        ASSERT_TRUE(radio_.addSiteFile(kSite));
        sim::WalkOptions walkOptions;
        walkOptions.seed = 7;
        walkOptions.legs = 4;
        walk_ = sim::Walk::plan(*site_, walkOptions).value();
    }
    void TearDown() override {
        if (walk_) walk_->stop();
        radio_.stop();
        if (manager_) manager_->stopLocationUpdates();
        manager_.reset();
        runtime_.runUntilIdle();
        cloud_.reset();
        cloud::VeskCloudEnvironments::reset();
        platform::Application::shared().reset();
        CentralManager::process().reset();
        services::VeskLogEvent::setClock(nullptr);
        platform::KeyValueStore::setStandard(nullptr);
        defaults_.reset();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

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
    CentralFields& fields() { return static_cast<CentralManager&>(*manager_).fields(); }
    bool linkUp() {
        const auto session = static_cast<CentralManager&>(*manager_).currentWebSocketManager();
        return session && session->isConnected() && session->isConnectionReady();
    }

    std::filesystem::path root_;
    std::shared_ptr<platform::KeyValueStore> defaults_;
    platform::VirtualRuntime runtime_;
    std::unique_ptr<terminator::StandInCloud> cloud_;
    ReceivedRequests received_;
    std::optional<sim::SiteFile> site_;
    std::shared_ptr<platform::bluetooth::SimulatedAdapter> adapter_ =
        platform::bluetooth::SimulatedAdapter::create();
    platform::sim::SimulatedRadio radio_{runtime_, adapter_, 11};
    std::shared_ptr<platform::SimulatedNetwork> network_ = platform::SimulatedNetwork::create();
    std::shared_ptr<platform::motion::SimulatedMotionSensors> sensors_ =
        platform::motion::SimulatedMotionSensors::create(runtime_);
    std::shared_ptr<platform::location::SimulatedLocationService> location_ =
        platform::location::SimulatedLocationService::create(
            platform::location::AuthorizationStatus::AuthorizedWhenInUse);
    std::shared_ptr<sim::Walk> walk_;
    std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
    std::shared_ptr<VSKCentralManager> manager_;
};

TEST_F(RequestWalkEndToEnd, OneCompleteRequestASecondAndAnOutageSentAfterwardsInOrder) {
    CentralPlatform platform;
    platform.runtime = &runtime_;
    platform.bus = std::make_shared<services::VeskCommonDelegateManager>();
    platform.beaconManager = [this] {
        return sensing::VeskBeaconManager::create(runtime_, adapter_->factory());
    };
    platform.reachability = network_->factory();
    platform.locationManager = location_->factory();
    platform.motion = sensors_->factory();
    platform.engine = std::make_shared<ScriptedEngine>();
    manager_ = VSKCentralManager::initWithOrgIDAndOrgSecret(kOrg, kSecret, std::move(platform));
    manager_->setHostURL(cloud_->url());
    manager_->setShouldUseUDP(false);
    manager_->setShouldSendMillibars(true);
    manager_->setDelegate(delegate_);

    // The organisation's beacons, as the site data's device list would give them to the scanner.
    auto filter = std::make_shared<sensing::VeskFilterListManager>();
    const std::string siteId = site_->sites().at(0).at("id").get<std::string>();
    filter->procuredBeaconResponseAndOrgID(*site_->devicesOfSite(siteId), site_->organisationId());
    const auto scanner = manager_->getBeaconManagerInstance();
    scanner->setVeskFilterListManager(filter);
    scanner->setQBleList(filter->listOfQBLEs().value_or(services::VeskQBLEList{}));

    walk_->drive(runtime_, &radio_, sensors_, location_);
    radio_.start();
    manager_->startLocationUpdates();
    ASSERT_TRUE(pumpUntil([&] { return linkUp(); })) << "no connection";

    // Each simulated second is one tick, which sends (or caches) one request: the cloud has it
    // before the next. The tick's time is kept for each request number.
    std::map<std::int64_t, double> tickTimes;
    std::size_t cached = 0;
    const auto second = [&](bool reachable) {
        const std::int64_t seqNum = fields().seqNum;
        runtime_.advance(1.0);
        runtime_.runUntilIdle();
        if (fields().seqNum != seqNum + 1) {
            ADD_FAILURE() << "the tick made no request; beams: "
                          << fields().beaconInformation.get().dump().substr(0, 200);
            return false;
        }
        tickTimes[seqNum] = runtime_.clock().now();
        if (!reachable) {
            ++cached;
            return true;
        }
        return pumpUntil(
            [&] { return received_.size() == static_cast<std::size_t>(fields().seqNum - 1); });
    };
    // The scanner has heard nothing yet at the connection's instant: the first request may come
    // with the first second.
    ASSERT_TRUE(pumpUntil(
        [&] { return received_.size() == static_cast<std::size_t>(fields().seqNum - 1); }));
    for (std::int64_t s = 1; s < fields().seqNum; ++s) tickTimes[s] = runtime_.clock().now();
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(second(true)) << "second " << i;

    // The network goes down for five seconds: nothing reaches the cloud, the requests are kept.
    network_->setStatus(platform::NetworkStatus::NotReachable);
    const std::size_t beforeOutage = received_.size();
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(second(false)) << "second " << i << " of the outage";
    EXPECT_EQ(fields().jsonCache.size(), 5u);
    EXPECT_EQ(received_.size(), beforeOutage);

    // It comes back and the link is opened again (the connection check's work); the first tick
    // that finds it up sends the five, oldest first, then its own.
    network_->setStatus(platform::NetworkStatus::ReachableViaWiFi);
    ASSERT_TRUE(pumpUntil([&] { return !linkUp(); }));
    static_cast<CentralManager&>(*manager_).session().connectWebSocket();
    ASSERT_TRUE(pumpUntil([&] { return linkUp(); })) << "no reconnection";
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(second(true)) << "second " << i << " after the outage";
    manager_->stopLocationUpdates();
    runtime_.runUntilIdle();

    const auto requests = received_.all();
    ASSERT_EQ(requests.size(), static_cast<std::size_t>(fields().seqNum - 1));
    ASSERT_EQ(cached, 5u);
    EXPECT_EQ(fields().jsonCache.size(), 0u);
    std::set<std::string> siteUuids;
    for (const auto& device : site_->devices()) siteUuids.insert(device.uuid);
    const auto formatter = static_cast<CentralManager&>(*manager_).getDateFormatterInstance();
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const json& r = requests[i];
        SCOPED_TRACE("request " + std::to_string(i));
        ASSERT_TRUE(r.is_object()) << "not inflated";
        for (const char* key : {"Topic",        "Hashkey",        "Date",           "VeskID",

                                "OrgID",        "SeqNum",         "WebsocketNum",   "TotalReqs",
                                "TotalRsps",    "CompassOffset",  "UseOffset",      "DDead",
                                "Debug",        "Stats",          "Device",         "V",
                                "isAppStarted", "Beacon",         "BeaconType",     "BeaconFrame",
                                "Quaternion",   "LinearAcc",      "Gyroscope",      "Compass",
                                "MilliBars",    "isDeviceMoving", "isFirstRequest", "DateSent"})
            EXPECT_TRUE(r.contains(key)) << key;
        // Nothing lost or repeated: the request numbers run on through the outage, and each
        // request carries the time of the tick that made it.
        const auto seqNum = static_cast<std::int64_t>(i + 1);
        EXPECT_EQ(r["SeqNum"], seqNum);
        EXPECT_EQ(r["Date"], formatter->getDateFormatter().stringFromDate(tickTimes[seqNum]));
        // The walk's beams and samples.
        ASSERT_TRUE(r["Beacon"].is_array());
        EXPECT_FALSE(r["Beacon"].empty());
        EXPECT_LE(r["Beacon"].size(), RequestTick::kMaxBeams);
        for (const auto& beam : r["Beacon"]) {
            std::string uuid = beam.value("UUID", std::string());
            std::transform(uuid.begin(), uuid.end(), uuid.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            EXPECT_TRUE(siteUuids.count(uuid)) << beam.dump();
        }
        if (i == 0) continue;  // the first may come at the instant the link opened
        // A second of the sampler's 62.5 Hz: acceleration cut to the last 60, attitude whole,
        // rotation cut to the last 10; the compass's five a second; the mean pressure at the
        // site's altitude.
        EXPECT_EQ(r["LinearAcc"].size(), 60u);
        EXPECT_GE(r["Quaternion"].size(), 61u);
        EXPECT_LE(r["Quaternion"].size(), 64u);
        EXPECT_EQ(r["Gyroscope"].size(), 10u);
        EXPECT_GE(r["Compass"].size(), 4u);
        EXPECT_LE(r["Compass"].size(), 6u);
        EXPECT_GT(r["MilliBars"].get<double>(), 940.0);
        EXPECT_LT(r["MilliBars"].get<double>(), 960.0);
        // Each request's samples are those of the second before its tick.
        for (const auto& sample : r["Quaternion"]) {
            const double time = sample.value("Time", 0.0);
            EXPECT_GT(time, tickTimes[seqNum] - 1.05);
            EXPECT_LE(time, tickTimes[seqNum] + 1e-6);
        }
    }
    EXPECT_EQ(requests[beforeOutage]["WebsocketNum"], 1);
    EXPECT_EQ(requests[beforeOutage + 5]["WebsocketNum"], 2);
}

}  // namespace
}  // namespace vesk::central::testing
