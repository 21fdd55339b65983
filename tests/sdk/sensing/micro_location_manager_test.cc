#include "sdk/sensing/micro_location_manager.h"

#include <gtest/gtest.h>

#include "tests/sdk/sensing/temporary_defaults.h"

namespace vesk::sensing {
namespace {

using nlohmann::json;
using services::VeskQBLEList;

// Records the proximity events that reach the bus.
class ProximityEvents : public services::VeskCommonDelegateProtocol {
public:
    ProximityEvents()
        : VeskCommonDelegateProtocol(services::implementedCommonDelegateOps<ProximityEvents>()) {}
    void managerDidUpdateProximityMinorInOrgName(services::VeskCommonDelegateManager&,
                                                 std::int32_t minor,
                                                 const std::string& orgName) override {
        events.emplace_back(minor, orgName);
    }
    std::vector<std::pair<std::int32_t, std::string>> events;
};

class MicroLocationTest : public ::testing::Test {
protected:
    MicroLocationTest() {
        bus->addDelegate(events);
        manager = VeskMicroLocationManager::initWithVeskCommonDelegateManager(bus);
    }
    // One beam record as the scanner builds it: the minor as decimal text.
    static json record(int minor, std::vector<int> rssis) {
        return {{"UUID", "a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d"},
                {"Major", "1"},
                {"Minor", std::to_string(minor)},
                {"TxPower", 100},
                {"RSSIs", rssis},
                {"Frame", "UID"}};
    }

    testing::TemporaryDefaults defaults;
    std::shared_ptr<services::VeskCommonDelegateManager> bus =
        std::make_shared<services::VeskCommonDelegateManager>();
    std::shared_ptr<ProximityEvents> events = std::make_shared<ProximityEvents>();
    std::shared_ptr<VeskMicroLocationManager> manager;
};

TEST_F(MicroLocationTest, OmniMinorsComeFromEachMajorsMinorCountAndAccumulate) {
    VeskQBLEList list{
        {"a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d",
         {{1, {1, 2, 3, 4, 5, 6, 7, 8, 9}},               // nine: the ninth
          {2, {20, 21}},                                  // fewer than eight: all of them
          {3, {30, 31, 32, 33, 34, 35, 36, 37}},          // eight: none
          {4, {40, 41, 42, 43, 44, 45, 46, 47, 48, 49}},  // ten: none
          {5, {}}}},
        {"f7826da6-4fa2-4e98-8024-bc5b71e0893e", {{7, {70, 71, 72, 73, 74, 75, 76}}}}};
    bus->setBeaconList(list);
    EXPECT_EQ(manager->omniMinorList(),
              (std::vector<std::int32_t>{9, 20, 21, 70, 71, 72, 73, 74, 75, 76}));

    // A later list adds to the earlier ones; a minor already listed is not added again, so the
    // same list received again and again leaves the list as it is.
    bus->setBeaconList({{"a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d", {{2, {20, 22}}}}});
    auto omni = manager->omniMinorList();
    ASSERT_EQ(omni.size(), 11u);
    EXPECT_EQ(omni[10], 22);
    for (int i = 0; i < 3; ++i) bus->setBeaconList(list);
    EXPECT_EQ(manager->omniMinorList(), omni);
}

TEST_F(MicroLocationTest, AnOmniMinorWithFourRssisOfMinus59OrMoreRaisesAnEventEveryTime) {
    manager->setOrgName("Northgate Offices");
    bus->setBeaconList({{"a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d", {{2, {20, 21}}}}});
    manager->startMicroLocation();

    struct Case {
        std::vector<int> rssis;
        bool raises;
    };
    const Case cases[] = {
        {{-50, -59, -59, -59}, true},      {{-50, -59, -59, -60}, false},  // -60 is not strong
        {{-40, -40, -40, -40, -90}, true}, {{-40, -40, -40}, false},      {{}, false},
    };
    for (const auto& c : cases) {
        events->events.clear();
        bus->setRecognizedBeacons(json::array({record(20, c.rssis)}));
        EXPECT_EQ(events->events.size(), c.raises ? 1u : 0u) << json(c.rssis).dump();
        if (c.raises && !events->events.empty()) {
            EXPECT_EQ(events->events[0], std::make_pair(20, std::string("Northgate Offices")));
        }
    }

    // No debouncing: the same records raise again at the next request; a minor not listed, or a
    // record without a readable minor, raises nothing.
    events->events.clear();
    const json strong = {-50, -50, -50, -50};
    json beams = json::array({record(20, {-50, -50, -50, -50}),
                              record(21, {-50, -50, -50, -50}),
                              record(22, {-50, -50, -50, -50}),
                              {{"Minor", "not a number"}, {"RSSIs", strong}},
                              {{"RSSIs", strong}}});
    bus->setRecognizedBeacons(beams);
    bus->setRecognizedBeacons(beams);
    EXPECT_EQ(events->events.size(), 4u);
}

TEST_F(MicroLocationTest, EventsOnlyWhileStartedAndWithoutANameTheNameIsEmpty) {
    bus->setBeaconList({{"a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d", {{2, {20}}}}});
    const json beams = json::array({record(20, {-50, -50, -50, -50})});

    bus->setRecognizedBeacons(beams);
    EXPECT_TRUE(events->events.empty());  // off at creation

    manager->startMicroLocation();
    bus->setRecognizedBeacons(beams);
    ASSERT_EQ(events->events.size(), 1u);
    EXPECT_EQ(events->events[0].second, "");

    manager->stopMicroLocation();
    bus->setRecognizedBeacons(beams);
    EXPECT_EQ(events->events.size(), 1u);
    EXPECT_EQ(manager->omniMinorList(), std::vector<std::int32_t>{20});  // outlives the stop
}

TEST_F(MicroLocationTest, TheOrganisationNameIsKeptInTheUserDefaults) {
    EXPECT_EQ(VeskMicroLocationManager::getName(), std::nullopt);
    VeskMicroLocationManager::setOrgName("Acme");
    EXPECT_EQ(defaults.store()->string("vesk_org_name"), "Acme");
    EXPECT_EQ(VeskMicroLocationManager::getName(), "Acme");
    // An entry that is not text reads as no name.
    defaults.store()->set("vesk_org_name", 42);
    EXPECT_EQ(VeskMicroLocationManager::getName(), std::nullopt);
}

}  // namespace
}  // namespace vesk::sensing
