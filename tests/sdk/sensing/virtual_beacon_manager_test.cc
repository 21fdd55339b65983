#include "sdk/sensing/virtual_beacon_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "platform/runtime/asio_runtime.h"
#include "platform/runtime/virtual_runtime.h"
#include "platform/text/bounded_text.h"
#include "tests/sdk/sensing/scanner_harness.h"

namespace vesk::sensing {
namespace {

using nlohmann::json;
using services::VSKBeacon;
using services::VSKBeaconRegion;

constexpr const char* kUuid = "a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d";

services::Uuid uuid(const char* text) {
    auto bytes = platform::bluetooth::packets::parseUuid(text).value();
    services::Uuid out{};
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return out;
}

// Records the ranged lists that the bus delivers.
class RangeRecorder : public services::VeskCommonDelegateProtocol {
public:
    RangeRecorder()
        : VeskCommonDelegateProtocol(services::implementedCommonDelegateOps<RangeRecorder>()) {}
    void managerDidRangeVSKBeaconsInRegion(services::VeskCommonDelegateManager&,
                                           const std::vector<VSKBeacon>& beacons,
                                           const VSKBeaconRegion& region) override {
        ranged.push_back({beacons, region});
    }
    struct Ranged {
        std::vector<VSKBeacon> beacons;
        VSKBeaconRegion region;
    };
    std::vector<Ranged> ranged;
};

json definition(const char* id, int major, int minor, const char* uuidText = kUuid) {
    return {{"id", id},         {"name", std::string("vb ") + id},
            {"uuid", uuidText}, {"major", major},
            {"minor", minor},   {"power", -59}};
}

std::string clientMessage(json notification) {
    return json{{"type", "vb-proximity"}, {"message", std::move(notification)}}.dump();
}

class VirtualBeaconTest : public ::testing::Test {
protected:
    void SetUp() override {
        bus->addDelegate(recorder);
        manager = VeskVirtualBeaconManager::create(runtime, bus);
    }
    void TearDown() override { manager->stop(); }

    // Definitions through the bus, as the REST router posts the "vbeacons" reply.
    void define(json reply) { bus->virtualBeaconInformationReceived(reply); }
    void notify(json notification) {
        bus->setReceiveClientMsg(platform::ReceivedJson(clientMessage(std::move(notification))));
    }

    std::shared_ptr<const VSKBeaconRegion> region(const char* id, int major = -1, int minor = -1,
                                                  const char* uuidText = kUuid) {
        return std::make_shared<VSKBeaconRegion>(uuid(uuidText), major, minor, id);
    }

    platform::VirtualRuntime runtime;
    testing::LogCapture logs;
    std::shared_ptr<services::VeskCommonDelegateManager> bus =
        std::make_shared<services::VeskCommonDelegateManager>();
    std::shared_ptr<RangeRecorder> recorder = std::make_shared<RangeRecorder>();
    std::shared_ptr<VeskVirtualBeaconManager> manager;
};

TEST_F(VirtualBeaconTest, NotificationsBecomeBeacons) {
    define(json::array({definition("vb1", 3, 4)}));
    struct Case {
        const char* name;
        json notification;
        std::int64_t proximity;
        std::int32_t rssi;
        double distance;
    };
    const Case cases[] = {
        {"near",
         {{"vbID", "vb1"}, {"proximity", "near"}, {"rssi", -71.8}, {"distance", 2.5}},
         2,
         -71,
         2.5},
        {"capital Near is unknown",
         {{"vbID", "vb1"}, {"proximity", "Near"}, {"RSSI", -60}},
         0,
         -60,
         -1.0},
        {"immediate, RSSI before rssi",
         {{"vbID", "vb1"}, {"proximity", "immediate"}, {"RSSI", -50}, {"rssi", -90}},
         1,
         -50,
         -1.0},
        {"far, Rssi", {{"vbID", "vb1"}, {"proximity", "far"}, {"Rssi", -88.9}}, 3, -88, -1.0},
        {"no RSSI key gives 1", {{"vbID", "vb1"}}, 0, 1, -1.0},
    };
    for (const auto& c : cases) {
        VSKBeacon beacon = manager->getBeacon(c.notification);
        ASSERT_TRUE(beacon.proximityUUID()) << c.name;
        EXPECT_EQ(*beacon.proximityUUID(), uuid(kUuid)) << c.name;
        EXPECT_EQ(beacon.major(), 3) << c.name;
        EXPECT_EQ(beacon.minor(), 4) << c.name;
        EXPECT_EQ(beacon.proximity(), c.proximity) << c.name;
        EXPECT_EQ(beacon.rssi(), c.rssi) << c.name;
        EXPECT_EQ(beacon.distance(), c.distance) << c.name;
        EXPECT_EQ(beacon.accuracy(), 0.0) << c.name;
    }
}

TEST_F(VirtualBeaconTest, DefinitionsFromTheBusWithDefaultsAndDiscards) {
    define(json::array({{{"id", "bare"}}, {{"name", "no id"}}, definition("vb2", 1, 2)}));
    define(json{{"id", "single"}});  // not a list: ignored
    EXPECT_EQ(manager->getVirtualBeaconMajorForVirtualBeaconID("bare"), -1);
    EXPECT_EQ(manager->getVirtualBeaconMinorForVirtualBeaconID("bare"), -1);
    EXPECT_EQ(manager->getVirtualBeaconPowerForVirtualBeaconID("bare"), -100);
    EXPECT_EQ(manager->getVirtualBeaconUUIDForVirtualBeaconID("bare"), "");
    EXPECT_EQ(manager->getVirtualBeaconNameForVirtualBeaconID("vb2"), "vb vb2");
    EXPECT_FALSE(manager->getVirtualBeaconForID("single"));
    EXPECT_EQ(logs.count(log::Level::Verbose, "doesn't have an ID. Discarding"), 1);

    // A newer definition with the same id replaces the older one.
    define(json::array({definition("vb2", 7, 8)}));
    EXPECT_EQ(manager->getVirtualBeaconMajorForVirtualBeaconID("vb2"), 7);
}

// Replies keep coming as the phone moves from map to map: the cache keeps the most recently
// stored definitions up to its cap, and a definition as large as a reply keeps only what is read.
TEST_F(VirtualBeaconTest, TheDefinitionCacheIsBoundedAcrossReplies) {
    constexpr std::size_t kCap = VeskVirtualBeaconManager::kMaxCachedVirtualBeacons;
    auto id = [](std::size_t i) { return "vb" + std::to_string(i); };
    json first = json::array();
    for (std::size_t i = 0; i < kCap; ++i) first.push_back(definition(id(i).c_str(), 1, 1));
    define(first);
    // Storing "vb0" again makes it the newest, so the next reply's new ids drop "vb1" and "vb2".
    define(
        json::array({definition("vb0", 9, 9), definition("new1", 2, 2), definition("new2", 3, 3)}));
    EXPECT_EQ(manager->getVirtualBeaconMajorForVirtualBeaconID("vb0"), 9);
    EXPECT_FALSE(manager->getVirtualBeaconForID("vb1"));
    EXPECT_FALSE(manager->getVirtualBeaconForID("vb2"));
    EXPECT_TRUE(manager->getVirtualBeaconForID("vb3"));
    EXPECT_TRUE(manager->getVirtualBeaconForID(id(kCap - 1)));
    EXPECT_EQ(manager->getVirtualBeaconMajorForVirtualBeaconID("new2"), 3);

    // A definition that fits is kept as received; a larger one keeps the members read, its texts
    // cut, and a notification for it still yields its beacon. So does one with an id of any size.
    json small = definition("small", 4, 5);
    small["x"] = 1.5;
    json large = definition("large", 6, 7);
    large["name"] = std::string(100000, 'n');
    large["outline"] = json::array();
    for (int i = 0; i < 10000; ++i) large["outline"].push_back(i);
    const std::string longId(100000, 'i');
    define(json::array({small, large, definition(longId.c_str(), 8, 8)}));
    EXPECT_EQ(manager->getVirtualBeaconForID("small"), small);
    const auto kept = manager->getVirtualBeaconForID("large");
    ASSERT_TRUE(kept);
    EXPECT_FALSE(kept->contains("outline"));
    EXPECT_EQ((*kept)["id"], "large");
    EXPECT_EQ((*kept)["uuid"], kUuid);
    EXPECT_EQ((*kept)["power"], -59);
    EXPECT_LT(manager->getVirtualBeaconNameForVirtualBeaconID("large").size(),
              2 * platform::kOutsideTextShown);
    manager->addBeaconRegion(region("r"));
    notify({{"vbID", "large"}, {"rssi", -70}});
    notify({{"vbID", longId}, {"rssi", -71}});
    const auto pending = manager->getBeaconArray();
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending[0].major(), 6);
    EXPECT_EQ(pending[0].minor(), 7);
    EXPECT_EQ(pending[1].major(), 8);
}

TEST_F(VirtualBeaconTest, NotificationBeforeItsDefinitionYieldsNoBeacon) {
    manager->addBeaconRegion(region("r"));
    notify({{"vbID", "vb1"}, {"rssi", -70}});
    EXPECT_TRUE(manager->getBeaconArray().empty());
    define(json::array({definition("vb1", 1, 1)}));
    notify({{"vbID", "vb1"}, {"rssi", -70}});
    bus->setReceiveClientMsg(platform::ReceivedJson("not json"));
    bus->setReceiveClientMsg(platform::ReceivedJson(R"({"type": "zone"})"));
    // A cached definition whose "uuid" is no UUID gives no beacon either.
    define(json::array({definition("bad", 1, 1, "not-a-uuid")}));
    notify({{"vbID", "bad"}, {"rssi", -70}});
    EXPECT_EQ(manager->getBeaconArray().size(), 1u);
}

TEST_F(VirtualBeaconTest, NothingPilesUpWhileNoRegionIsRangedAndTheListIsCapped) {
    define(json::array({definition("vb1", 1, 1)}));
    // Notifications with no region ranged: nothing is kept for a later registration.
    for (int i = 0; i < 100; ++i) notify({{"vbID", "vb1"}, {"rssi", -70}});
    EXPECT_TRUE(manager->getBeaconArray().empty());
    const auto ranged = region("r");
    manager->startRangingBeaconsInRegion(ranged);
    runtime.advance(0.5);
    ASSERT_EQ(recorder->ranged.size(), 1u);
    EXPECT_TRUE(recorder->ranged[0].beacons.empty());

    // Between two ticks the list holds the newest beacons up to its cap.
    for (std::size_t i = 0; i < VeskVirtualBeaconManager::kMaxPendingBeacons + 10; ++i) {
        notify({{"vbID", "vb1"}, {"rssi", -static_cast<int>(i % 100)}});
    }
    const auto pending = manager->getBeaconArray();
    ASSERT_EQ(pending.size(), VeskVirtualBeaconManager::kMaxPendingBeacons);
    EXPECT_EQ(pending.front().rssi(), -10);

    // A stop empties the list: the next run does not report it as heard in its first second.
    manager->stopRangingBeaconsInRegion(ranged);
    EXPECT_TRUE(manager->getBeaconArray().empty());
    manager->startRangingBeaconsInRegion(ranged);
    runtime.advance(0.5);
    ASSERT_EQ(recorder->ranged.size(), 2u);
    EXPECT_TRUE(recorder->ranged[1].beacons.empty());
}

TEST_F(VirtualBeaconTest, EachRegionGetsItsBeaconsStrongestFirstEverySecond) {
    define(json::array({definition("a", 1, 5), definition("b", 2, 5), definition("c", 2, 6),
                        definition("other", 1, 5, "00000000-0000-4000-8000-000000000000")}));
    // Major any, minor 5; the region's UUID in upper case matches the definitions' lower case.
    std::string upper = kUuid;
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    auto minorFive = region("minor5", -1, 5, upper.c_str());
    auto majorTwo = region("major2", 2);
    manager->startRangingBeaconsInRegion(minorFive);
    manager->startRangingBeaconsInRegion(majorTwo);
    runtime.runUntilIdle();  // the first tick runs at once, with nothing to report
    ASSERT_EQ(recorder->ranged.size(), 2u);
    EXPECT_TRUE(recorder->ranged[0].beacons.empty());
    recorder->ranged.clear();

    notify({{"vbID", "a"}, {"rssi", -80}});
    notify({{"vbID", "b"}});  // no RSSI: reported, but after every beacon with one
    notify({{"vbID", "c"}, {"rssi", -90}});
    notify({{"vbID", "b"}, {"rssi", -60}});
    notify({{"vbID", "other"}, {"rssi", -40}});
    // Before the tick: each region with its pending beacons, in pending order.
    auto filtered = manager->getFilteredVirtualBeaconList();
    ASSERT_EQ(filtered.size(), 2u);
    EXPECT_EQ(filtered[0].first.identifier(), "minor5");
    EXPECT_EQ(filtered[0].second.size(), 3u);
    EXPECT_EQ(filtered[1].second.size(), 3u);
    runtime.advance(1.0);

    ASSERT_EQ(recorder->ranged.size(), 2u);
    auto minors = [](const std::vector<VSKBeacon>& list) {
        std::vector<std::pair<int, int>> out;
        for (const auto& b : list) out.emplace_back(b.major(), b.rssi());
        return out;
    };
    EXPECT_EQ(recorder->ranged[0].region.identifier(), "minor5");
    EXPECT_EQ(minors(recorder->ranged[0].beacons),
              (std::vector<std::pair<int, int>>{{2, -60}, {1, -80}, {2, 1}}));
    EXPECT_EQ(minors(recorder->ranged[1].beacons),
              (std::vector<std::pair<int, int>>{{2, -60}, {2, -90}, {2, 1}}));

    // Nothing new: every region still gets a list, empty, at every tick.
    runtime.advance(2.0);
    ASSERT_EQ(recorder->ranged.size(), 6u);
    for (std::size_t i = 2; i < 6; ++i) EXPECT_TRUE(recorder->ranged[i].beacons.empty());
}

TEST_F(VirtualBeaconTest, RegionsAreHeldByIdentity) {
    auto twice = region("twice");
    auto invalid = std::make_shared<VSKBeaconRegion>();  // no UUID, no identifier
    manager->startRangingBeaconsInRegion(twice);
    manager->startRangingBeaconsInRegion(twice);
    manager->startRangingBeaconsInRegion(invalid);
    runtime.runUntilIdle();
    EXPECT_EQ(recorder->ranged.size(), 3u);
    EXPECT_EQ(logs.count(log::Level::Warn, "is invalid"), 1);

    // An equal copy is another region: removing it changes nothing.
    manager->stopRangingBeaconsInRegion(std::make_shared<VSKBeaconRegion>(*twice));
    EXPECT_EQ(manager->getBeaconRegionArray().size(), 3u);
    manager->stopRangingBeaconsInRegion(twice);
    EXPECT_EQ(manager->getBeaconRegionArray().size(), 1u);
    EXPECT_TRUE(manager->isAlreadyStarted());
    manager->stopRangingBeaconsInRegion(invalid);
    EXPECT_FALSE(manager->isAlreadyStarted());
    recorder->ranged.clear();
    runtime.advance(3.0);
    EXPECT_TRUE(recorder->ranged.empty());
}

TEST_F(VirtualBeaconTest, PathLoss) {
    EXPECT_EQ(manager->getPathlossForDistance(10.0), 200);
    manager->setPLEValue(-20);
    EXPECT_EQ(manager->getPathlossForDistance(10.0), 75);
    EXPECT_EQ(manager->getPathlossForDistance(3.0), 64);  // 20 × 0.477 + 55, truncated
    // Distances of 0, below 0 or not a number are taken as 0.1 m instead of reaching log10(0).
    for (double d : {0.0, -4.0, std::nan("")}) EXPECT_EQ(manager->getPathlossForDistance(d), 35);

    json response = {{"Ple", -30}};
    manager->managerDidReceiveLocationResponseWithHandleAndDate(&response, 1, 0.0);
    EXPECT_EQ(manager->getPathlossForDistance(10.0), 85);
    manager->managerDidReceiveLocationResponseWithHandleAndDate(nullptr, 2, 0.0);
    EXPECT_EQ(logs.count(log::Level::Warn, "is nil"), 1);
}

}  // namespace
}  // namespace vesk::sensing

namespace vesk::sensing {
namespace {

// Counts ranged beacons from whatever thread the bus posts on.
class CountingRecorder : public services::VeskCommonDelegateProtocol {
public:
    CountingRecorder()
        : VeskCommonDelegateProtocol(services::implementedCommonDelegateOps<CountingRecorder>()) {}
    void managerDidRangeVSKBeaconsInRegion(services::VeskCommonDelegateManager&,
                                           const std::vector<VSKBeacon>& beacons,
                                           const VSKBeaconRegion&) override {
        beaconsRanged += beacons.size();
    }
    std::atomic<std::size_t> beaconsRanged{0};
};

// Notifications from one thread while the timer ticks on another: every beacon is ranged exactly
// once, and the manager can go away while its timer runs.
TEST(VirtualBeaconThreads, NotificationsDuringTicksAreEachRangedOnce) {
    platform::AsioRuntime runtime(2);
    auto bus = std::make_shared<services::VeskCommonDelegateManager>();
    auto recorder = std::make_shared<CountingRecorder>();
    bus->addDelegate(recorder);
    auto manager = VeskVirtualBeaconManager::create(runtime, bus);
    manager->managerDidReceiveVirtualBeaconInformation(*bus, json::array({definition("vb", 1, 1)}));
    manager->startRangingBeaconsInRegion(std::make_shared<VSKBeaconRegion>(uuid(kUuid), "all"));
    constexpr std::size_t kNotifications = 2000;
    for (std::size_t i = 0; i < kNotifications; ++i) {
        bus->setReceiveClientMsg(platform::ReceivedJson(
            clientMessage({{"vbID", "vb"}, {"rssi", -50 - static_cast<int>(i % 40)}})));
        // Every 500 notifications, until a tick has ranged what came before, so that the
        // pending list (capped at kMaxPendingBeacons) never has to drop any.
        if (i % 500 == 499) {
            for (int wait = 0; wait < 200 && recorder->beaconsRanged < i + 1; ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    // A generous bound: the next tick comes within a second or two.
    for (int i = 0; i < 200 && recorder->beaconsRanged < kNotifications; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    manager->stop();
    manager.reset();
    EXPECT_EQ(recorder->beaconsRanged.load(), kNotifications);
}

// Asks for the shared manager from inside a serialised delivery of the process-wide bus.
class SharedManagerAsker : public services::VeskCommonDelegateProtocol {
public:
    SharedManagerAsker()
        : VeskCommonDelegateProtocol(services::implementedCommonDelegateOps<SharedManagerAsker>()) {
    }
    void managerDidReceiveVirtualBeaconInformation(services::VeskCommonDelegateManager&,
                                                   const json&) override {
        if (!VeskVirtualBeaconManager::sharedInstance()) missing = true;
    }
    std::atomic<bool> missing{false};
};

// Making the shared manager registers it with the bus, which waits for the bus's serialised
// deliveries; a listener in one of those that asks for the shared manager must not wait for the
// thread making it (a deadlock, or a lock-order report under ThreadSanitizer).
TEST(VirtualBeaconThreads, TheSharedManagerIsMadeWhileAListenerAsksForIt) {
    auto bus = services::VeskCommonDelegateManager::sharedInstance();
    auto asker = std::make_shared<SharedManagerAsker>();
    bus->addDelegate(asker);
    std::atomic<bool> done{false};
    std::thread deliverer([&] {
        while (!done) bus->virtualBeaconInformationReceived(json::array());
    });
    for (int i = 0; i < 200; ++i) {
        VeskVirtualBeaconManager::resetSharedInstance();
        EXPECT_TRUE(VeskVirtualBeaconManager::sharedInstance());
    }
    done = true;
    deliverer.join();
    bus->removeDelegate(asker);
    VeskVirtualBeaconManager::resetSharedInstance();
    EXPECT_FALSE(asker->missing);
}

}  // namespace
}  // namespace vesk::sensing
