// The per-request sensor step: both filters over three chained requests against an independent
// numpy evaluation, and the steps of Dynamics around them (map configuration and north, the turned
// heading vector, the declination, the choice of filter) with the edge cases of an empty request.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <initializer_list>
#include <limits>
#include <nlohmann/json.hpp>
#include <numbers>
#include <string>

#include "location/loclib/dr/angles.h"
#include "location/loclib/dr/dynamics.h"
#include "tests/location/test_support.h"

namespace vesk::loclib::dr {
namespace {

using Json = nlohmann::json;

// Parses the oracle fixture on the first call only: the function-local static is built once, and
// every test after that reads the same parsed object through the returned reference.
const Json& sensorOracle() {
    static const Json o = Json::parse(test::readFixture("sensor_step_oracle.json"));
    return o;
}

// JSON has no NaN, so the fixture writes a missing or non-finite reading as null, and null comes
// back here as a quiet NaN. Any other value goes through get<double>, which throws if the value is
// not a number.
double numberOrNaN(const Json& v) {
    return v.is_null() ? std::numeric_limits<double>::quiet_NaN() : v.get<double>();
}

// Any of the five series may be missing from a fixture entry; a missing series stays empty.
// Compass entries use the key "true" for the member True, and their accuracy keeps its default
// value.
Sensors fixtureSensors(const Json& s) {
    Sensors out;
    if (s.contains("Quaternion")) {
        for (const Json& q : s["Quaternion"])
            out.Quaternion.push_back({numberOrNaN(q["X"]), numberOrNaN(q["Y"]), numberOrNaN(q["Z"]),
                                      numberOrNaN(q["W"]), numberOrNaN(q["Time"])});
    }
    // The auto& parameter makes this lambda generic, so one body fills Accelerometer, RawAcc and
    // Gyroscope. All three take X, Y, Z, Time in that order.
    const auto axes = [](const Json& list, auto& into) {
        for (const Json& a : list)
            into.push_back({numberOrNaN(a["X"]), numberOrNaN(a["Y"]), numberOrNaN(a["Z"]),
                            numberOrNaN(a["Time"])});
    };
    if (s.contains("Accelerometer")) axes(s["Accelerometer"], out.Accelerometer);
    if (s.contains("RawAcc")) axes(s["RawAcc"], out.RawAcc);
    if (s.contains("Gyroscope")) axes(s["Gyroscope"], out.Gyroscope);
    if (s.contains("Compass")) {
        for (const Json& c : s["Compass"]) {
            json::CompassT k;
            k.True = numberOrNaN(c["true"]);
            k.magnetic = numberOrNaN(c["magnetic"]);
            k.GeoX = numberOrNaN(c["GeoX"]);
            k.GeoY = numberOrNaN(c["GeoY"]);
            k.GeoZ = numberOrNaN(c["GeoZ"]);
            k.Time = numberOrNaN(c["Time"]);
            out.Compass.push_back(k);
        }
    }
    return out;
}

// Starts from NewState(0, 0, {}) and overwrites only the fields the oracle sets. MapId "m1" is
// fixed here because every request later expects it back on Inertial and SVD2. Cov must hold 256
// numbers, since it is read as a 16 × 16 matrix.
State chainStart(const Json& s) {
    State st = NewState(0, 0, {});
    st.External.MapId = "m1";
    st.External.Inertial.X = s["Inertial"][0];
    st.External.Inertial.Y = s["Inertial"][1];
    st.External.North = s["North"];
    st.External.SVD2.Speed = s["SVD2Speed"];
    AlignmentSVD& a = st.Internal.SVD;
    a.N = s["Align"]["N"];
    a.NObs = s["NObs"];
    a.MeanFromX = s["Align"]["MeanFrom"][0];
    a.MeanFromY = s["Align"]["MeanFrom"][1];
    a.MeanToX = s["Align"]["MeanTo"][0];
    a.MeanToY = s["Align"]["MeanTo"][1];
    a.H = s["Align"]["H"].get<std::vector<double>>();
    a.Hmag = s["Align"]["Hmag"];
    st.Internal.KF.Mean = math::Vector(s["Mean"].get<std::vector<double>>());
    st.Internal.KF.Cov = math::Matrix(16, 16, s["Cov"].get<std::vector<double>>());
    st.Internal.Gravity = math::Vector(s["Gravity"].get<std::vector<double>>());
    return st;
}

// What the dead-reckoning step sets before the sensor step of each request.
void prepareRequest(State& st, const Json& req, std::uint64_t key) {
    // The braced list is positional: Present, Tx, Ty, Rc, Rs, SigSpeed, SigHead, in that order.
    const Json& t = req["Transform"];
    st.Internal.SensorTransform = {t["Present"], t["Tx"],       t["Ty"],     t["Rc"],
                                   t["Rs"],      t["SigSpeed"], t["SigHead"]};
    st.External.RSSI.X = req["RSSI"][0];
    st.External.RSSI.Y = req["RSSI"][1];
    st.Internal.Locations.Backend.Snapped.X = req["BackendSnapped"][0];
    st.Internal.Locations.Backend.Snapped.Y = req["BackendSnapped"][1];
    AllEstimates e;
    e.Key = key;
    // MidTime is in seconds and the estimate dates are in nanoseconds. For example, 1.5e9 s
    // becomes 1.5e18 ns, which still fits in uint64.
    e.MidDate = static_cast<std::uint64_t>(req["MidTime"].get<double>() * 1e9);
    e.Date = e.MidDate;
    // The entry is stored under the same key the filter receives. After the filter runs, the test
    // finds it again by that key and expects its Sensors to be present.
    st.Internal.Estimates.store(key, e);
}

// The tolerance is relative for expected magnitudes above 1 and absolute below that. With tol
// 1e-9, an expected 250 allows 2.5e-7 of error and an expected 0.2 allows 1e-9.
void expectNearRel(double actual, const Json& expected, const std::string& what,
                   double tol = 1e-9) {
    const double e = expected.get<double>();
    EXPECT_NEAR(actual, e, tol * std::max(1.0, std::abs(e))) << what;
}

// Within a chain, state is threaded from one request to the next, so each expected value depends
// on every earlier request. The key starts at 0 and indexes both the sensor fixture and the
// history entry, so requests must run in fixture order.
TEST(SensorStep, BothFiltersOverChainedRequestsMatchNumpy) {
    const Json& o = sensorOracle();
    for (const Json& chain : o["chains"]) {
        const std::string os = chain["OS"];
        State st = chainStart(chain["state"]);
        std::uint64_t key = 0;
        for (const Json& r : chain["requests"]) {
            const Json& req = r["request"];
            const Json& e = r["expected"];
            const std::string label = os + " request " + std::to_string(key) + " from N " +
                                      chain["state"]["Align"]["N"].dump();
            prepareRequest(st, req, key);
            const Sensors s = fixtureSensors(o["sensors"][os][key]);
            // Only the exact string "iOS" takes the iOS filter; every other OS in the fixture goes
            // to the Android filter. backendFix comes from the request itself.
            st = os == "iOS" ? FilterIOS2(key, s, st, req["backendFix"])
                             : FilterAndroid2(key, s, st, req["backendFix"]);
            const ExternalState& x = st.External;
            expectNearRel(x.Inertial.X, e["Inertial"]["X"], label + " inertial x");
            expectNearRel(x.Inertial.Y, e["Inertial"]["Y"], label + " inertial y");
            expectNearRel(x.Inertial.Heading, e["Inertial"]["Heading"],
                          label + " inertial heading");
            expectNearRel(x.Inertial.Q.W, e["Inertial"]["QW"], label + " inertial Q");
            // These two values do not come from the oracle: Z is always 1, and the map id is the
            // one chainStart set.
            EXPECT_EQ(x.Inertial.Z, 1);
            EXPECT_EQ(x.Inertial.MapId, "m1");
            expectNearRel(x.Pmotion, e["Pmotion"], label + " Pmotion");
            EXPECT_EQ(st.Internal.SVD.NObs, e["NObs"].get<std::int64_t>()) << label;
            // MotionState holds floats, so its values are compared within a few units in the last
            // place rather than by the relative tolerance.
            ASSERT_EQ(st.Internal.SVD.MotionState.size(), 3u);
            for (int i = 0; i < 3; ++i)
                EXPECT_FLOAT_EQ(st.Internal.SVD.MotionState[i], e["MotionState"][i].get<float>())
                    << label;
            const AllEstimates* h = st.Internal.Estimates.find(key);
            ASSERT_NE(h, nullptr) << label;
            EXPECT_TRUE(h->Sensors.Present);
            expectNearRel(h->Sensors.Pose.X, e["Sensors"][0], label + " history track");
            expectNearRel(h->MidSensors.Pose.X, e["MidSensors"][0], label + " history mid x");
            expectNearRel(h->MidSensors.Pose.Y, e["MidSensors"][1], label + " history mid y");
            EXPECT_EQ(h->MidSensors.Present, e["MidPresent"].get<bool>()) << label;

            expectNearRel(x.SVD2.X, e["SVD2"]["X"], label + " SVD2 x");
            expectNearRel(x.SVD2.Y, e["SVD2"]["Y"], label + " SVD2 y");
            expectNearRel(x.SVD2.Heading, e["SVD2"]["Heading"], label + " SVD2 heading");
            expectNearRel(x.SVD2.Speed, e["SVD2"]["Speed"], label + " SVD2 speed");
            EXPECT_EQ(x.SVD2.MapId, "m1");
            expectNearRel(x.AngleSd, e["AngleSd"], label + " AngleSd");
            expectNearRel(x.SpeedSd, e["SpeedSd"], label + " SpeedSd");
            expectNearRel(st.Internal.MagneticAngle, e["MagneticAngle"], label + " magnetic angle");

            // The iOS filter is checked through its alignment. The Android filter is checked
            // through its Kalman mean and gravity at the looser 1e-8, and through its covariance
            // only when the fixture carries KFCov.
            if (os == "iOS") {
                expectNearRel(x.SVD.X, e["SVD"]["X"], label + " SVD x");
                expectNearRel(x.SVD.Y, e["SVD"]["Y"], label + " SVD y");
                expectNearRel(x.SVD.Heading, e["SVD"]["Heading"], label + " SVD heading");
                expectNearRel(x.SVD.Speed, e["SVD"]["Speed"], label + " SVD speed");
                const AlignmentSVD& a = st.Internal.SVD;
                EXPECT_EQ(a.N, e["Align"]["N"].get<std::int64_t>()) << label;
                expectNearRel(a.MeanToX, e["Align"]["MeanTo"][0], label + " mean to");
                expectNearRel(a.Hmag, e["Align"]["Hmag"], label + " Hmag");
                for (int i = 0; i < 4; ++i) expectNearRel(a.H[i], e["Align"]["H"][i], label + " H");
            } else {
                for (std::size_t i = 0; i < 16; ++i)
                    expectNearRel(st.Internal.KF.Mean.at(i), e["KFMean"][i], label + " KF mean",
                                  1e-8);
                for (std::size_t i = 0; i < 3; ++i)
                    expectNearRel(st.Internal.Gravity.at(i), e["Gravity"][i], label + " gravity",
                                  1e-8);
                if (e.contains("KFCov")) {
                    // The covariance is compared as a flat array of 256 values, so its element
                    // order must match the flattening that chainStart read in. The tolerance here
                    // is absolute.
                    for (std::size_t i = 0; i < 256; ++i)
                        EXPECT_NEAR(st.Internal.KF.Cov.data()[i], e["KFCov"][i].get<double>(),
                                    1e-12)
                            << label << " KF covariance " << i;
                }
            }
            // The key advances only after every check has passed. A failed ASSERT returns from the
            // whole test, which also skips the remaining chains.
            ++key;
        }
    }
}

// With no samples, the track keeps (3, 4), Pmotion is 0 and the attitude is the identity. The
// heading is atan2(1, −0.0) = π/2 exactly. The spreads land in the bounds AngleSd ≥ 90/√8101 ≈
// 0.99994 (and below 90) and SpeedSd ≥ 0.01/√1.0001 ≈ 0.0099995.
TEST(SensorStep, RequestWithoutSamplesKeepsTheTrackAndBoundsTheSpreads) {
    State st = NewState(0, 0, {});
    st.External.Inertial.X = 3;
    st.External.Inertial.Y = 4;
    st.External.SVD2.Speed = 100;  // a large previous speed
    // Present, a zero offset, Rc = Rs = 5, SigSpeed 1 and SigHead 0.
    st.Internal.SensorTransform = {true, 0, 0, 5, 5, 1, 0};
    const State ns = FilterIOS2(7, Sensors{}, st, false);
    EXPECT_EQ(ns.External.Inertial.X, 3);
    EXPECT_EQ(ns.External.Inertial.Y, 4);
    EXPECT_EQ(ns.External.Pmotion, 0);
    EXPECT_EQ(ns.External.Inertial.Q.W, 1);
    EXPECT_EQ(ns.External.Inertial.Q.X, 0);
    EXPECT_DOUBLE_EQ(ns.External.Inertial.Heading, std::atan2(1, -0.0));
    // Pm is 1 without samples, but the last moving flag is 0: the speed is the prior term.
    EXPECT_LE(ns.External.SVD2.Speed, 2.0);
    EXPECT_GE(ns.External.AngleSd, 90 / std::sqrt(8101.0));
    EXPECT_LT(ns.External.AngleSd, 90);
    EXPECT_GE(ns.External.SpeedSd, 0.01 / std::sqrt(1.0001));
    const AllEstimates* e = ns.Internal.Estimates.find(7);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Key, 7u);
    EXPECT_TRUE(e->Sensors.Present);
    EXPECT_FALSE(e->MidSensors.Present);  // the mid point stayed (0, 0)
}

// With N = 40, beyond thirty updates, the weight stays 1/31. So MeanToX moves from 31 by (62 −
// 31)/31 = 1 to exactly 32, while N still counts up to 41.
TEST(SensorStep, AlignmentWeightStaysAtOneThirtyFirstAfterThirtyUpdates) {
    State st = NewState(0, 0, {});
    st.Internal.SVD.N = 40;
    st.Internal.SVD.H = {1, 0, 0, 1};
    st.Internal.SVD.Hmag = 1;
    st.Internal.SVD.MeanToX = 31;
    st.External.RSSI.X = 62;  // pulls MeanToX by a thirty-first of the gap
    st.External.RSSI.Y = 1;
    const State ns = FilterIOS2(0, Sensors{}, st, false);
    EXPECT_DOUBLE_EQ(ns.Internal.SVD.MeanToX, 32);
    EXPECT_EQ(ns.Internal.SVD.N, 41);
}

// One second of a phone carried by a walking user, from t0 at 100 Hz: user acceleration of about
// 0.3 g (in g), raw acceleration with gravity (m/s²), a slow turn, the compass.
json::EpRequestT walkingSecond(const char* os, double t0) {
    // The acceleration is sin(4πt), which runs two full cycles per second at 0.3 g. The yaw grows
    // at 0.05 rad/s from 1.5e9 s, matching the constant gyroscope z of 0.05. GeoX and GeoY form
    // the unit vector of the yaw, the magnetic heading is the true heading plus 2°, and the
    // quaternion turns about z by the yaw, using half the angle.
    json::EpRequestT r;
    r.Device.OS = os;
    r.LinearAcc.emplace();
    r.RawAcc.emplace();
    r.Gyroscope.emplace();
    r.Compass.emplace();
    r.Quaternion.emplace();
    for (int i = 0; i < 100; ++i) {
        const double t = t0 + i * 0.01;
        const double a = 0.3 * std::sin(4 * std::numbers::pi * t);
        const double yaw = 0.05 * (t - 1.5e9);
        r.LinearAcc->push_back({a, 0.5 * a, a, t});
        r.RawAcc->push_back({9.8 * a, 4.9 * a, 9.8 + 9.8 * a, t});
        r.Gyroscope->push_back({0, 0, 0.05, t});
        json::CompassT c;
        c.GeoX = std::cos(yaw);
        c.GeoY = std::sin(yaw);
        c.True = 10 + yaw * kDegPerRadian;
        c.magnetic = c.True + 2;
        c.Time = t;
        r.Compass->push_back(c);
        r.Quaternion->push_back({0, 0, std::sin(yaw / 2), std::cos(yaw / 2), t});
    }
    return r;
}

// Returns false at the first value that is NaN or infinite; an empty list counts as finite.
bool finite(std::initializer_list<double> values) {
    for (double v : values) {
        if (!std::isfinite(v)) return false;
    }
    return true;
}

// One reading that is not finite, or so large that what is derived from it is not, on any series;
// then clean requests: the filters, the track and the poses are finite and follow the walk again.
TEST(Dynamics, ReadingsThatAreNotFiniteLeaveTheFiltersSound) {
    // Most cases spoil sample 40, in the middle of the second. The compass cases also cover the
    // first sample, which the declination is read from, and the last sample.
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* os;
        const char* what;
        std::function<void(json::EpRequestT&)> spoil;
    } cases[] = {
        {"iOS", "acceleration 1e300", [](auto& r) { (*r.LinearAcc)[40].X = 1e300; }},
        {"iOS", "acceleration 1e150", [](auto& r) { (*r.LinearAcc)[40].Y = 1e150; }},
        {"iOS", "acceleration NaN", [&](auto& r) { (*r.LinearAcc)[40].Z = nan; }},
        {"iOS", "attitude 1e200", [](auto& r) { (*r.Quaternion)[40].X = 1e200; }},
        {"iOS", "attitude infinite", [&](auto& r) { (*r.Quaternion)[40].W = inf; }},
        {"iOS", "gyroscope NaN", [&](auto& r) { (*r.Gyroscope)[40].Y = nan; }},
        {"iOS", "compass NaN", [&](auto& r) { (*r.Compass)[99].True = nan; }},
        {"iOS", "first compass infinite", [&](auto& r) { (*r.Compass)[0].magnetic = inf; }},
        {"iOS", "compass 1e308", [](auto& r) { (*r.Compass)[99].True = 1e308; }},
        {"Android", "raw acceleration 1e300", [](auto& r) { (*r.RawAcc)[40].X = 1e300; }},
        {"Android", "raw acceleration infinite", [&](auto& r) { (*r.RawAcc)[40].Z = -inf; }},
        {"Android", "gyroscope 1e300", [](auto& r) { (*r.Gyroscope)[40].Z = 1e300; }},
        {"Android", "gyroscope NaN", [&](auto& r) { (*r.Gyroscope)[40].X = nan; }},
        {"Android", "compass GeoX 1e308",
         [](auto& r) {
             for (auto& c : *r.Compass) c.GeoX = 1e308;
         }},
    };
    // Thirteen seconds of the walk, the third one spoilt when `spoil` is given.
    const auto walk = [](const char* os, const std::function<void(json::EpRequestT&)>& spoil) {
        // Each walk starts from a fresh state with request keys 1 to 13 and spoils only the third
        // second. That leaves ten clean seconds for the filters to recover; an empty std::function
        // means no spoiling.
        State st = NewState(0, 0, {});
        st.External.MapId = "m";
        st.Internal.SensorTransform = {true, 0, 0, 1, 0, 0.1, 0.1};
        for (int s = 0; s < 13; ++s) {
            json::EpRequestT r = walkingSecond(os, 1.5e9 + s);
            if (s == 2 && spoil) spoil(r);
            st = Dynamics(static_cast<std::uint64_t>(s + 1), r, st, false);
        }
        return st;
    };
    // The unspoilt Android walk is the reference for Kalman state element 15, which must come back
    // within 1e-6.
    const State cleanAndroid = walk("Android", nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.os) + ": " + c.what);
        const State st = walk(c.os, c.spoil);
        const json::PoseT& in = st.External.Inertial;
        EXPECT_TRUE(finite({in.X, in.Y, in.Heading, in.Q.W, in.Q.X, in.Q.Y, in.Q.Z}));
        // A squared distance above 0.5 means the track is at least about 0.71 from the origin.
        EXPECT_GT(in.X * in.X + in.Y * in.Y, 0.5);  // the track goes on
        EXPECT_GT(st.External.Pmotion, 0.5);
        ASSERT_EQ(st.Internal.SVD.MotionState.size(), 3u);
        for (float m : st.Internal.SVD.MotionState) EXPECT_TRUE(std::isfinite(m));
        const json::PoseT& t = st.External.SVD2;
        EXPECT_TRUE(finite({t.X, t.Y, t.Heading, t.Speed, st.External.AngleSd, st.External.SpeedSd,
                            st.Internal.MagneticAngle, st.External.Declination}));
        const json::PoseT& a = st.External.SVD;
        EXPECT_TRUE(finite({a.X, a.Y, a.Heading, a.Speed}));
        for (double v : st.Internal.KF.Mean.data()) EXPECT_TRUE(std::isfinite(v));
        // ASSERT stops at the first non-finite covariance entry rather than reporting up to 256
        // failures.
        for (double v : st.Internal.KF.Cov.data()) ASSERT_TRUE(std::isfinite(v));
        if (std::string(c.os) == "Android") {
            const auto& g = st.Internal.Gravity;
            ASSERT_EQ(g.len(), 3u);
            // The gravity estimate must come back to within 0.5 of 9.8 in length.
            EXPECT_NEAR(std::sqrt(g.at(0) * g.at(0) + g.at(1) * g.at(1) + g.at(2) * g.at(2)), 9.8,
                        0.5);
            // The filter follows the gyroscope again.
            EXPECT_NEAR(st.Internal.KF.Mean.at(15), cleanAndroid.Internal.KF.Mean.at(15), 1e-6);
        }
    }
}

// A site whose map "m1" has a path graph with north 0.5 and its own configuration.
MapData siteWithNorth() {
    // The path map is keyed by the triple ("o", "s", "m1"). The configuration starts from
    // NewConfig("") with SPEED changed to 1.7, so the test can tell that the map's configuration
    // was taken and not the default. No map data goes in the first slot.
    auto pm = std::make_shared<paths::PathMap>();
    paths::Paths g;
    g.North = 0.5;
    g.Active = true;
    pm->Site[{"o", "s", "m1"}] = g;
    config::DrConfigT c = config::NewConfig("");
    c.DR.SPEED = 1.7;
    pm->Config[{"o", "s", "m1"}] = c;
    return {nullptr, pm};
}

TEST(Dynamics, TakesTheMapsConfigurationAndNorthAndTurnsTheHeadingVector) {
    State st = NewState(0, 0, siteWithNorth());
    st.External.MapId = "m1";
    st.Internal.LastHeadH = {0, -1, true};  // bearing 0 (toward −y)
    json::EpRequestT req;
    req.Device.OS = "Windows";  // no filter
    req.Compass = std::vector<json::CompassT>{{0, 100, 0, 0, 0, 103, 5}, {0, 90, 0, 0, 0, 80, 6}};
    // With OS "Windows" no filter runs, but Dynamics still turns LastHeadH in the state it is
    // given. The vector (0, −1) becomes (sin 0.5, −cos 0.5) ≈ (0.479, −0.878). The declination is
    // the first sample's 3° gap between its two headings, about 0.05236 rad.
    const State ns = Dynamics(3, req, st, false);
    EXPECT_EQ(ns.Config.DR.SPEED, 1.7);
    EXPECT_EQ(ns.External.North, 0.5);
    // The given state's vector turned by north: now bearing 0.5; the copy sees it.
    EXPECT_NEAR(st.Internal.LastHeadH.X, std::sin(0.5), 1e-15);
    EXPECT_NEAR(st.Internal.LastHeadH.Y, -std::cos(0.5), 1e-15);
    EXPECT_NEAR(ns.Internal.LastHeadH.X, std::sin(0.5), 1e-15);
    // Declination from the first compass sample, once.
    EXPECT_DOUBLE_EQ(ns.External.Declination, 3 / kDegPerRadian);
    // The state is copied first because Dynamics changes the state passed to it; this second call
    // shows that an unchanged north gives no further turn.
    State again = ns;
    const State later = Dynamics(4, req, again, false);
    EXPECT_DOUBLE_EQ(later.External.Declination, 3 / kDegPerRadian);
    EXPECT_NEAR(again.Internal.LastHeadH.X, std::sin(0.5), 1e-15);  // north unchanged: no turn
    // No filter ran: no history entry for the key.
    EXPECT_EQ(ns.Internal.Estimates.find(3), nullptr);
}

// A first request whose first compass sample gives no finite declination leaves it at 0, and the
// next request with a sound first sample sets it.
TEST(Dynamics, DeclinationComesFromTheFirstRequestWhoseFirstCompassSampleGivesOne) {
    // Each first sample makes magnetic minus true non-finite. NaN stays NaN, infinity stays
    // infinite, ∞ − ∞ gives NaN, and 1e308 − (−1e308) overflows to infinity.
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* name;
        double trueHeading, magnetic;
    } firsts[] = {
        {"magnetic NaN", 100, nan},
        {"true infinite", inf, 103},
        {"both infinite", inf, inf},
        {"difference beyond the doubles", -1e308, 1e308},
    };
    // The designated initializers have to follow the declared member order: True, then magnetic,
    // then Time.
    const auto compassRequest = [](double trueHeading, double magnetic) {
        json::EpRequestT r;
        r.Device.OS = "Windows";  // no filter
        r.Compass = std::vector<json::CompassT>{
            {.True = trueHeading, .magnetic = magnetic, .Time = 5},
            {.True = 90, .magnetic = 80, .Time = 6},  // only the first sample counts
        };
        return r;
    };
    for (const auto& f : firsts) {
        SCOPED_TRACE(f.name);
        State st = NewState(0, 0, {});
        const State first = Dynamics(1, compassRequest(f.trueHeading, f.magnetic), st, false);
        EXPECT_EQ(first.External.Declination, 0.0);
        // Works on a copy so that Dynamics, which changes its state argument, leaves first as it
        // was. The second request gives 103.5 − 100 = 3.5°, about 0.0611 rad.
        State copy = first;
        const State second = Dynamics(2, compassRequest(100, 103.5), copy, false);
        EXPECT_DOUBLE_EQ(second.External.Declination, 3.5 / kDegPerRadian);
    }
}

// The request has no sensors, so the only trace of a filter having run is the history entry for
// key 1. The lowercase "ios" and the empty name run no filter.
TEST(Dynamics, ChoosesTheFilterByTheExactSystemName) {
    State st = NewState(0, 0, {});
    st.External.MapId = "m";
    json::EpRequestT req;
    for (const char* os : {"iOS", "Android", "ios", ""}) {
        req.Device.OS = os;
        // Each name starts from an untouched copy, so one run's changes to the state cannot reach
        // the next.
        State copy = st;
        const State ns = Dynamics(1, req, copy, false);
        const bool filtered = ns.Internal.Estimates.find(1) != nullptr;
        EXPECT_EQ(filtered, std::string(os) == "iOS" || std::string(os) == "Android") << os;
    }
}

}  // namespace
}  // namespace vesk::loclib::dr
