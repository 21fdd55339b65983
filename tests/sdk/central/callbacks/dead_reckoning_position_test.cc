// Positions of the stand-alone dead-reckoning manager, posted on the shared bus: when the central
// manager takes them, and what the app is told.
#include <gtest/gtest.h>

#include <cstdio>

#include "sdk/sensing/dead_reckoning_manager.h"
#include "tests/sdk/central/central_harness.h"

namespace vesk::central::testing {
namespace {

// Records the position callbacks as short texts, in order.
class DeadReckoningDelegate final : public VSKCentralManagerDelegate {
public:
    // The base is given the ops table built for this class, naming the callbacks it overrides.
    DeadReckoningDelegate()
        : VSKCentralManagerDelegate(implementedCentralManagerDelegateOps<DeadReckoningDelegate>()) {
    }

    // Records the source and the map ids; a null map list prints as empty brackets.
    void veskManagerDidUpdateLocationInMapsWithSourceAt(VSKCentralManager&, services::Coordinate2D,
                                                        const std::vector<services::VSKMap>* maps,
                                                        std::int32_t source, VeskDate) override {
        calls.push_back("location:source " + std::to_string(source) + mapsText(maps));
    }
    void veskManagerDidUpdateRelativeLocationInMapsAt(VSKCentralManager&,
                                                      const services::VSKPoint& point,
                                                      const std::vector<services::VSKMap>& maps,
                                                      VeskDate) override {
        // One decimal place for each coordinate, so the point (3, 4) reads "3.0,4.0"; snprintf
        // truncates anything beyond 95 characters.
        char text[96];
        std::snprintf(text, sizeof text, "relative:%.1f,%.1f type %lld", point.x(), point.y(),
                      static_cast<long long>(point.type()));
        // The char buffer joins a std::string through operator+, which builds a new string.
        calls.push_back(text + mapsText(&maps));
    }
    void veskManagerDidUpdateLocationDate(VSKCentralManager&, const std::string&) override {
        calls.push_back("date");
    }
    void managerDidErrorOccurWithTypeAndDetails(VSKCentralManager&, std::int32_t type,
                                                const std::string& details) override {
        calls.push_back("error:" + std::to_string(type) + ":" + details);
    }

    // Public so each case can clear it before posting and compare it afterwards.
    std::vector<std::string> calls;

private:
    // Map ids are joined with no separator, and a map with no id shows as "?"; with one map "M-1"
    // the result is " maps [M-1]".
    static std::string mapsText(const std::vector<services::VSKMap>* maps) {
        std::string out = " maps [";
        if (maps != nullptr) {
            for (const auto& m : *maps) out += m.mapId().value_or("?");
        }
        return out + "]";
    }
};

// The central manager and a stand-alone dead-reckoning manager share bus_ and runtime_, so the
// point the latter posts reaches the former's handlers when the runtime runs.
class DeadReckoningPositionTest : public CentralTest {
protected:
    void SetUp() override {
        CentralTest::SetUp();
        makeManager();
        manager_->setDelegate(app_);
        deadReckoning_ = sensing::VeskDeadReckoningManager::initWithVeskCommonDelegateManager(
            bus_, runtime_, motionSensors_->factory());
    }
    // The dead-reckoning manager is released before the base fixture's own teardown runs.
    void TearDown() override {
        deadReckoning_.reset();
        CentralTest::TearDown();
    }
    // The dead-reckoning manager starts from (x, y): its first tick posts that point on the bus.
    void postFrom(double x, double y) {
        // Start and stop use the same "test" tag. The first run to idle lets the first tick post
        // (x, y) and the central manager handle it; the second drains whatever the stop schedules,
        // so nothing is left pending for the next case.
        deadReckoning_->startDeadReckoning("test");
        deadReckoning_->setInitialLocationXAndYPreviousXAndPreviousYAndInitialHeading(x, y, x, y,
                                                                                      0.0);
        runtime_.runUntilIdle();
        deadReckoning_->stopDeadReckoning("test");
        runtime_.runUntilIdle();
    }

    std::shared_ptr<DeadReckoningDelegate> app_ = std::make_shared<DeadReckoningDelegate>();
    std::shared_ptr<sensing::VeskDeadReckoningManager> deadReckoning_;
};

TEST_F(DeadReckoningPositionTest, APostedPositionIsTakenOnlyInDeadReckoningMode) {
    // The expected order: an absolute location from source 2, the relative point with type 1, a
    // date, then an error of type 0 announcing the switch.
    const std::vector<std::string> told = {"location:source 2 maps []",
                                           "relative:3.0,4.0 type 1 maps []", "date",
                                           "error:0:Switching to Dead Reckoning"};
    const std::vector<std::string> toldWithMap = {"location:source 2 maps [M-1]",
                                                  "relative:3.0,4.0 type 1 maps [M-1]", "date",
                                                  "error:0:Switching to Dead Reckoning"};
    struct Case {
        const char* name;
        std::int64_t appState;  // the app's: 2 in the background
        bool deadReckoning;     // the manager's mode
        // Requests sent with no response; among the cases, 3 lets the position through, while 2
        // and 0 do not.
        std::int64_t unanswered;
        bool cachedMap;  // the current map's floor plan is cached
        std::vector<std::string> told;
    };
    const Case cases[] = {
        {"taken", 0, true, 3, false, told},
        {"taken, with the cached map adopted", 0, true, 3, true, toldWithMap},
        {"app in the background", 2, true, 3, false, {}},
        {"not in dead-reckoning mode", 0, false, 3, false, {}},
        {"requests answered: dead reckoning should not run", 0, true, 0, false, {}},
        {"too few requests unanswered", 0, true, 2, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One manager serves every case, so each case sets every field the handling depends on
        // before it posts.
        auto& f = fields();
        // The app state is read from this store key; 2 means the background and blocks the
        // position.
        defaults_->set("vesk_sdk_app_state", c.appState);
        f.isDeadReckoning = c.deadReckoning;
        f.numMessageSentWithNoResponseCounter = c.unanswered;
        // The map object is emptied, so only a cache entry under the current map id can supply it.
        f.mapID.set("M-1");
        f.mapObject.set(std::nullopt);
        // The cache is reached through with, under its guard; it is emptied first so a map from an
        // earlier case cannot leak in.
        f.cachedImages.with([&](std::map<std::string, services::VSKMap>& cache) {
            cache.clear();
            if (c.cachedMap) {
                services::VSKMap map;
                map.setMapId("M-1");
                cache["M-1"] = map;
            }
        });
        // Taken position must add exactly one to the counter; an ignored one leaves it as it was.
        const std::int64_t counter = f.deadReckoningCounter;
        app_->calls.clear();

        postFrom(3.0, 4.0);

        EXPECT_EQ(app_->calls, c.told);
        EXPECT_EQ(f.deadReckoningCounter, counter + (c.told.empty() ? 0 : 1));
        if (!c.told.empty()) {
            // The stored point carries type 1 and no heading flag, and the map object is filled
            // only when the cache held "M-1".
            const auto point = f.pointsObject.get();
            EXPECT_EQ(point.type(), 1);
            EXPECT_FALSE(point.headingFlag());
            EXPECT_TRUE(f.hasLocationPoint);
            EXPECT_EQ(f.mapObject.get().has_value(), c.cachedMap);
        }
    }
}

}  // namespace
}  // namespace vesk::central::testing
