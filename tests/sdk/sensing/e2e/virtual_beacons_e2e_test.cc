// Virtual beacons end to end: a "vbeacons" REST query over the authenticated WebSocket, its reply
// routed to the manager's cache, and a client message pushed by the cloud, ranged per region.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/bluetooth/advertisement_builders.h"
#include "platform/runtime/asio_runtime.h"
#include "platform/storage/key_value_store.h"
#include "platform/storage/paths.h"
#include "sdk/cloud/rest/vesk_rest_api_manager.h"
#include "sdk/cloud/session/vesk_web_socket_manager.h"
#include "sdk/cloud/transport/cloud_environments.h"
#include "sdk/sensing/virtual_beacon_manager.h"
#include "tools/terminator/cloud/site_rest.h"
#include "tools/terminator/cloud/stand_in_cloud.h"

namespace vesk::sensing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Organisation id and secret registered with the local cloud; SetUp passes the same pair to the
// WebSocket session, so the connection authenticates as this organisation.
constexpr const char* kOrg = "7d3c2a61-5b4e-4f1a-9c8d-2e6f0b1a3c5d";
constexpr const char* kSecret = "virtual beacon test secret";
// Floor map id put into the "vbeacons" query path, and virtual UUID parsed into the bytes of both
// ranged regions.
constexpr const char* kFloor0 = "0c9e7b52-41d3-4f6a-9e21-7a5b3c8d1f00";
constexpr const char* kVirtualUuid = "a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d";

// The router's delegate and the connection reports, waited on by the test.
class Link final : public cloud::VeskRestApiManagerDelegate,
                   public cloud::VeskWebSocketManagerConnectionDelegate {
public:
    // Runs on a session thread; add() records the reply type under the mutex and wakes any
    // waitUntil.
    void didReceiveRestResponseForType(const json&, const std::string& type) override {
        add([&] { types.push_back(type); });
    }
    void didReceiveLocationResponse(const json&) override {}
    // Only counts pushed notifications; the test waits for exactly one after its push.
    void didReceiveNotificationResponse(const json*) override {
        add([&] { ++notifications; });
    }
    // Reports are kept in arrival order; SetUp needs the first one to be true.
    void webSocketIsConnected(cloud::VeskWebSocketManager&, bool isConnected) override {
        add([&] { connected.push_back(isConnected); });
    }
    // Re-checks `done` under the mutex on each wake and returns its last value, so on a 20 s
    // timeout the caller's ASSERT fails instead of hanging.
    template <class Done>
    bool waitUntil(Done done) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 20s, done);
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> types;
    std::vector<bool> connected;
    int notifications = 0;

private:
    // Changes the state and notifies while still holding the lock, so a waiter cannot test its
    // predicate between the change and the wake-up.
    template <class Change>
    void add(Change change) {
        std::lock_guard lock(mutex);
        change();
        changed.notify_all();
    }
};

// The ranged lists the bus delivers, from the manager's timer thread.
class Ranged final : public services::VeskCommonDelegateProtocol {
public:
    Ranged() : VeskCommonDelegateProtocol(services::implementedCommonDelegateOps<Ranged>()) {}
    // Called from the manager's timer thread; each beacon becomes one Heard entry tagged with the
    // region identifier, or with an empty string when the region has none.
    void managerDidRangeVSKBeaconsInRegion(services::VeskCommonDelegateManager&,
                                           const std::vector<services::VSKBeacon>& beacons,
                                           const services::VSKBeaconRegion& region) override {
        std::lock_guard lock(mutex);
        for (const auto& b : beacons) heard.push_back({region.identifier().value_or(""), b});
        changed.notify_all();
    }
    struct Heard {
        std::string region;
        services::VSKBeacon beacon;
    };
    // Returns a copy of everything heard so far, even after a 20 s timeout with fewer than `count`
    // entries, so callers must check the size.
    std::vector<Heard> waitFor(std::size_t count) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 20s, [&] { return heard.size() >= count; });
        return heard;
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Heard> heard;
};

class VirtualBeaconsEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        // Keyed by process id so test processes running in parallel keep separate storage; Paths
        // must point at this root before the resources directory is derived from it.
        root_ =
            std::filesystem::temp_directory_path() / ("vesk-vb-e2e-" + std::to_string(::getpid()));
        platform::Paths::setRoot(root_);
        std::filesystem::create_directories(platform::Paths::resourcesDirectory());
        defaults_ = platform::KeyValueStore::open(root_ / "data" / "user-defaults.plist");
        platform::KeyValueStore::setStandard(defaults_);

        terminator::StandInCloud::Options options;
        options.siteFile = VESK_SIM_SITES_DIR "/office.json";
        options.organisations = {{kOrg, kSecret}};
        cloud_ = std::make_unique<terminator::StandInCloud>(options);
        // `started` carries an error when the server cannot start; the ASSERT ends SetUp, and
        // TearDown still runs.
        auto started = cloud_->start();
        ASSERT_TRUE(started) << started.error().message;
        // Writes the server's CA certificate as a DER resource whose name matches the third field
        // of the loopback environment, so the client's TLS connection can verify it.
        const auto& der = cloud_->terminator().certificates().caDer;
        std::ofstream(platform::Paths::resourcesDirectory() / "client-loopback-CA-cert.der",
                      std::ios::binary)
            .write(reinterpret_cast<const char*>(der.data()),
                   static_cast<std::streamsize>(der.size()));
        cloud::VeskCloudEnvironments::set({"loopback", cloud_->url(), "client-loopback-CA-cert"});

        // The recorder joins the bus before the manager exists, so no ranged list can be posted
        // unseen.
        bus_->addDelegate(ranged_);
        manager_ = VeskVirtualBeaconManager::create(runtime_, bus_);
        // Order matters: the session gets the bus, the router wraps the session, and both
        // delegates are set before connectToWebSocket so the first connection report reaches
        // link_.
        session_ = cloud::VeskWebSocketManager::initWithUrlWithVenueIDWithVenuePassword(
            cloud_->url(), kOrg, kSecret);
        session_->setVeskCommonDelegateManagerInstance(bus_);
        session_->setCommonDelegateManager();
        router_ = cloud::VeskRestApiManager::initWithWebSocketManager(session_);
        router_->setDelegate(link_);
        router_->setVeskCommonDelegateManagerInstance(bus_);
        session_->setConnectionDelegate(link_);
        session_->connectToWebSocket();
        ASSERT_TRUE(link_->waitUntil([&] { return !link_->connected.empty(); }));
        ASSERT_TRUE(link_->connected.front());
    }
    void TearDown() override {
        // Stops the manager's ranging before the session goes, and releases router, session and
        // cloud in that order; global environment and store are reset so other tests start clean.
        // remove_all takes an error_code so a failed cleanup does not throw.
        if (manager_) manager_->stop();
        if (session_) session_->disconnectFromWebSocket();
        router_.reset();
        session_.reset();
        cloud_.reset();
        cloud::VeskCloudEnvironments::reset();
        platform::KeyValueStore::setStandard(nullptr);
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    // Declared first, so it is destroyed after every member that may post to it.
    platform::AsioRuntime runtime_{2};
    std::filesystem::path root_;
    std::shared_ptr<platform::KeyValueStore> defaults_;
    std::unique_ptr<terminator::StandInCloud> cloud_;
    std::shared_ptr<services::VeskCommonDelegateManager> bus_ =
        std::make_shared<services::VeskCommonDelegateManager>();
    std::shared_ptr<Ranged> ranged_ = std::make_shared<Ranged>();
    std::shared_ptr<Link> link_ = std::make_shared<Link>();
    std::shared_ptr<VeskVirtualBeaconManager> manager_;
    std::shared_ptr<cloud::VeskWebSocketManager> session_;
    std::shared_ptr<cloud::VeskRestApiManager> router_;
};

TEST_F(VirtualBeaconsEndToEnd, CloudDefinitionsAndAPushedMessageAreRangedInTheirRegion) {
    // The query goes over the WebSocket; the session routes the reply by its handle as a
    // "vbeacons" reply: the router posts it on the bus, where the manager caches the definitions.
    session_->sendRESTQueryAndType(std::string("/maps/") + kFloor0 + "/vbeacons", "vbeacons");
    ASSERT_TRUE(link_->waitUntil([&] { return !link_->types.empty(); }));
    EXPECT_EQ(link_->types, std::vector<std::string>{"vbeacons"});
    // An empty mapping shows the session dropped the handle once its reply was routed.
    EXPECT_TRUE(session_->RESTHandlerToTypeMapping().empty());

    // What the stand-in answers to that path, to check the cache against.
    terminator::SiteRest rest(*cloud_->site(), "https://127.0.0.1/floorplans");
    // Recomputes from the same site file what the server returned, so each cached definition can
    // be compared as whole JSON.
    json answer = rest.answer(std::string("/maps/") + kFloor0 + "/vbeacons", "");
    ASSERT_TRUE(answer.is_array());
    ASSERT_FALSE(answer.empty());
    const json& first = answer[0];
    for (const auto& definition : answer) {
        EXPECT_EQ(manager_->getVirtualBeaconForID(definition["id"]), definition);
    }
    EXPECT_EQ(manager_->getVirtualBeaconMajorForVirtualBeaconID(first["id"]), first["major"]);

    auto uuid = platform::bluetooth::packets::parseUuid(kVirtualUuid).value();
    services::Uuid regionUuid{};
    // Copies the parsed UUID bytes into the region's UUID type.
    std::copy(uuid.begin(), uuid.end(), regionUuid.begin());
    manager_->startRangingBeaconsInRegion(std::make_shared<services::VSKBeaconRegion>(
        regionUuid, first["major"].get<int>(), "floor"));
    // Same UUID but a major no definition has, so the beacon must be reported only in "floor".
    manager_->startRangingBeaconsInRegion(
        std::make_shared<services::VSKBeaconRegion>(regionUuid, 999, "elsewhere"));

    // A proximity notification pushed by the cloud over the WebSocket.
    cloud_->pushClientMessage(
        {{"type", "vb-proximity"},
         {"message",
          {{"vbID", first["id"]}, {"proximity", "near"}, {"rssi", -63.7}, {"distance", 1.8}}}});
    // Waiting for the notification first, then for the ranged list, matches the order in which the
    // push is handled.
    ASSERT_TRUE(link_->waitUntil([&] { return link_->notifications == 1; }));
    auto heard = ranged_->waitFor(1);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].region, "floor");
    EXPECT_EQ(heard[0].beacon.major(), first["major"].get<int>());
    EXPECT_EQ(heard[0].beacon.minor(), first["minor"].get<int>());
    // An rssi of −63.7 is expected as −63, truncated towards zero rather than rounded.
    EXPECT_EQ(heard[0].beacon.rssi(), -63);
    EXPECT_EQ(heard[0].beacon.proximity(), 2);
    EXPECT_EQ(heard[0].beacon.distance(), 1.8);
}

}  // namespace
}  // namespace vesk::sensing
