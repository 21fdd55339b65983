// An app-like host against the stand-in cloud: the cloud answers, falls silent, answers slowly,
// sends answers that are no location response and client messages; the host sees each phase.
#include <gtest/gtest.h>

#include "tests/sdk/central/end_to_end_fixture.h"
#include "tests/sdk/central/response/response_fixture.h"

namespace vesk::central::testing {
namespace {

using cloud::testing_support::kFloor0;
using nlohmann::json;

class ResponseEndToEndTest : public CentralEndToEnd {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(CentralEndToEnd::SetUp());
        makeManager(app_);
        manager_->setShouldSwitchToOSLocation(true);
        // The phone hears the office's beacons near (40, 30) on the ground floor on every tick.
        manager_->setUnitTesting();
        manager_->setBeaconInfo(link_->locationRequest(kFloor0, 40.0, 30.0)["Beacon"]);
        // The floor map and its origin have arrived, as the maps feature would have them.
        services::VSKMap floor;
        floor.setMapId(kFloor0);
        fields().cachedImages.with(
            [&](std::map<std::string, services::VSKMap>& cache) { cache[kFloor0] = floor; });
        fields().didGetMap = true;
        fields().mapOrigin.set({51.5, -0.1});
    }

    // One request tick of virtual time; waits until the cloud has the request.
    void tick() {
        const auto before = cloud().counts().locationRequests;
        runtime_.advance(1.0);
        ASSERT_TRUE(pumpUntil([&] { return cloud().counts().locationRequests > before; }))
            << "no request reached the cloud";
    }
    // One tick whose answer is processed before it returns.
    void answeredTick() {
        const auto before = fields().totalResponses.load();
        ASSERT_NO_FATAL_FAILURE(tick());
        ASSERT_TRUE(pumpUntil([&] { return fields().totalResponses.load() > before; }))
            << "the answer did not arrive";
    }

    std::shared_ptr<PositionDelegate> app_ = std::make_shared<PositionDelegate>();
};

bool has(const std::vector<std::string>& calls, const std::string& prefix) {
    return !starting(calls, prefix).empty();
}

bool mentions(const std::vector<std::string>& calls, const std::string& text) {
    return std::any_of(calls.begin(), calls.end(),
                       [&](const std::string& c) { return c.find(text) != std::string::npos; });
}

TEST_F(ResponseEndToEndTest, AnswersSilenceSlowAnswersInvalidAnswersAndClientMessages) {
    const std::string floorMaps = std::string("[") + kFloor0 + "]";
    ASSERT_NO_FATAL_FAILURE(startAndWaitForLink());
    ASSERT_TRUE(pumpUntil([&] { return cloud().counts().locationRequests > 0; }));
    ASSERT_TRUE(pumpUntil([&] { return settled(); }));
    // Requests the manager counts as sent beyond those the cloud has received (none are lost here).
    const auto sentBefore = fields().totalRequests.load() -
                            static_cast<std::int64_t>(cloud().counts().locationRequests);

    // ---- Answers: the first names the map (no map object yet), the next adopts the cached map.
    auto calls = app_->take();
    ASSERT_TRUE(has(calls, "willLocation:5:null:")) << ::testing::PrintToString(calls);
    EXPECT_FALSE(has(calls, "location:"));
    ASSERT_NO_FATAL_FAILURE(answeredTick());
    calls = app_->take();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0], std::string("map:") + kFloor0);
    EXPECT_EQ(calls[1], "date");
    EXPECT_TRUE(has(calls, "relative:")) << ::testing::PrintToString(calls);
    ASSERT_EQ(starting(calls, "location:5:" + floorMaps).size(), 1u)
        << ::testing::PrintToString(calls);
    // The cloud's estimate near (40, 30) metres, south-east of the origin.
    const services::VSKPoint point = fields().pointsObject.get();
    EXPECT_NEAR(point.x(), 40.0, 15.0);
    EXPECT_NEAR(point.y(), 30.0, 15.0);
    const auto location = fields().location.get();
    EXPECT_LT(location.latitude, 51.5);
    EXPECT_GT(location.longitude, -0.1);
    EXPECT_EQ(fields().numMessageSentWithNoResponseCounter, 0);

    // ---- Silence: the last known position, the location-down message, and from the eighth
    // unanswered request the health ping, the OS location and the withdrawn map.
    cloud().setFaults({.locationSilent = true});
    std::map<std::int64_t, std::vector<std::string>> told;
    for (int n = 1; n <= 7; ++n) {
        ASSERT_NO_FATAL_FAILURE(tick());
        told[fields().numMessageSentWithNoResponseCounter] = app_->take();
    }
    ASSERT_EQ(told.size(), 7u);
    EXPECT_EQ(starting(told[1], "location:").size(), 0u);
    EXPECT_EQ(starting(told[2], "location:3:" + floorMaps).size(), 1u);
    EXPECT_TRUE(has(told[3], "appMessage:Vesk cloud is not sending back location."));
    EXPECT_EQ(starting(told[3], "location:3:").size(), 1u);
    EXPECT_FALSE(has(told[4], "appMessage:"));
    EXPECT_EQ(starting(told[7], "location:3:").size(), 1u);
    // The eighth: the health ping, the OS location, the withdrawn map. The cloud answers the
    // ping; its pong reports the link connected again, which starts the request timer afresh with
    // a tick at once. It is taken at the eighth tick's instant: taken while the next second runs,
    // it would move every later tick to whatever instant that was.
    ASSERT_NO_FATAL_FAILURE(tick());
    EXPECT_GE(fields().numMessageSentWithNoResponseCounter, 8);
    auto& check = impl().healthCheck();
    const auto token = check.pendingToken();
    ASSERT_TRUE(token) << "no health ping is pending";
    ASSERT_TRUE(pumpUntil([&] { return check.wasAnswered(*token); })) << "no pong";
    calls = app_->take();
    EXPECT_TRUE(has(calls, "location:1:null:")) << ::testing::PrintToString(calls);
    EXPECT_EQ(starting(calls, "map:null").size(), 1u);
    EXPECT_TRUE(has(calls, "error:0:No response from Vesk"));
    ASSERT_NO_FATAL_FAILURE(tick());
    calls = app_->take();
    EXPECT_FALSE(has(calls, "location:3:")) << "the map is withdrawn: no more last known";
    EXPECT_FALSE(has(calls, "map:null")) << "the map is withdrawn once";
    EXPECT_TRUE(has(calls, "location:1:null:"));
    EXPECT_TRUE(mentions(calls, ": No response from Vesk. Will be switching to OS Location"));
    // The request of the tick that the pong started must reach the still silent cloud before
    // answers are slowed down, or its late answer would land among the next part's.
    runtime_.runUntilIdle();
    ASSERT_TRUE(pumpUntil([&] {
        return fields().totalRequests.load() -
                   static_cast<std::int64_t>(cloud().counts().locationRequests) ==
               sentBefore;
    })) << "a request sent did not reach the cloud";

    // ---- Slow answers: the requests of three ticks go out before the first answer is back. The
    // cloud holds its answers until the test lets them go, once the third request has its answer
    // made, however long the ticks took in real time.
    cloud().setFaults({.locationHeld = true});
    const auto responsesBefore = fields().totalResponses.load();
    const auto answersBefore = cloud().counts().locationAnswers;
    const std::int64_t silent = fields().numMessageSentWithNoResponseCounter;
    for (int n = 0; n < 3; ++n) {
        ASSERT_NO_FATAL_FAILURE(tick());
    }
    ASSERT_TRUE(pumpUntil([&] { return cloud().counts().locationAnswers == answersBefore + 3; }))
        << "the cloud did not make the three answers";
    EXPECT_EQ(fields().totalResponses.load(), responsesBefore);
    EXPECT_EQ(fields().numMessageSentWithNoResponseCounter, silent + 3);
    cloud().setFaults({});
    ASSERT_TRUE(pumpUntil([&] { return fields().totalResponses.load() == responsesBefore + 3; }));
    calls = app_->take();
    // The first late answer ends the silence on a fresh map (the old one was withdrawn); the
    // next ones adopt the cached map again.
    EXPECT_EQ(fields().numMessageSentWithNoResponseCounter, 0);
    EXPECT_TRUE(has(calls, "willLocation:5:null:")) << ::testing::PrintToString(calls);
    // The diagnostics measure each answer's latency, so the source is the cloud's with its
    // latency (0 or 4), or 5 while none is measured yet.
    EXPECT_EQ(starting(calls, "location:0:" + floorMaps).size() +
                  starting(calls, "location:4:" + floorMaps).size() +
                  starting(calls, "location:5:" + floorMaps).size(),
              2u)
        << ::testing::PrintToString(calls);
    EXPECT_FALSE(has(calls, "location:3:"));

    // ---- Answers that are no location response reach nobody: the silence keeps counting.
    cloud().setFaults({.locationMalformedJson = true});
    const auto responses = fields().totalResponses.load();
    const auto answers = cloud().counts().locationAnswers;
    for (std::size_t n = 1; n <= 2; ++n) {
        ASSERT_NO_FATAL_FAILURE(tick());
        ASSERT_TRUE(pumpUntil([&] { return cloud().counts().locationAnswers >= answers + n; }));
    }
    runtime_.runUntilIdle();
    EXPECT_EQ(fields().totalResponses.load(), responses);
    EXPECT_EQ(fields().numMessageSentWithNoResponseCounter, 2);
    calls = app_->take();
    EXPECT_EQ(starting(calls, "location:3:" + floorMaps).size(), 1u)
        << ::testing::PrintToString(calls);
    cloud().setFaults({});
    ASSERT_NO_FATAL_FAILURE(answeredTick());
    // The invalid answers came first on the same connection: only the valid one was counted.
    EXPECT_EQ(fields().totalResponses.load(), responses + 1);
    EXPECT_EQ(fields().numMessageSentWithNoResponseCounter, 0);
    app_->take();

    // ---- Client messages: a zone event and a proximity event reach the host on its main queue.
    ASSERT_EQ(cloud().pushZoneEvent("zone-0-1", true), 1u);
    ASSERT_TRUE(pumpUntil([&] { return !app_->calls().empty(); }));
    const auto& virtualBeacon = cloud().site()->virtualBeacons().front();
    ASSERT_EQ(cloud().pushProximityEvent(virtualBeacon.id, "in"), 1u);
    ASSERT_TRUE(pumpUntil([&] { return app_->calls().size() >= 2; }));
    calls = app_->take();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_NE(calls[0].find("\"zone-event\""), std::string::npos) << calls[0];
    EXPECT_NE(calls[1].find("\"zone-event-vb\""), std::string::npos) << calls[1];
    const std::string zone = fields().lastZoneNotification.get().value_or("");
    EXPECT_NE(zone.find("message = Open office west (floor 0), type = zone-event"),
              std::string::npos)
        << zone;
    const std::string proximity = fields().lastProximityNotification.get().value_or("");
    EXPECT_NE(
        proximity.find("message = " + virtualBeacon.name + ", type = zone-event-vb direction = in"),
        std::string::npos)
        << proximity;

    manager_->stopLocationUpdates();
}

}  // namespace
}  // namespace vesk::central::testing
