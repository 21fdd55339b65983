// The dead-reckoning step over a scripted sequence of requests and cloud answers against an
// independent numpy evaluation (grid fix, cloud-fix test, RSSI pose, pull, jump flags, snapping,
// named estimates and figures), and the rules the sequence does not reach.
#include "location/loclib/dr/dead_reckon.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/location/test_support.h"

namespace vesk::loclib::dr {
namespace {

using Json = nlohmann::json;

// Parses the oracle fixture once, on first use. The static returns the same object to every test
// in this file.
const Json& deadReckonOracle() {
    static const Json o = Json::parse(test::readFixture("dead_reckon_oracle.json"));
    return o;
}

// Formats nanoseconds since the epoch in the date form that TimestampFromDate accepts, truncated
// to whole milliseconds. For example, 1520139967890000000 gives 2018-03-04T05:06:07.890Z.
std::string requestDate(std::int64_t ns) {
    const std::time_t s = ns / 1'000'000'000;
    std::tm tm{};
    ::gmtime_r(&s, &tm);
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    char out[48];
    // The milliseconds are taken from the nanoseconds directly because strftime has no sub-second
    // field.
    std::snprintf(out, sizeof out, "%s.%03dZ", buf, static_cast<int>((ns / 1'000'000) % 1000));
    return out;
}

// The site of the script: map "m1" with its path graph, scale and configuration, and its devices.
State scriptState(const Json& o) {
    auto pm = std::make_shared<paths::PathMap>();
    paths::Paths g;
    g.North = o["graph"]["north"];
    for (const auto& [name, xy] : o["graph"]["nodes"].items())
        g.Nodes[name] = {xy[0].get<double>(), xy[1].get<double>()};
    for (const Json& e : o["graph"]["edges"]) g.Edges.push_back({e[0], e[1], 0});
    // PPM is set on the graph here, and the device loop below multiplies each fixture position by
    // it.
    g.PPM = o["ppm"];
    g.Active = true;
    pm->Site[{"o", "s", "m1"}] = g;
    // The configuration starts from the defaults table and takes the oracle's values only for the
    // fields the script depends on. The same key {"o","s","m1"} ties it to the graph.
    config::DrConfigT c = config::NewConfig("");
    const Json& k = o["config"];
    c.DR.PF_JUMP_DIST = k["PF_JUMP_DIST"];
    c.DR.JUMP_HYST = k["JUMP_HYST"];
    c.DR.SECONDS_EXPIRE_EPRESPONSE = k["SECONDS_EXPIRE_EPRESPONSE"];
    c.DR.FLAG_RAW_TO_SNAP = k["FLAG_RAW_TO_SNAP"];
    c.DR.TIMESCALE_TOWARD_SNAP = k["TIMESCALE_TOWARD_SNAP"];
    c.DR.SPEED = k["SPEED"];
    c.DR.MAX_SNAP_DISTANCE = k["MAX_SNAP_DISTANCE"];
    c.DR.NsnapAngles = k["NsnapAngles"];
    c.DR.TIMESCALE_TOWARD_PF = k["TIMESCALE_TOWARD_PF"];
    c.DR.MapTransitionHold = k["MapTransitionHold"];
    pm->Config[{"o", "s", "m1"}] = c;

    auto bm = std::make_shared<beacons::BeaconMap>();
    std::vector<json::DevicesT> devices;
    // Each fixture device row is [minor, x, y, height, power]. All devices share UUID "U" and
    // major 1, as the scripted beacons do, so sightings differ only in their minor.
    for (const Json& d : o["devices"]) {
        json::DevicesT dev;
        dev.uuid = "U";
        dev.major = 1;
        dev.minors = std::vector<std::int64_t>{d[0].get<std::int64_t>()};
        dev.x = d[1].get<double>() * g.PPM;
        dev.y = d[2].get<double>() * g.PPM;
        dev.height = d[3];
        dev.power = static_cast<std::int64_t>(d[4].get<double>());
        dev.map_id = "m1";
        devices.push_back(dev);
    }
    bm->Store(devices);

    // The configuration is copied onto the state itself as well as into the path map.
    State s = NewState(0, 0, {bm, pm});
    s.Config = c;
    s.External.MapId = "m1";
    s.External.North = g.North;
    // The SENSORS estimate reports this inertial position, which the script checks as X 3.
    s.External.Inertial.X = 3;
    s.External.Inertial.Y = 4;
    const Json& t = o["transform"];
    s.Internal.SensorTransform = {t["Present"], t["Tx"],       t["Ty"],     t["Rc"],
                                  t["Rs"],      t["SigSpeed"], t["SigHead"]};
    return s;
}

// Files a cloud answer as the store does: in front of the list, its poses under its key.
void fileAnswer(State& s, const Json& r) {
    Response resp;
    resp.Timestamp = r["Timestamp"];
    resp.Latency = r["Latency"];
    resp.Key = r["Key"];
    resp.Data.MapName = r["MapName"];
    resp.Data.XFloat = r["X"].get<float>();
    resp.Data.YFloat = r["Y"].get<float>();
    resp.Data.Ple = r["Ple"];
    resp.Data.Intercept = r["Intercept"];
    // The new answer goes first and the older ones follow it. A fresh vector replaces the shared
    // list, so any holder of the previous list keeps seeing it unchanged.
    std::vector<Response> list{resp};
    const auto& old = s.EpResponses.all();
    list.insert(list.end(), old.begin(), old.end());
    s.EpResponses.items = std::make_shared<const std::vector<Response>>(std::move(list));
    AllEstimates e;
    // An existing history entry for the key is kept, and only its PF and LE poses are overwritten.
    // Any sensor or grid data stored earlier for that request survives.
    if (const AllEstimates* found = s.Internal.Estimates.find(resp.Key)) e = *found;
    e.Key = resp.Key;
    e.PF.Pose.MapId = resp.Data.MapName;
    e.PF.Pose.X = resp.Data.XFloat;
    e.PF.Pose.Y = resp.Data.YFloat;
    // The PF height is fixed at 1, while LE takes all three coordinates from Raw.
    e.PF.Pose.Z = 1;
    e.PF.Pose.Heading = r["Angle"];
    e.PF.Present = true;
    e.LE.Pose.MapId = resp.Data.MapName;
    e.LE.Pose.X = r["Raw"][0];
    e.LE.Pose.Y = r["Raw"][1];
    e.LE.Pose.Z = r["Raw"][2];
    e.LE.Present = true;
    s.Internal.Estimates.store(resp.Key, e);
}

// The tolerance is 1e-9 absolute for expected values up to 1 in size and 1e-9 relative above that.
void closeTo(double actual, const Json& expected, const std::string& what) {
    const double e = expected.get<double>();
    EXPECT_NEAR(actual, e, 1e-9 * std::max(1.0, std::abs(e))) << what;
}

TEST(DeadReckon, ScriptedRequestsAndAnswersMatchNumpy) {
    const Json& o = deadReckonOracle();
    State state = scriptState(o);
    // Each step files its own cloud answers before building the request, then runs DeadReckon and
    // checks the output against the oracle row with the same index. It carries the returned state
    // into the next step, so an early error also shows in later rows.
    for (std::size_t i = 0; i < o["requests"].size(); ++i) {
        const Json& q = o["requests"][i];
        const Json& e = o["expected"][i];
        for (const Json& r : q["responses"]) fileAnswer(state, r);
        json::EpRequestT req;
        req.Date = requestDate(q["date"]);
        req.Device.OS = "iOS";
        req.Beacon.emplace();
        for (const Json& b : q["beacons"]) {
            json::BeaconT beacon;
            beacon.UUID = "U";
            beacon.Major = 1;
            beacon.Minor = b["minor"];
            beacon.RSSI = b["rssi"];
            req.Beacon->push_back(beacon);
        }
        // Now is set from the script, apart from the request date.
        state.Internal.Now = q["now"];
        const std::uint64_t key = q["key"];
        const std::string at = "request " + std::to_string(key);

        DeadReckoned out = DeadReckon(key, req, state);
        const json::EpRequestT& a = out.request;
        const ExternalState& x = out.state.External;

        // The request's history entry and the poses written into the request.
        const AllEstimates* h = out.state.Internal.Estimates.find(key);
        ASSERT_NE(h, nullptr) << at;
        EXPECT_TRUE(h->MLE.Present);
        closeTo(h->MLE.Pose.X, e["LE"][0], at + " grid fix x");
        closeTo(h->MLE.Pose.Y, e["LE"][1], at + " grid fix y");
        EXPECT_TRUE(h->Sensors.Present);
        closeTo(a.LocationEstimates.Backend.Snapped.X, e["BackendSnapped"][0], at + " backend");
        // The RSSI pose appears both as the backend raw estimate in the request and in the
        // external state.
        closeTo(a.LocationEstimates.Backend.Raw.X, e["RSSI"][0], at + " RSSI x");
        closeTo(x.RSSI.Y, e["RSSI"][1], at + " RSSI y");
        // Jump flags and the engine position after the pull and the snap.
        EXPECT_EQ(out.state.RangeT.flags, e["jumps"].get<std::vector<bool>>()) << at;
        closeTo(x.X, e["Engine"][0], at + " engine x");
        closeTo(x.Y, e["Engine"][1], at + " engine y");
        closeTo(x.Angle, e["Engine"][2], at + " engine angle");
        // The named estimates, in order.
        ASSERT_TRUE(a.LocEst.has_value());
        ASSERT_EQ(a.LocEst->size(), 6u);
        const auto& n = *a.LocEst;
        EXPECT_EQ(n[0].Name, "PF");
        closeTo(n[0].Point.X, e["PF"][0], at + " PF");
        closeTo(n[0].Point.Heading, e["PF"][2], at + " PF heading");
        EXPECT_EQ(n[1].Name, "LE");
        closeTo(n[1].Point.Y, e["LEPose"][1], at + " LE");
        EXPECT_EQ(n[2].Name, "DEVICE_1SEC");
        // DEVICE_1SEC carries the grid fix, the same value as the MLE pose in the history entry.
        closeTo(n[2].Point.X, e["LE"][0], at + " device");
        EXPECT_EQ(n[3].Name, "SENSORS");
        // Exact because it is the inertial X set in scriptState.
        EXPECT_EQ(n[3].Point.X, 3);
        EXPECT_EQ(n[4].Name, "SVD2");
        for (int j = 0; j < 4; ++j) {
            const double v[] = {n[4].Point.X, n[4].Point.Y, n[4].Point.Heading, n[4].Point.Speed};
            closeTo(v[j], e["SVD2"][j], at + " SVD2");
        }
        EXPECT_EQ(n[5].Name, "SVD2_SNAPPED");
        closeTo(n[5].Point.X, e["SVD2Snapped"][0], at + " SVD2 snapped x");
        closeTo(n[5].Point.Y, e["SVD2Snapped"][1], at + " SVD2 snapped y");
        closeTo(n[5].Point.Heading, e["SVD2Snapped"][2], at + " SVD2 snapped heading");
        closeTo(x.SVD.X, e["SVD"][0], at + " SVD");
        // The client estimate and the figures.
        EXPECT_EQ(a.LocationEstimates.Client.Raw.X, n[4].Point.X);
        EXPECT_EQ(a.LocationEstimates.Client.Snapped.Y, n[5].Point.Y);
        closeTo(a.DrParams.Speed, e["DrParams"]["Speed"], at + " speed");
        closeTo(a.DrParams.SpeedSd, e["DrParams"]["SpeedSd"], at + " speed spread");
        closeTo(a.DrParams.Angle, e["DrParams"]["Angle"], at + " angle");
        closeTo(a.DrParams.AngleSd, e["DrParams"]["AngleSd"], at + " angle spread");
        EXPECT_TRUE(a.DrParams.Present);
        closeTo(a.LocationEstimates.Offset.Raw.Heading, e["OffsetHeading"], at + " offset");
        EXPECT_EQ(a.ModifiedEstimate_Dr.X, x.SVD2.X);
        // Moving the state forward lets the next request see this one's history entry, jump flags
        // and engine position.
        state = std::move(out.state);
    }
}

TEST(DeadReckon, WeightedCombinationMovesGlobalCoordinatesByWholeUnits) {
    json::PoseT a, b;
    a.MapId = "m";
    a.Heading = 45;
    a.Speed = 1.5;
    a.X = 2;
    a.U = 10;
    a.V = 6;
    a.Time = 99;
    b.X = 4;
    b.U = 6;
    b.V = 10;
    b.Heading = 300;
    // At w 0.5 each floating field is the mean, so X is 3. U and V move from the first pose by the
    // truncated weighted difference: 10 + trunc(0.5·(6−10)) = 8 and 6 + trunc(2) = 8.
    const json::PoseT c = WeightedCombination(a, b, 0.5);
    EXPECT_EQ(c.U, 8u);
    EXPECT_EQ(c.V, 8u);
    EXPECT_EQ(c.X, 3);
    // MapId, Heading and Speed come from the first pose, so the heading 300 of b is ignored, and
    // Time is cleared to 0.
    EXPECT_EQ(c.MapId, "m");
    EXPECT_EQ(c.Heading, 45);
    EXPECT_EQ(c.Speed, 1.5);
    EXPECT_EQ(c.Time, 0u);
    // w is the share of the second pose: swapped weights would give 3.4, 7 and 9.
    a.Y = 1;
    b.Y = 11;
    a.Lat = 10;
    b.Lat = 20;
    a.Z = -2;
    b.Z = 8;
    // With w 0.3: X = 2 + 0.3·2 = 2.6, Y = 1 + 0.3·10 = 4, Lat = 10 + 0.3·10 = 13 and Z = −2 +
    // 0.3·10 = 1.
    const json::PoseT w = WeightedCombination(a, b, 0.3);
    EXPECT_DOUBLE_EQ(w.X, 2.6);
    EXPECT_DOUBLE_EQ(w.Y, 4);
    EXPECT_DOUBLE_EQ(w.Lat, 13);
    EXPECT_DOUBLE_EQ(w.Z, 1);
    EXPECT_EQ(w.U, 9u);  // 10 + trunc(−1.2)
    EXPECT_EQ(w.V, 7u);  // 6 + trunc(1.2)
    // All of an empty list is true, and a single false makes it false.
    EXPECT_TRUE(All({}));
    EXPECT_FALSE(All({true, false}));
}

TEST(DeadReckon, TargetNearAnAxisLeavesThePositionAndTheGapSetsTheSpeedScale) {
    // No beacons: the grid fix is the grid centre (0, 0), within 1 m of both axes.
    State s = NewState(0, 0, {nullptr, std::make_shared<paths::PathMap>()});
    // No beacon map is given and snapping to raw is off. The engine position must stay at (5, 6),
    // and a single false jump flag must be recorded.
    s.External.MapId = "m";
    s.External.X = 5;
    s.External.Y = 6;
    s.Config = config::NewConfig("");
    s.Config.DR.FLAG_RAW_TO_SNAP = false;
    AllEstimates previous;
    previous.Key = 4;
    // History entry 4 stands for the previous request. The gap is measured from its date in
    // nanoseconds.
    previous.Date = 1'520'139'966'000'000'000;
    s.Internal.Estimates.store(4, previous);
    json::EpRequestT req;
    req.Date = "2018-03-04T05:06:08.000Z";  // 2 s after the previous request
    req.Device.OS = "iOS";
    const DeadReckoned out = DeadReckon(5, req, s);
    EXPECT_EQ(out.state.External.X, 5);
    EXPECT_EQ(out.state.External.Y, 6);
    EXPECT_EQ(out.state.RangeT.flags, std::vector<bool>{false});

    // However long a hysteresis the configuration asks for, the flags stay bounded.
    State longer = s;
    longer.Config.DR.JUMP_HYST = INT64_MAX;
    // The flags are pre-filled past kMaxJumpFlags and the hysteresis is set to the largest int64.
    // Even so, the result must be trimmed to exactly kMaxJumpFlags.
    longer.RangeT.flags.assign(kMaxJumpFlags + 5, true);
    json::EpRequestT again = req;
    EXPECT_EQ(DeadReckon(5, again, longer).state.RangeT.flags.size(), kMaxJumpFlags);

    const auto& n = *out.request.LocEst;
    // The SVD2 speed in the named estimate and the speed spread in DrParams are the state values
    // divided by the 2 s gap.
    EXPECT_DOUBLE_EQ(n[4].Point.Speed, out.state.External.SVD2.Speed / 2);
    EXPECT_DOUBLE_EQ(out.request.DrParams.SpeedSd, out.state.External.SpeedSd / 2);
    // No stored response: the cloud poses are zero.
    EXPECT_EQ(n[0].Point.X, 0);
    EXPECT_EQ(n[1].Point.Y, 0);
    // The active speed was raised to SPEED.
    EXPECT_EQ(out.state.Internal.ActiveSpeed, s.Config.DR.SPEED);

    // A previous request dated so far back that the gap does not fit 64 bits of nanoseconds.
    previous.Date = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::min());
    s.Internal.Estimates.store(4, previous);
    const DeadReckoned far = DeadReckon(5, req, s);
    const double gap = 1'520'139'968.0 + 9'223'372'036.854775808;  // seconds
    EXPECT_NEAR((*far.request.LocEst)[4].Point.Speed, far.state.External.SVD2.Speed / gap, 1e-15);
}

}  // namespace
}  // namespace vesk::loclib::dr
