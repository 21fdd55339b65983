// Resampling of the sensor series onto the 10 ms grid, with tails carried between requests.
#include "location/loclib/dr/resample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <limits>

namespace vesk::loclib::dr {
namespace {

// A request whose five series hold samples at the given times; each sample's values are a
// linear function of its time, so interpolation must reproduce that function exactly.
struct SeriesTimes {
    std::vector<double> acc, raw, gyro, compass, quat;
};

// Times in these tests never cross a multiple of 1000 s within one test.
double ramp(double t, double k) { return k * std::fmod(t, 1000.0); }

json::EpRequestT request(const SeriesTimes& s) {
    json::EpRequestT r;
    r.LinearAcc.emplace();
    r.RawAcc.emplace();
    r.Gyroscope.emplace();
    r.Compass.emplace();
    r.Quaternion.emplace();
    for (double t : s.acc) r.LinearAcc->push_back({ramp(t, 1), ramp(t, 2), 0.5, t});
    for (double t : s.raw) r.RawAcc->push_back({ramp(t, 3), -1, ramp(t, -1), t});
    for (double t : s.gyro) r.Gyroscope->push_back({ramp(t, 0.5), 0.25, ramp(t, 4), t});
    for (double t : s.compass) {
        json::CompassT c;
        c.GeoX = ramp(t, 10);
        c.True = 20 + ramp(t, 10);
        c.magnetic = 25 + ramp(t, 10);
        c.accuracy = 5;
        c.Time = t;
        r.Compass->push_back(c);
    }
    for (double t : s.quat) r.Quaternion->push_back({ramp(t, 0.1), 0, 0, 1, t});
    return r;
}

std::vector<double> every(double from, double to, double step) {
    std::vector<double> ts;
    for (int i = 0; from + i * step <= to + 1e-9; ++i) ts.push_back(from + i * step);
    return ts;
}

SeriesTimes allEvery(double from, double to, double step) {
    const std::vector<double> ts = every(from, to, step);
    return {ts, ts, ts, ts, ts};
}

TEST(ResampleSensors, FirstRequestSetsTheGridAndTheNextFillsIt) {
    const double t0 = 1.5e9 + 100.0;
    InternalState fresh;
    // Samples every 13 ms: nothing comes out, but the grid starts past the last common time.
    const Resampled first = ResampleSensors(request(allEvery(t0, t0 + 1.0, 0.013)), fresh);
    EXPECT_TRUE(first.sensors.Gyroscope.empty());
    EXPECT_TRUE(first.sensors.Accelerometer.empty());
    const double lastCommon = t0 + 76 * 0.013;
    EXPECT_GT(first.state.LastTime, lastCommon);
    EXPECT_LE(first.state.LastTime, lastCommon + 0.0100001);
    EXPECT_TRUE(first.state.Tails.Gyroscope.empty());  // the tails stay as they were

    const Resampled second =
        ResampleSensors(request(allEvery(t0 + 1.001, t0 + 2.0, 0.013)), first.state);
    const std::vector<json::GyroscopeT>& g = second.sensors.Gyroscope;
    ASSERT_FALSE(g.empty());
    EXPECT_EQ(g.front().Time, first.state.LastTime);
    for (std::size_t i = 1; i < g.size(); ++i) EXPECT_NEAR(g[i].Time - g[i - 1].Time, 0.01, 1e-6);
    EXPECT_EQ(second.sensors.Accelerometer.size(), g.size());
    EXPECT_EQ(second.sensors.RawAcc.size(), g.size());
    EXPECT_EQ(second.sensors.Compass.size(), g.size());
    EXPECT_EQ(second.sensors.Quaternion.size(), g.size());
}

TEST(ResampleSensors, GridEndsBeforeTheEarliestSeriesEnd) {
    InternalState st;
    st.LastTime = 11.35;
    const SeriesTimes s{
        {11.30, 12.345}, {11.30, 12.339}, {11.30, 12.351}, {11.30, 12.360}, {11.30, 12.352}};
    const Resampled r = ResampleSensors(request(s), st);
    const std::vector<json::GyroscopeT>& g = r.sensors.Gyroscope;
    ASSERT_EQ(g.size(), 98u);  // 11.35, 11.36, … 12.32; E = 12.33 itself is not produced
    EXPECT_DOUBLE_EQ(g.front().Time, 11.35);
    EXPECT_NEAR(g.back().Time, 12.32, 1e-9);
    EXPECT_NEAR(r.state.LastTime, 12.34, 1e-9);
}

TEST(ResampleSensors, AtEpochTimesEveryGridTimeComesOnceAcrossRequests) {
    // 0.01 s is not a whole number of units at today's times: the grid must neither drop nor
    // repeat a time at the request boundary, and the tails must bridge it.
    const double t0 = 1520139967.003;
    InternalState st;
    st = ResampleSensors(request(allEvery(t0, t0 + 1.0, 0.02)), st).state;
    std::vector<json::LinearAccT> acc;
    for (int k = 1; k <= 3; ++k) {
        const Resampled r =
            ResampleSensors(request(allEvery(t0 + k + 0.02, t0 + k + 1.0, 0.02)), st);
        ASSERT_FALSE(r.sensors.Accelerometer.empty());
        if (!acc.empty()) {
            // One grid time, E, is skipped at each request boundary.
            EXPECT_NEAR(r.sensors.Accelerometer.front().Time - acc.back().Time, 0.02, 1e-6);
        }
        acc.insert(acc.end(), r.sensors.Accelerometer.begin(), r.sensors.Accelerometer.end());
        st = r.state;
    }
    for (const json::LinearAccT& a : acc) {
        // Linear in time, so interpolation (through the tails as well) reproduces it, in m/s².
        EXPECT_NEAR(a.X, 9.8 * ramp(a.Time, 1), 1e-5);
        EXPECT_NEAR(a.Y, 9.8 * ramp(a.Time, 2), 1e-5);
        EXPECT_NEAR(a.Z, 9.8 * 0.5, 1e-12);
    }
    EXPECT_GT(acc.size(), 250u);
}

TEST(ResampleSensors, InterpolatesEachSeriesByItsKind) {
    // One grid time, 10.00, halfway between the samples at 9.995 and 10.005.
    InternalState st;
    st.LastTime = 10.00;
    json::EpRequestT r =
        request({{9.995, 10.005, 10.02}, {}, {9.995, 10.005, 10.02}, {}, {9.995, 10.005, 10.02}});
    (*r.LinearAcc)[0] = {0, 0, 1, 9.995};
    (*r.LinearAcc)[1] = {0, 0, 1, 10.005};
    // Compass headings 350° → 10° and 190° → 200°: along the shorter arc, within ±180°.
    const auto heading = [](double t, double trueDeg, double magneticDeg, double geo) {
        json::CompassT c;
        c.True = trueDeg, c.magnetic = magneticDeg, c.accuracy = 7, c.Time = t;
        c.GeoX = geo, c.GeoY = geo + 1, c.GeoZ = geo + 2;
        return c;
    };
    r.Compass = std::vector<json::CompassT>{
        heading(9.995, 350, 190, 1), heading(10.005, 10, 200, 3), heading(10.02, 10, 200, 3)};
    // Two raw samples with equal times, both after the grid time: the earlier one is taken.
    r.RawAcc =
        std::vector<json::LinearAccT>{{1, 2, 3, 10.004}, {7, 8, 9, 10.004}, {0, 0, 0, 10.02}};

    const Resampled out = ResampleSensors(r, st);
    ASSERT_EQ(out.sensors.Compass.size(), 1u);
    const json::CompassT& h = out.sensors.Compass[0];
    EXPECT_NEAR(h.True, 0, 1e-9);
    EXPECT_NEAR(h.magnetic, -165, 1e-9);
    EXPECT_NEAR(h.GeoX, 2, 1e-9);
    EXPECT_NEAR(h.GeoZ, 4, 1e-9);
    EXPECT_EQ(h.accuracy, 0);
    EXPECT_EQ(h.Time, 10.00);
    ASSERT_EQ(out.sensors.Accelerometer.size(), 1u);
    EXPECT_NEAR(out.sensors.Accelerometer[0].Z, 9.8, 1e-12);  // 1 g
    ASSERT_EQ(out.sensors.RawAcc.size(), 1u);
    EXPECT_EQ(out.sensors.RawAcc[0].X, 1);
    EXPECT_EQ(out.sensors.RawAcc[0].Z, 3);
    // Quaternions component-wise, not renormalised.
    ASSERT_EQ(out.sensors.Quaternion.size(), 1u);
    EXPECT_NEAR(out.sensors.Quaternion[0].X, ramp(10.00, 0.1), 1e-9);
    EXPECT_EQ(out.sensors.Quaternion[0].W, 1);
}

TEST(ResampleSensors, MissingSeriesAndLongGapsProduceNothing) {
    const double t0 = 1.5e9;
    InternalState base;
    base.LastTime = t0;
    base.Tails.Gyroscope = {{9, 9, 9, t0 - 0.005}};
    base.Tails.Accelerometer = {{0, 0, 1, t0 - 0.004}};
    const struct {
        const char* name;
        std::function<void(json::EpRequestT&)> change;
        bool gridMoves;  // LastTime changes
        bool tailsMove;
    } cases[] = {
        {"no gyroscope", [](json::EpRequestT& r) { r.Gyroscope.reset(); }, false, false},
        {"empty compass", [](json::EpRequestT& r) { r.Compass->clear(); }, false, false},
        {"no quaternion", [](json::EpRequestT& r) { r.Quaternion.reset(); }, false, false},
        {"no acceleration at all",
         [](json::EpRequestT& r) {
             r.LinearAcc.reset();
             r.RawAcc.reset();
         },
         false, false},
        {"empty acceleration lists while a tail is held",
         [](json::EpRequestT& r) {
             r.LinearAcc->clear();
             r.RawAcc->clear();
         },
         false, false},
        {"gap over 10 s",
         [&](json::EpRequestT& r) { r = request(allEvery(t0 + 20, t0 + 21, 0.01)); }, true, false},
        // A wall clock set back restarts the grid as a gap does; the tails, which now lie after
        // the new grid start, go.
        {"clock stepped back 1.5 s",
         [&](json::EpRequestT& r) { r = request(allEvery(t0 - 1.5, t0 - 0.5, 0.01)); }, true, true},
        {"clock stepped back an hour",
         [&](json::EpRequestT& r) { r = request(allEvery(t0 - 3600, t0 - 3599, 0.01)); }, true,
         true},
        // The grid starts again as on a new state, without tails.
        {"series ending far in the future",
         [&](json::EpRequestT& r) {
             r = request({{1e307}, {1e307}, {1e307}, {1e307}, {1e307}});
         },
         true, true},
        {"one compass sample before the grid end",
         [&](json::EpRequestT& r) {
             r.Compass = std::vector<json::CompassT>{json::CompassT{.Time = t0 + 2}};
         },
         true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json::EpRequestT r = request(allEvery(t0 + 0.001, t0 + 1.0, 0.01));
        c.change(r);
        const Resampled out = ResampleSensors(r, base);
        EXPECT_TRUE(out.sensors.Accelerometer.empty());
        EXPECT_TRUE(out.sensors.Gyroscope.empty());
        EXPECT_TRUE(out.sensors.Compass.empty());
        EXPECT_EQ(out.state.LastTime != base.LastTime, c.gridMoves);
        EXPECT_TRUE(std::isfinite(out.state.LastTime));
        EXPECT_EQ(out.state.Tails.Gyroscope.size() != 1, c.tailsMove);
        EXPECT_EQ(out.state.Tails.Accelerometer.size() != 1, c.tailsMove);
    }
    // Without acceleration the request's samples are not kept: the next full request starts
    // from the old tails.
    EXPECT_EQ(base.Tails.Gyroscope.size(), 1u);  // the given state is not changed
}

// Every resampled series of one request lies on one 10 ms grid from `from`, ends before the
// request's earliest series end, and all have the same length.
void expectOnTheGrid(const Sensors& s, double from, double end) {
    ASSERT_FALSE(s.Gyroscope.empty());
    EXPECT_EQ(s.Accelerometer.size(), s.Gyroscope.size());
    EXPECT_EQ(s.Compass.size(), s.Gyroscope.size());
    EXPECT_EQ(s.Quaternion.size(), s.Gyroscope.size());
    EXPECT_NEAR(s.Gyroscope.front().Time, from, 1e-6);
    for (std::size_t i = 1; i < s.Gyroscope.size(); ++i)
        EXPECT_NEAR(s.Gyroscope[i].Time - s.Gyroscope[i - 1].Time, 0.01, 1e-6);
    EXPECT_LT(s.Gyroscope.back().Time, end);
    // Each value is the ramp of its time: no sample is interpolated across the step.
    for (const json::GyroscopeT& g : s.Gyroscope) EXPECT_NEAR(g.X, ramp(g.Time, 0.5), 1e-6);
}

TEST(ResampleSensors, ClockSteppedBackThenRunningOn) {
    const double t0 = 1.5e9 + 100.0;
    for (const double back : {0.3, 1.5, 3600.0}) {
        SCOPED_TRACE(back);
        InternalState st;
        double t = t0;
        for (int k = 0; k < 3; ++k, t += 1) {
            st = ResampleSensors(request(allEvery(t, t + 0.99, 0.01)), st).state;
        }
        // The phone's clock is set back: samples now carry times `back` seconds earlier.
        t -= back;
        for (int k = 0; k < 4; ++k, t += 1) {
            const double from = st.LastTime;
            const Resampled r = ResampleSensors(request(allEvery(t, t + 0.99, 0.01)), st);
            ASSERT_TRUE(std::isfinite(r.state.LastTime));
            if (!r.sensors.Gyroscope.empty()) expectOnTheGrid(r.sensors, from, t + 0.99);
            for (const auto& g : r.state.Tails.Gyroscope) EXPECT_GT(g.Time, t - 11);
            st = r.state;
        }
        // Time has run on from the new clock: the grid follows it again.
        const double from = st.LastTime;
        const Resampled r = ResampleSensors(request(allEvery(t, t + 0.99, 0.01)), st);
        expectOnTheGrid(r.sensors, from, t + 0.99);
        EXPECT_GT(from, t - 1.02);
    }
}

// A second of all five series every 10 ms from `from`, each reading rising from `level` to
// level + 0.9 over the second.
json::EpRequestT levelRequest(double from, double level) {
    json::EpRequestT r = request(allEvery(from, from + 0.99, 0.01));
    for (std::size_t i = 0; i < 100; ++i) {
        const double v = level + 0.9 * static_cast<double>(i) / 99;
        (*r.LinearAcc)[i].X = v;
        (*r.RawAcc)[i].X = v;
        (*r.Gyroscope)[i].X = v;
        (*r.Compass)[i].GeoX = v;
        (*r.Quaternion)[i].X = v;
    }
    return r;
}

// Every resampled reading lies between `level` and level + 0.9 (a grid time a hair before the
// first sample may extrapolate a little), and the times rise by 10 ms.
void expectReadingsOfLevel(const Sensors& s, double level) {
    const auto within = [&](const auto& series, const auto& reading, const char* name) {
        if (series.empty()) return;
        const auto [low, high] = std::minmax_element(
            series.begin(), series.end(),
            [&](const auto& a, const auto& b) { return reading(a) < reading(b); });
        EXPECT_GE(reading(*low), level - 0.01) << name << " at " << low->Time;
        EXPECT_LE(reading(*high), level + 0.91) << name << " at " << high->Time;
    };
    within(
        s.Accelerometer, [](const auto& a) { return a.X / kGravity; }, "acceleration");
    within(
        s.RawAcc, [](const auto& a) { return a.X; }, "raw acceleration");
    within(
        s.Gyroscope, [](const auto& g) { return g.X; }, "gyroscope");
    within(
        s.Compass, [](const auto& c) { return c.GeoX; }, "compass");
    within(
        s.Quaternion, [](const auto& q) { return q.X; }, "attitude");
    for (std::size_t i = 1; i < s.Gyroscope.size(); ++i)
        EXPECT_NEAR(s.Gyroscope[i].Time - s.Gyroscope[i - 1].Time, 0.01, 1e-6);
}

// Readings of about 5 before the phone's clock is set back and below 1 after it: no grid sample
// after the step mixes in, or extrapolates from, the samples held over from before it.
TEST(ResampleSensors, AfterAClockStepBackEveryReadingComesFromTheNewSamples) {
    const double t0 = 1.5e9 + 100.0;
    for (const double back : {0.3, 1.0, 1.5, 5.0, 9.5}) {
        SCOPED_TRACE(back);
        InternalState st;
        double t = t0;
        for (int k = 0; k < 3; ++k, t += 1) {
            const Resampled r = ResampleSensors(levelRequest(t, 5), st);
            expectReadingsOfLevel(r.sensors, 5);
            st = r.state;
        }
        t -= back;
        std::size_t after = 0;
        for (int k = 0; k < 4; ++k, t += 1) {
            const Resampled r = ResampleSensors(levelRequest(t, 0), st);
            expectReadingsOfLevel(r.sensors, 0);
            after += r.sensors.Gyroscope.size();
            st = r.state;
        }
        EXPECT_GE(after, 200u);  // the grid follows the new clock again
    }
}

// Over ten minutes of requests, a series that keeps failing to reach the grid does not make the
// held-over samples grow.
TEST(ResampleSensors, TailsStayBoundedOverALongRun) {
    const double t0 = 1.5e9;
    const struct {
        const char* name;
        std::function<void(json::EpRequestT&, int)> change;  // of request k
    } cases[] = {
        {"no acceleration samples",
         [](json::EpRequestT& r, int) {
             r.LinearAcc->clear();
             r.RawAcc->clear();
         }},
        {"compass in another time base",
         [](json::EpRequestT& r, int) {
             for (auto& c : *r.Compass) c.Time += 5e5;
         }},
        {"one request with series ending at 1e307",
         [](json::EpRequestT& r, int k) {
             if (k == 5) r = request({{1e307}, {1e307}, {1e307}, {1e307}, {1e307}});
         }},
        {"attitude ending far ahead in every request",
         [](json::EpRequestT& r, int) { r.Quaternion->back().Time = 1e307; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InternalState st;
        st = ResampleSensors(request(allEvery(t0 - 1, t0 - 0.01, 0.01)), st).state;
        std::size_t most = 0;
        for (int k = 0; k < 600; ++k) {
            json::EpRequestT r = request(allEvery(t0 + k, t0 + k + 0.99, 0.01));
            c.change(r, k);
            st = ResampleSensors(r, st).state;
            ASSERT_TRUE(std::isfinite(st.LastTime)) << k;
            for (const auto* n : {&st.Tails.Accelerometer, &st.Tails.RawAcc})
                most = std::max(most, n->size());
            most = std::max({most, st.Tails.Gyroscope.size(), st.Tails.Compass.size(),
                             st.Tails.Quaternion.size()});
        }
        // At most the gap limit's worth of samples and one request's.
        EXPECT_LE(most, 1200u);
        // Clean requests are resampled again.
        Resampled r;
        for (int k = 600; k < 603; ++k) {
            r = ResampleSensors(request(allEvery(t0 + k, t0 + k + 0.99, 0.01)), st);
            st = r.state;
        }
        EXPECT_FALSE(r.sensors.Gyroscope.empty());
    }
}

TEST(ResampleSensors, SamplesThatAreNotFiniteAreLeftOut) {
    const double t0 = 1.5e9;
    InternalState st;
    st = ResampleSensors(request(allEvery(t0 - 1, t0 - 0.01, 0.01)), st).state;
    json::EpRequestT r = request(allEvery(t0, t0 + 0.99, 0.01));
    const double inf = std::numeric_limits<double>::infinity();
    (*r.LinearAcc)[10].X = std::nan("");
    (*r.RawAcc)[20].Z = inf;
    (*r.Gyroscope)[30].Y = -inf;
    (*r.Compass)[40].True = std::nan("");
    (*r.Quaternion)[50].W = inf;
    (*r.Gyroscope)[60].Time = std::nan("");
    const Resampled out = ResampleSensors(r, st);
    ASSERT_FALSE(out.sensors.Gyroscope.empty());
    const auto finite = [](std::initializer_list<double> v) {
        return std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); });
    };
    for (const auto& a : out.sensors.Accelerometer) EXPECT_TRUE(finite({a.X, a.Y, a.Z}));
    for (const auto& a : out.sensors.RawAcc) EXPECT_TRUE(finite({a.X, a.Y, a.Z}));
    for (const auto& g : out.sensors.Gyroscope) EXPECT_TRUE(finite({g.X, g.Y, g.Z, g.Time}));
    for (const auto& c : out.sensors.Compass) EXPECT_TRUE(finite({c.True, c.magnetic}));
    for (const auto& q : out.sensors.Quaternion) EXPECT_TRUE(finite({q.W, q.X, q.Y, q.Z}));
}

TEST(ResampleSensors, RollsTheLocationEstimates) {
    InternalState st;
    st.Locations.Backend.Raw.X = 3, st.Locations.Backend.Raw.Y = 4;
    st.Locations.Client.Raw.X = 30;
    st.LastLocations.Backend.Raw.X = 1, st.LastLocations.Backend.Raw.Y = 2;

    json::EpRequestT r;  // no sensors at all: only the estimates move
    r.LocationEstimates.Backend.Raw.X = 5, r.LocationEstimates.Backend.Raw.Y = 6;
    Resampled out = ResampleSensors(r, st);
    EXPECT_EQ(out.state.LastLocations.Backend.Raw.X, 3);
    EXPECT_EQ(out.state.LastLocations.Client.Raw.X, 30);
    EXPECT_EQ(out.state.Locations.Backend.Raw.X, 5);

    // A request without a backend fix keeps the last one; so does a state whose fix is missing.
    r.LocationEstimates.Backend.Raw.Y = 0;
    r.LocationEstimates.Client.Raw.X = 50;
    out = ResampleSensors(r, st);
    EXPECT_EQ(out.state.Locations.Backend.Raw.X, 3);
    EXPECT_EQ(out.state.Locations.Client.Raw.X, 50);
    st.Locations.Backend.Raw.X = 0;
    out = ResampleSensors(r, st);
    EXPECT_EQ(out.state.LastLocations.Backend.Raw.X, 1);
    EXPECT_EQ(out.state.Locations.Backend.Raw.X, 1);
}

}  // namespace
}  // namespace vesk::loclib::dr
