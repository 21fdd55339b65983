/*
 * Tests VeskLocationManager against a simulated location service, with a virtual runtime whose
 * posted work runs only when a test calls runUntilIdle. Each test builds a manager through make(),
 * which wires in a recording delegate and the shared bus, injects OS events through service,
 * drains the runtime and then checks the delegate, the bus listener, the captured logs or the
 * requests the simulated OS manager received. SetUp gives each test its own standard key-value
 * store file and clears the static background region lists. TearDown clears the lists again and
 * restores the previous store, so no state carries over to the next test.
 */
#include "sdk/sensing/location_manager.h"

#include <gtest/gtest.h>

#include "platform/app/notification_center.h"
#include "platform/location/simulated_location_manager.h"
#include "platform/runtime/virtual_runtime.h"
#include "platform/storage/key_value_store.h"
#include "tests/sdk/sensing/scanner_harness.h"

namespace vesk::sensing {
namespace {

namespace loc = platform::location;
using loc::AuthorizationStatus;

// Keeps every callback's argument in arrival order, so a test can compare a whole sequence at
// once. A repeated event therefore shows up as a repeated entry.
class RecordingLocationDelegate : public VeskLocationManagerDelegate {
public:
    RecordingLocationDelegate()
        : VeskLocationManagerDelegate(
              implementedLocationManagerDelegateOps<RecordingLocationDelegate>()) {}
    void managerDidUpdateLocationAuthorization(VeskLocationManager&, bool authorised) override {
        authorisations.push_back(authorised);
    }
    void managerDidUpdateLocations(VeskLocationManager&,
                                   const std::vector<loc::Location>& locations) override {
        // Only the batch size is kept, which is enough to tell two deliveries apart, as in {2, 1}.
        batches.push_back(locations.size());
    }
    void managerDidReceiveSignificantMovement(VeskLocationManager&, bool background) override {
        movements.push_back(background);
    }
    void managerDidDetermineStateForRegion(VeskLocationManager&, long state,
                                           const loc::BeaconRegion&) override {
        states.push_back(state);
    }
    std::vector<bool> authorisations;
    std::vector<std::size_t> batches;
    std::vector<bool> movements;
    std::vector<long> states;
};

// Collects the heading and region events that the manager sends to the common delegate manager
// (the bus), not to its location delegate.
class BusListener : public services::VeskCommonDelegateProtocol {
public:
    BusListener()
        : VeskCommonDelegateProtocol(services::implementedCommonDelegateOps<BusListener>()) {}
    void managerDidUpdateHeading(services::VeskCommonDelegateManager&,
                                 const services::VeskHeadingSample& heading) override {
        headings.push_back(heading.trueHeading);
    }
    void managerDidEnterRegion(services::VeskCommonDelegateManager&,
                               const nlohmann::json& region) override {
        entered.push_back(region);
    }
    void managerDidExitRegion(services::VeskCommonDelegateManager&,
                              const nlohmann::json& region) override {
        exited.push_back(region);
    }
    std::vector<double> headings;
    std::vector<nlohmann::json> entered, exited;
};

// Written in lower case here; the region-exit test expects it upper-cased in the bus payload.
constexpr const char* kRegionUuid = "2f234454-cf6d-4a0f-adf2-f4911ba9ffa6";

class LocationManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The pid and the test name keep parallel processes and separate tests from sharing one
        // store file.
        storeFile_ = std::filesystem::temp_directory_path() /
                     ("vesk_location_" + std::to_string(::getpid()) + "_" +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".plist");
        // Removes a file left by an earlier aborted run, so the store opens empty.
        std::filesystem::remove(storeFile_);
        // Saved so TearDown can put it back; the store is process-wide.
        previousStore_ = platform::KeyValueStore::standard();
        platform::KeyValueStore::setStandard(platform::KeyValueStore::open(storeFile_));
        // These lists are static and shared by every manager, so a test's background regions would
        // otherwise reach later tests.
        VeskLocationManager::resetBackgroundLists();
        bus->addDelegate(listener);
    }
    void TearDown() override {
        VeskLocationManager::resetBackgroundLists();
        platform::KeyValueStore::setStandard(previousStore_);
        std::filesystem::remove(storeFile_);
    }

    // An empty uuids list chooses the overload without regions, and background is then ignored.
    std::shared_ptr<VeskLocationManager> make(std::vector<std::string> uuids = {},
                                              bool background = false) {
        auto manager = uuids.empty() ? VeskLocationManager::create(runtime, service->factory())
                                     : VeskLocationManager::create(runtime, uuids, background,
                                                                   service->factory());
        manager->setDelegate(delegate);
        manager->setVeskCommonDelegateManagerInstance(bus);
        // Drains setup work posted to the runtime, so os() and its recorded requests exist before
        // the test reads them.
        runtime.runUntilIdle();
        return manager;
    }
    // Each created manager adds a simulated OS manager, so after a second make() this returns the
    // newer one. Needs at least one manager to have been made.
    std::shared_ptr<loc::SimulatedLocationManager> os() { return service->managers().back(); }

    platform::VirtualRuntime runtime;
    testing::LogCapture logs;
    std::shared_ptr<loc::SimulatedLocationService> service =
        loc::SimulatedLocationService::create();
    std::shared_ptr<RecordingLocationDelegate> delegate =
        std::make_shared<RecordingLocationDelegate>();
    std::shared_ptr<services::VeskCommonDelegateManager> bus =
        std::make_shared<services::VeskCommonDelegateManager>();
    std::shared_ptr<BusListener> listener = std::make_shared<BusListener>();

private:
    std::filesystem::path storeFile_;
    std::shared_ptr<platform::KeyValueStore> previousStore_;
};

// Denied, WhenInUse, WhenInUse, Restricted, Always yields {false, true, true, false, true}, so the
// repeated status is still reported. Only two alarms (Denied, Restricted) and two clears are
// logged, so the second WhenInUse logs no extra clear. The run ends authorised, so no alarm is
// left standing.
TEST_F(LocationManagerTest, AuthorisationChangesAndTheAlarm) {
    auto manager = make();
    manager->start();
    for (auto status : {AuthorizationStatus::Denied, AuthorizationStatus::AuthorizedWhenInUse,
                        AuthorizationStatus::AuthorizedWhenInUse, AuthorizationStatus::Restricted,
                        AuthorizationStatus::AuthorizedAlways}) {
        service->setAuthorizationStatus(status);
        runtime.runUntilIdle();
    }
    EXPECT_EQ(delegate->authorisations, (std::vector<bool>{false, true, true, false, true}));
    EXPECT_EQ(logs.count(log::Level::Alarm, "Location is not authorized"), 2);
    EXPECT_EQ(logs.count(log::Level::AlarmClear, "Location is authorized"), 2);
    EXPECT_FALSE(manager->didSendAlarm());
}

// With code 2 no request reaches the OS, and with 0 exactly one Always request does. The answer
// Always comes back to the delegate as a single true.
TEST_F(LocationManagerTest, AuthorisationRequests) {
    auto manager = make();
    service->answerRequestsWith(AuthorizationStatus::AuthorizedAlways);
    manager->requestAuthorization(2);
    runtime.runUntilIdle();
    EXPECT_EQ(os()->requests().always + os()->requests().whenInUse, 0);
    manager->requestAuthorization(0);
    runtime.runUntilIdle();
    EXPECT_EQ(os()->requests().always, 1);
    EXPECT_EQ(os()->requests().whenInUse, 0);
    EXPECT_EQ(delegate->authorisations, (std::vector<bool>{true}));
    // A request the device does not offer is not made.
    service->setOffered(loc::LocationCapability::WhenInUseAuthorization, false);
    manager->requestAuthorization(1);
    runtime.runUntilIdle();
    EXPECT_EQ(os()->requests().whenInUse, 0);
}

// Without regions, start asks for best accuracy, no heading filter, location and heading updates,
// and no automatic pausing. It ranges and monitors nothing.
TEST_F(LocationManagerTest, StartedWithoutRegionsFollowsLocationsAndHeading) {
    auto manager = make();
    manager->start();
    runtime.runUntilIdle();
    auto asked = os()->requests();
    EXPECT_TRUE(asked.bestAccuracy && asked.headingFilterNone && asked.updatingLocation &&
                asked.updatingHeading);
    EXPECT_FALSE(asked.pausesAutomatically);
    EXPECT_TRUE(os()->rangedRegions().empty());
    EXPECT_TRUE(os()->monitoredRegions().empty());

    // Before any delivery the coordinate reads as 0,0.
    EXPECT_EQ(manager->getCurrentOSLocation(), (loc::Coordinate{0.0, 0.0}));
    loc::Location first, last;
    first.coordinate = {48.1, 11.5};
    last.coordinate = {48.2, 11.6};
    service->deliverLocations({first, last});  // foreground
    runtime.runUntilIdle();
    // With the stored app state at 2, the next delivery is reported as background movement, which
    // is why movements becomes {false, true}.
    platform::KeyValueStore::standard()->set("vesk_sdk_app_state", 2);
    service->deliverLocations({first});
    loc::Heading heading;
    heading.trueHeading = 93.5;
    service->deliverHeading(heading);
    runtime.runUntilIdle();
    EXPECT_EQ(delegate->batches, (std::vector<std::size_t>{2, 1}));
    EXPECT_EQ(delegate->movements, (std::vector<bool>{false, true}));
    // After batches {first, last} and {first}, the kept coordinate is the one from the latest
    // batch.
    EXPECT_EQ(manager->getCurrentOSLocation(), first.coordinate);
    EXPECT_EQ(listener->headings, (std::vector<double>{93.5}));

    manager->stop();
    runtime.runUntilIdle();
    EXPECT_FALSE(os()->requests().updatingLocation);
    EXPECT_FALSE(os()->requests().updatingHeading);
    service->deliverHeading(heading);
    runtime.runUntilIdle();
    // After stop, headings are no longer forwarded to the bus.
    EXPECT_EQ(listener->headings.size(), 1u);
    // The coordinate outlives stop.
    EXPECT_EQ(manager->getCurrentOSLocation(), first.coordinate);
}

// The invalid string is dropped, and the two valid UUIDs are named Region0 and Region1 in order.
// Background mode turns on background updates before start. Without wake-up mode, start ranges
// both regions and monitors none.
TEST_F(LocationManagerTest, RegionsPerUuidRangedAndInWakeUpModeMonitored) {
    auto manager = make({kRegionUuid, "00000000-0000-4000-8000-000000000001", "not-a-uuid"}, true);
    ASSERT_EQ(manager->UUIDs().size(), 2u);
    EXPECT_EQ(manager->UUIDs()[0].identifier, "Region0");
    EXPECT_EQ(manager->UUIDs()[1].identifier, "Region1");
    EXPECT_TRUE(os()->requests().allowsBackgroundUpdates);
    EXPECT_TRUE(manager->isBackgrounded());
    manager->start();
    runtime.runUntilIdle();
    EXPECT_EQ(os()->rangedRegions().size(), 2u);
    EXPECT_TRUE(os()->monitoredRegions().empty());

    // The second make() moves os() to the new manager. Setting wake-up before start adds
    // monitoring for its one region.
    auto woken = make({kRegionUuid});
    woken->setShouldWakeUpApp(true);
    woken->start();
    runtime.runUntilIdle();
    EXPECT_EQ(os()->monitoredRegions().size(), 1u);
    EXPECT_EQ(os()->rangedRegions().size(), 1u);
}

// Three exits of the same region cover the cases: wake-up without background goes to the bus as
// {uuid, name}; neither setting reports nothing; wake-up with background posts didExitRegion to
// the default notification centre, carrying the BeaconRegion, and leaves the bus count at one.
TEST_F(LocationManagerTest, RegionExitByModeGoesToTheBusOrTheNotificationCentre) {
    std::vector<std::string> notified;
    auto id = platform::NotificationCenter::defaultCenter().addObserver(
        "didExitRegion", [&](const std::any& object) {
            notified.push_back(std::any_cast<loc::BeaconRegion>(object).identifier);
        });
    auto manager = make({kRegionUuid});
    manager->setShouldWakeUpApp(true);
    manager->start();
    runtime.runUntilIdle();
    const auto region = manager->UUIDs()[0];

    service->exitRegion(region);  // wake-up on, background off: on the bus
    runtime.runUntilIdle();
    ASSERT_EQ(listener->exited.size(), 1u);
    EXPECT_EQ(listener->exited[0], (nlohmann::json{{"uuid", "2F234454-CF6D-4A0F-ADF2-F4911BA9FFA6"},
                                                   {"name", "Region0"}}));
    manager->setShouldWakeUpApp(false);  // neither: nothing
    service->exitRegion(region);
    runtime.runUntilIdle();
    manager->setShouldWakeUpApp(true);
    manager->setIsBackgrounded(true);  // background: the notification instead
    service->exitRegion(region);
    runtime.runUntilIdle();
    EXPECT_EQ(listener->exited.size(), 1u);
    EXPECT_EQ(notified, (std::vector<std::string>{"Region0"}));
    // The default centre outlives this test, and the observer captures the local vector by
    // reference.
    platform::NotificationCenter::defaultCenter().removeObserver(id);
}

// The static lists are set before create, so toggleMonitoring(true) monitors their region. State
// reports are ignored in the foreground. After DidEnterBackground, Inside reaches the delegate as
// 1 and starts ranging that region, and Outside stops it. WillEnterForeground clears background
// mode and stops monitoring.
TEST_F(LocationManagerTest, RegionStateOnlyInTheBackgroundAndItTogglesRanging) {
    loc::BeaconRegion background{kRegionUuid, std::nullopt, std::nullopt, "bg"};
    VeskLocationManager::setRangingInBackground({background});
    VeskLocationManager::setMonitoringInBackground({background});
    auto manager = make();
    manager->start();
    runtime.runUntilIdle();
    manager->toggleMonitoring(true);
    runtime.runUntilIdle();
    ASSERT_EQ(os()->monitoredRegions().size(), 1u);

    service->determineState(background, loc::RegionState::Inside);  // foreground: ignored
    runtime.runUntilIdle();
    EXPECT_TRUE(delegate->states.empty());
    EXPECT_TRUE(os()->rangedRegions().empty());

    platform::Application::shared().post(platform::AppEvent::DidEnterBackground);
    service->determineState(background, loc::RegionState::Inside);
    runtime.runUntilIdle();
    EXPECT_EQ(delegate->states, (std::vector<long>{1}));
    EXPECT_EQ(os()->rangedRegions(), (std::vector<loc::BeaconRegion>{background}));
    service->determineState(background, loc::RegionState::Outside);
    runtime.runUntilIdle();
    EXPECT_TRUE(os()->rangedRegions().empty());

    platform::Application::shared().post(platform::AppEvent::WillEnterForeground);
    runtime.runUntilIdle();
    EXPECT_FALSE(manager->isBackgrounded());
    EXPECT_TRUE(os()->monitoredRegions().empty());
}

// Each toggle checks the offered capability when it is called. Nothing starts while a capability
// is withheld. Turning off with monitoring withdrawn leaves monitoring running, while ranging,
// still offered, stops.
TEST_F(LocationManagerTest, TogglesAskWhetherTheOsOffersMonitoringAndRanging) {
    loc::BeaconRegion background{kRegionUuid, std::nullopt, std::nullopt, "bg"};
    VeskLocationManager::setRangingInBackground({background});
    VeskLocationManager::setMonitoringInBackground({background});
    service->setOffered(loc::LocationCapability::RegionMonitoring, false);
    service->setOffered(loc::LocationCapability::Ranging, false);
    auto manager = make();
    manager->toggleMonitoring(true);
    manager->toggleRanging(true);
    runtime.runUntilIdle();
    EXPECT_TRUE(os()->monitoredRegions().empty());
    EXPECT_TRUE(os()->rangedRegions().empty());

    service->setOffered(loc::LocationCapability::RegionMonitoring, true);
    service->setOffered(loc::LocationCapability::Ranging, true);
    manager->toggleMonitoring(true);
    manager->toggleRanging(true);
    runtime.runUntilIdle();
    EXPECT_EQ(os()->monitoredRegions().size(), 1u);
    EXPECT_EQ(os()->rangedRegions().size(), 1u);
    // Withdrawn again: what runs is left as it is.
    service->setOffered(loc::LocationCapability::RegionMonitoring, false);
    manager->toggleMonitoring(false);
    manager->toggleRanging(false);
    runtime.runUntilIdle();
    EXPECT_EQ(os()->monitoredRegions().size(), 1u);
    EXPECT_TRUE(os()->rangedRegions().empty());
}

// The overload taking only UUIDs runs with background mode off and background updates not allowed.
TEST_F(LocationManagerTest, TheOneArgumentInitialiserHasNoBackgroundModeAndThePlainProperties) {
    auto manager = VeskLocationManager::create(runtime, std::vector<std::string>{kRegionUuid},
                                               service->factory());
    runtime.runUntilIdle();
    ASSERT_EQ(manager->UUIDs().size(), 1u);
    EXPECT_EQ(manager->UUIDs()[0].identifier, "Region0");
    EXPECT_FALSE(manager->isBackgrounded());
    EXPECT_FALSE(os()->requests().allowsBackgroundUpdates);

    // The log message starts empty and the uuid starts unset.
    EXPECT_EQ(manager->logMessage(), "");
    manager->setLogMessage("hello");
    EXPECT_EQ(manager->logMessage(), "hello");
    EXPECT_FALSE(manager->uuid());
    auto uuid = std::make_shared<const services::Uuid>(services::Uuid{{1, 2, 3}});
    manager->setUuid(uuid);
    EXPECT_EQ(*manager->uuid(), *uuid);
    // With the only strong reference released, uuid() comes back empty.
    uuid.reset();  // held weakly
    EXPECT_FALSE(manager->uuid());
}

}  // namespace
}  // namespace vesk::sensing
