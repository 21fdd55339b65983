// Location responses as the app sees them: the callbacks in order, the source, the map, and what
// responses that are empty or rejected change.
#include <gtest/gtest.h>

#include "tests/sdk/central/response/response_fixture.h"

namespace vesk::central::testing {
namespace {

using json = nlohmann::json;

// The map is not cached yet, so the app gets the "will" callbacks with null maps, and source 5 at
// zero latency.
TEST_F(ResponseTest, AValidResponseReachesTheAppWithoutAMapFirstThenWithTheCachedMap) {
    start();
    // 111319.49 m east of (0, 0) is one degree of longitude.
    answer(response(111319.49, 0.0));
    EXPECT_EQ(app->take(),
              (std::vector<std::string>{
                  "date", "willRelative:111319.49,0.00 type=0 latency=0.00 flag=0:null",
                  "willLocation:5:null:0.00000,1.00000", "probability:0.75,2.50",
                  "receive:Timestamp: 17    X: 111319  Y: 0",
                  "notifications:Location updated. Latitude: 0.000000, Longitude: 1.000000"}));
    // The first response alone sets mapID and counts one map change, although it has no map object
    // yet.
    EXPECT_EQ(fields().mapChangeCounter, 1);
    EXPECT_EQ(fields().mapID.get(), std::optional<std::string>(kMap));

    // Once the map is cached, the next response for it adopts the map and takes the path with
    // it, every value of the response in its place.
    cacheMap();
    // Y 20.9 is reported as "20" in the received text, Angle 90.5 shows as 90 in the heading but
    // as 90.50 in the angle callback, and Intercept -40.7 reaches the app as -40.
    json next = response(10.0, 20.9);
    next["Angle"] = 90.5;
    next["AngleSet"] = true;
    next["Motion"] = true;
    next["Ple"] = 3;
    next["Intercept"] = -40.7;
    next["RawEstimate"] = {{"X", 1.0}, {"Y", 2.0}};
    answer(next);
    EXPECT_EQ(app->take(),
              (std::vector<std::string>{
                  "map:map-1", "date", "relative:10.00,20.90 type=0 latency=0.00 flag=1:[map-1]",
                  R"(heading:{"Angle":90,"AngleSet":true})", "second:1.00,2.00", "ple:3,-40",
                  "angle:90.50", "location:5:[map-1]:-0.00019,0.00009", "probability:0.75,2.50",
                  "receive:Timestamp: 17    X: 10  Y: 20",
                  "notifications:Location updated. Latitude: -0.000190, Longitude: 0.000090"}));
    // The counter stays at 1 because the map is the same.
    EXPECT_EQ(fields().mapChangeCounter, 1);
    EXPECT_EQ(fields().responseValue.get(), "X: 10  Y: 20");
    EXPECT_EQ(fields().totalResponses, 2);
    // Without a map origin there is no geographic position; the metres still go to the app.
    fields().mapOrigin.set(kInvalidCoordinate);
    // With the invalid origin the location becomes -180, -180, while the relative metres are still
    // sent.
    answer(response(1.0, 1.0));
    EXPECT_EQ(starting(app->take(), "location:").front(),
              "location:5:[map-1]:-180.00000,-180.00000");
}

TEST_F(ResponseTest, TheSourceFollowsTheMeasuredLatency) {
    start();
    // locate first, so the map is adopted and every response reaches the "location:" callback.
    locate(5.0, 5.0);
    const struct {
        double latency;
        const char* source;
    } cases[] = {{0.0, "location:5:"},
                 {800.0, "location:0:"},
                 {1000.0, "location:0:"},
                 {1000.5, "location:4:"},
                 {1500.0, "location:4:"}};
    for (const auto& c : cases) {
        fields().latency = c.latency;
        answer(response(5.0, 5.0));
        const auto located = starting(app->take(), "location:");
        // ASSERT stops the loop at the first case that did not report exactly one location.
        ASSERT_EQ(located.size(), 1u) << c.latency;
        EXPECT_EQ(located[0].rfind(c.source, 0), 0u) << c.latency << " " << located[0];
    }
}

TEST_F(ResponseTest, AValidResponseEndsTheSilenceAndItsBookkeeping) {
    start();
    locate(5.0, 5.0);
    // Three ticks with no answer bring the unanswered count to 3, as asserted below.
    for (int i = 0; i < 3; ++i) tick();
    auto& f = fields();
    // Set by hand so that the answer has something to clear.
    f.isDeadReckoning = true;
    f.numMessagesUnanswered = 1;
    f.numMessageSessionSent = 7;
    ASSERT_EQ(f.numMessageSentWithNoResponseCounter, 3);

    answer(response(6.0, 7.0));
    EXPECT_EQ(f.numMessageSentWithNoResponseCounter, 0);
    EXPECT_FALSE(f.isDeadReckoning);
    EXPECT_TRUE(f.didReceiveLocationResponse);
    EXPECT_EQ(f.numMessagesUnanswered, 0);
    EXPECT_EQ(f.numMessageSessionSent, 0);
    // previousLastX takes the 5.0 left by locate.
    EXPECT_EQ(f.previousLastX, 5.0);
    EXPECT_EQ(f.lastX, 6.0);
    // A valid response also counts as the answer to the health check.
    EXPECT_TRUE(session()->didReceiveHealthCheckPingResponse());
}

TEST_F(ResponseTest, RejectedAndEmptyResponsesCountAsUnanswered) {
    start();
    locate(5.0, 5.0);
    // Switching to OS location on makes the empty-answer message carry a countdown.
    manager_->setShouldSwitchToOSLocation(true);
    // Two unanswered ticks leave the count at 2.
    tick();
    tick();
    app->take();
    // Without ReplyPath, or not a dictionary: nothing changes, so the silence keeps counting.
    json noReplyPath = response(9.0, 9.0);
    noReplyPath.erase("ReplyPath");
    answer(noReplyPath);
    answer(json::array({1, 2}));
    EXPECT_EQ(fields().numMessageSentWithNoResponseCounter, 2);
    EXPECT_EQ(fields().lastX, 5.0);
    EXPECT_TRUE(app->take().empty());

    // An empty answer counts as one more unanswered request and explains itself.
    impl().responseProcessing().didReceiveLocationResponse(json());
    EXPECT_EQ(fields().numMessageSentWithNoResponseCounter, 3);
    const auto calls = app->take();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_NE(calls[0].find("No response from Vesk. Switching to OS Location in 5 seconds"),
              std::string::npos)
        << calls[0];
}

// The countdown of an empty answer ends at 8 unanswered requests: no "in 0" or "in -3 seconds".
TEST_F(ResponseTest, TheCountdownOfAnEmptyAnswerNeverGoesBelowOne) {
    start();
    manager_->setShouldSwitchToOSLocation(true);
    const struct {
        std::int64_t unanswered;  // after the empty answer
        bool always;
        const char* ending;
    } cases[] = {
        {7, false, "Switching to OS Location in 1 seconds"},
        {8, false, "Switching to OS Location"},
        {11, false, "Switching to OS Location"},
        {8, true, "Switching to OS Location"},
        {11, true, "Switching to OS Location"},
    };
    for (const auto& c : cases) {
        manager_->setShouldSendLocationResponseAlways(c.always);
        // One below the target, so the empty answer raises it to c.unanswered. At 7 the countdown
        // is 8 − 7 = 1; from 8 on the text has no number.
        fields().numMessageSentWithNoResponseCounter = c.unanswered - 1;
        app->take();
        impl().responseProcessing().didReceiveLocationResponse(json());
        // Only type-0 errors are kept.
        const auto errors = starting(app->take(), "error:0:");
        ASSERT_EQ(errors.size(), 1u) << c.unanswered;
        const std::string& text = errors[0];
        EXPECT_EQ(text.substr(text.size() - std::string(c.ending).size()), c.ending)
            << c.unanswered << (c.always ? " always" : "");
    }
}

TEST_F(ResponseTest, NotificationsAreKeptAsTextAndReachTheAppOnTheMainQueue) {
    start();
    const struct {
        json message;
        bool proximity;
        std::string ending;
    } cases[] = {
        {{{"type", "zone-event-vb"}, {"message", {{"Extra", "desk"}, {"direction", "in"}}}},
         true,
         "message = desk, type = zone-event-vb direction = in"},
        {{{"type", "zone-event-vb"}, {"message", {{"Extra", "desk"}}}},
         true,
         "message = desk, type = zone-event-vb"},
        {{{"type", "zone-event"}, {"message", {{"Extra", "hall"}}}},
         false,
         "message = hall, type = zone-event"},
    };
    for (const auto& c : cases) {
        json envelope = c.message;
        envelope["recipient"] = "phone";
        // Delivered on "ep-client-msg" with the added recipient.
        deliver(*session(), transport(), "ep-client-msg", 0, envelope.dump());
        const auto text =
            (c.proximity ? fields().lastProximityNotification : fields().lastZoneNotification)
                .get()
                .value_or("");
        ASSERT_GE(text.size(), c.ending.size()) << text;
        EXPECT_EQ(text.substr(text.size() - c.ending.size()), c.ending);
        // The app receives the exact envelope, recipient included.
        EXPECT_EQ(app->take(), std::vector<std::string>{"notification:" + envelope.dump()});
    }
    // After the first of each kind, both "first" flags are cleared.
    EXPECT_FALSE(fields().isFirstProximityNotification);
    EXPECT_FALSE(fields().isFirstZoneNotification);
}

}  // namespace
}  // namespace vesk::central::testing
