// The demo's arithmetic: the spread of errors, a fix's error against the truth, the --silence
// window's reading.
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
