// The demo's arithmetic: the spread of errors, a fix's error against the truth, the engine's
// estimates as dead-reckoned fixes, the --silence window's reading.
#include "tools/demo/run_record.h"

#include <gtest/gtest.h>

#include "tools/demo/demo_options.h"

namespace vesk::demo {
namespace {

TEST(DemoSpread, NearestRankPercentiles) {
    std::vector<double> hundred;
    for (int i = 100; i >= 1; --i) hundred.push_back(i);  // unsorted on purpose
    const Spread s = spreadOf(hundred);
    EXPECT_EQ(s.count, 100u);
    EXPECT_EQ(s.p50, 50.0);
    EXPECT_EQ(s.p95, 95.0);
    EXPECT_EQ(s.max, 100.0);

    const Spread one = spreadOf({7.0});
    EXPECT_EQ(one.p50, 7.0);
    EXPECT_EQ(one.p95, 7.0);
    EXPECT_TRUE(std::isnan(spreadOf({}).p50));
}

TEST(DemoFix, ErrorOnlyOnTheTrueMap) {
    Fix f;
    f.hasPoint = true;
    f.mapId = "ground";
    f.x = 3.0;
    f.y = 4.0;
    f.truth.mapId = "ground";
    EXPECT_DOUBLE_EQ(f.error().value(), 5.0);
    f.truth.mapId = "first";
    EXPECT_FALSE(f.error());
    f.truth.mapId = "ground";
    f.hasPoint = false;
    EXPECT_FALSE(f.error());

    RunRecord record;
    record.fixes = {f, f, f};
    record.fixes[0].hasPoint = true;
    record.fixes[1].hasPoint = true;
    record.fixes[1].mapId = "first";
    record.fixes[2].hasPoint = true;
    record.fixes[2].source = FixSource::DeadReckoning;
    std::size_t offMap = 0;
    EXPECT_EQ(record.errors(&isCloud, &offMap), std::vector<double>{5.0});
    EXPECT_EQ(offMap, 1u);
}

// While the cloud answers, the engine's estimate is only shown; once a request has gone
// unanswered it becomes a dead-reckoned fix, which a last-known repeat of the same tick does not
// overwrite.
TEST(DemoEngineEstimates, DeadReckonedOnlyWhileTheCloudIsSilent) {
    sim::TruePosition truth;
    truth.mapId = "ground";
    truth.position = {10.0, 4.0};
    RunRecord record;
    Fix& cloud = record.fixAt(10.0, truth);
    cloud.source = FixSource::Cloud;

    struct Case {
        double t;
        double x, y;
        const char* mapId;
        bool deadReckoned;
    };
    for (const Case& c : {
             Case{10.0, 9.0, 4.0, "ground", false},  // the same tick as the cloud's fix
             Case{11.0, 9.5, 4.0, "ground", false},  // the next tick: not yet unanswered
             Case{12.0, 0.0, 0.0, "ground", false},  // the engine has no fix yet
             Case{12.0, 9.5, 4.0, "", false},        // nor a map
             Case{12.0, 13.0, 8.0, "ground", true},
             Case{13.0, 14.0, 8.0, "first", true},
         }) {
        const std::size_t before = record.fixes.size();
        record.noteEngineEstimate(EngineEstimate{c.t, c.x, c.y, c.mapId}, truth);
        EXPECT_EQ(record.fixes.size() - before, c.deadReckoned ? 1u : 0u) << c.t << " " << c.x;
        if (c.deadReckoned) {
            const Fix& f = record.fixes.back();
            EXPECT_EQ(f.source, FixSource::DeadReckoning);
            EXPECT_TRUE(f.hasPoint);
            EXPECT_EQ(f.mapId, c.mapId);
        }
    }
    // The engine's last usable estimate is the one shown.
    ASSERT_TRUE(record.engine);
    EXPECT_EQ(record.engine->mapId, "first");

    // A last-known repeat reported at the same instant is a fix of its own.
    record.fixAt(13.0, truth).source = FixSource::LastKnown;
    EXPECT_EQ(record.fixes.back().source, FixSource::LastKnown);
    EXPECT_EQ(record.fixesBySource()[FixSource::DeadReckoning], 2u);
    std::size_t offMap = 0;
    const auto errors = record.errors(
        +[](FixSource s) { return s == FixSource::DeadReckoning; }, &offMap);
    EXPECT_EQ(errors, std::vector<double>{5.0});
    EXPECT_EQ(offMap, 1u);

    // A cloud answer ends the silence.
    record.fixAt(14.0, truth).source = FixSource::CloudLate;
    const std::size_t before = record.fixes.size();
    record.noteEngineEstimate(EngineEstimate{14.5, 10.0, 4.0, "ground"}, truth);
    EXPECT_EQ(record.fixes.size(), before);
}

// A long run lets the history go each period: the counts stay, and the last fix still takes the
// rest of its moment's reports and still holds the engine's estimates back while the cloud answers.
TEST(DemoRecordHistory, ForgettingKeepsTheCountsAndTheLastFix) {
    sim::TruePosition truth;
    truth.mapId = "ground";
    RunRecord record;
    for (double t = 1.0; t <= 3.0; t += 1.0) {
        record.fixAt(t, truth).source = FixSource::Cloud;
        record.truePath.push_back(truth);
        record.roundTrips.push_back(0.1);
    }
    record.requestsSent = 3;
    record.requestsAnswered = 3;

    record.forgetHistory();
    EXPECT_EQ(record.fixes.size(), 1u);
    EXPECT_TRUE(record.truePath.empty());
    EXPECT_TRUE(record.roundTrips.empty());
    EXPECT_EQ(record.requestsSent, 3);
    EXPECT_EQ(record.requestsAnswered, 3);

    record.fixAt(3.0, truth).radius = 2.0;
    ASSERT_EQ(record.fixes.size(), 1u);
    EXPECT_EQ(record.fixes.back().radius, 2.0);
    record.noteEngineEstimate(EngineEstimate{3.5, 1.0, 1.0, "ground"}, truth);
    EXPECT_EQ(record.fixes.size(), 1u);
}

TEST(DemoOptions, SilenceWindow) {
    struct Case {
        const char* text;
        bool valid;
    };
    for (const Case& c :
         {Case{"40:60", true}, Case{"0:1.5", true}, Case{"60:40", false}, Case{"5:5", false},
          Case{"-1:5", false}, Case{"40", false}, Case{"40:", false}, Case{"a:b", false},
          Case{"1:2x", false}, Case{"nan:5", false}}) {
        EXPECT_EQ(parseWindow(c.text).has_value(), c.valid) << c.text;
    }
    EXPECT_EQ(parseWindow("40:60"), (std::pair{40.0, 60.0}));
}

}  // namespace
}  // namespace vesk::demo
