// Path snapping and the track-to-map transform against an independent numpy evaluation, with the
// cases the evaluation does not make plain: segment ends, candidate headings, the weight cap, the
// fallback rotation, maps without a geo-reference and the history walk's bounds.
#include "location/loclib/dr/transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <numbers>
#include <string>

#include "location/loclib/dr/rot_trans.h"
#include "location/loclib/dr/snap.h"
#include "tests/location/test_support.h"

namespace vesk::loclib::dr {
namespace {

using Json = nlohmann::json;

const Json& transformOracle() {
    static const Json o = Json::parse(test::readFixture("transform_oracle.json"));
    return o;
}

void expectCloseTo(double actual, double expected, const std::string& what) {
    EXPECT_NEAR(actual, expected, 1e-9 * std::max(1.0, std::abs(expected))) << what;
}

// The fit's cross sums (H0, H1, A) subtract running means of image coordinates from coordinates
// thousands of units large, and its rotation and spreads divide those sums. That cancellation
// magnifies a last-bit difference in the coordinate conversion about 1e8 times: the BLAS kernel
// that the processor selects (with or without fused multiply-add) moves these values by up to
// 1e-7 relative, here and in numpy alike. 1e-6 relative (absolute below 1) takes that in, while
// any change of the fit's formulas moves them by 1e-3 or more.
void expectFitClose(double actual, double expected, const std::string& what) {
    EXPECT_NEAR(actual, expected, 1e-6 * std::max(1.0, std::abs(expected))) << what;
}

paths::Paths snapGraphOf(const Json& g, double north) {
    paths::Paths p;
    p.North = north;
    for (const auto& [name, xy] : g["nodes"].items())
        p.Nodes[name] = {xy[0].get<double>(), xy[1].get<double>()};
    for (const Json& e : g["edges"]) p.Edges.push_back({e[0], e[1], 0});
    p.PPM = 10;
    p.Active = true;
    return p;
}

paths::GeoRef geoRefOf(const Json& g) {
    paths::GeoRef r;
    auto& c = r.Params.ImageCorners;
    c.Active = true;
    const auto uv = [](const Json& a) {
        return json::GlobalUV{a[0].get<std::uint32_t>(), a[1].get<std::uint32_t>()};
    };
    c.TopLeft = uv(g["TopLeft"]);
    c.TopRight = uv(g["TopRight"]);
    c.BottomLeft = uv(g["BottomLeft"]);
    c.BottomRight = {c.TopRight.U + c.BottomLeft.U - c.TopLeft.U,
                     c.TopRight.V + c.BottomLeft.V - c.TopLeft.V};
    r.Params.North.Active = true;
    r.Internal = {g["Height"].get<std::int64_t>(), g["Width"].get<std::int64_t>(), 1};
    return r;
}

config::DrConfigT snapConfigOf(double maxSnap, std::int64_t angles) {
    config::DrConfigT c = config::NewConfig("");
    c.DR.MAX_SNAP_DISTANCE = maxSnap;
    c.DR.NsnapAngles = angles;
    return c;
}

json::PoseT poseAt(const std::string& map, double x, double y, double heading = 0) {
    json::PoseT p;
    p.MapId = map;
    p.X = x;
    p.Y = y;
    p.Heading = heading;
    return p;
}

TEST(Snapping, MatchesNumpyOnTheMapGraphAndTheWayfindingPath) {
    const Json& o = transformOracle()["snap"];
    const double north = o["graph"]["north"];
    paths::PathMap pm;
    pm.Site[{"o", "s", "m1"}] = snapGraphOf(o["graph"], north);
    const paths::Paths way = snapGraphOf(o["way"], 0);
    for (const Json& c : o["cases"]) {
        const json::PoseT in = poseAt("m1", c["pose"]["X"], c["pose"]["Y"], c["pose"]["Heading"]);
        const config::DrConfigT cfg = snapConfigOf(c["MAX_SNAP_DISTANCE"], c["NsnapAngles"]);
        const bool useHeading = c["useHeading"];
        const std::string label = c.dump();
        const Snapped d = SnapDomain(north, pm.Site.begin()->second.Nodes,
                                     pm.Site.begin()->second.Edges, in, cfg, useHeading);
        expectCloseTo(d.cost, c["domain"]["cost"], label);
        expectCloseTo(d.pose.X, c["domain"]["X"], label);
        expectCloseTo(d.pose.Y, c["domain"]["Y"], label);
        expectCloseTo(d.pose.Heading, c["domain"]["Heading"], label);

        pm.Way = way;
        pm.Way.Active = c["wayActive"];
        const json::PoseT s = Snap2Paths(in, pm, cfg, useHeading);
        expectCloseTo(s.X, c["snapped"]["X"], label);
        expectCloseTo(s.Y, c["snapped"]["Y"], label);
        expectCloseTo(s.Heading, c["snapped"]["Heading"], label);
        EXPECT_EQ(s.MapId, "m1");
    }
}

TEST(Snapping, SegmentEndsCandidateHeadingsAndFarPoses) {
    // Beyond either end the projection is that end.
    const Projection before = P2Lproj(-3, 1, 0, 0, 10, 0);
    EXPECT_EQ(before.t, 0);
    EXPECT_EQ(before.qx, 0);
    EXPECT_DOUBLE_EQ(before.distance, std::hypot(3, 1));
    const Projection after = P2Lproj(14, -2, 0, 0, 10, 0);
    EXPECT_EQ(after.t, 1);
    EXPECT_EQ(after.qx, 10);
    EXPECT_DOUBLE_EQ(after.angle, std::numbers::pi / 2);  // toward +x

    // An edge running toward +x (bearing 90°): with two angles a pose heading 180° is offered 90°
    // and 180°, and takes 180° at no heading cost; with one angle it can only take 90°.
    const std::map<std::string, paths::CoordT> nodes = {{"a", {0, 0}}, {"b", {10, 0}}};
    const std::vector<paths::EdgePairT> edges = {{"a", "b", 0}};
    const json::PoseT south = poseAt("m", 4, 1, 180);
    const Snapped two = SnapDomain(0, nodes, edges, south, snapConfigOf(3, 2), true);
    EXPECT_DOUBLE_EQ(two.pose.Heading, 180);
    EXPECT_DOUBLE_EQ(two.cost, 1);
    const Snapped one = SnapDomain(0, nodes, edges, south, snapConfigOf(3, 1), true);
    EXPECT_DOUBLE_EQ(one.pose.Heading, 90);
    EXPECT_DOUBLE_EQ(one.cost, 1 + 0.75 * 9);

    // Farther than MAX_SNAP_DISTANCE from every edge: position and heading stay, other fields go.
    json::PoseT far = poseAt("m", 4, 5, 33);
    far.Speed = 1.5;
    far.Z = 1;
    const Snapped none = SnapDomain(0, nodes, edges, far, snapConfigOf(3, 1), false);
    EXPECT_EQ(none.pose.X, 4);
    EXPECT_EQ(none.pose.Y, 5);
    EXPECT_EQ(none.pose.Heading, 33);
    EXPECT_EQ(none.pose.Speed, 0);
    EXPECT_EQ(none.pose.Z, 0);
    EXPECT_EQ(none.pose.MapId, "m");

    // A negative count of angles (a map record may carry anything) offers nothing and ends.
    EXPECT_EQ(SnapDomain(0, nodes, edges, south, snapConfigOf(3, -4), true).pose.Heading, 180);
}

TEST(TrackTransform, SumsStepByStepUpToTheWeightCap) {
    const Json& o = transformOracle()["sums"];
    SVDstate s;
    s.Geo = geoRefOf(transformOracle()["history"]["geo"][o["geo"].get<std::string>()]);
    const double heading = o["heading"];
    int accepted = 0;
    for (const Json& st : o["steps"]) {
        const bool ok = AddToSVD(s, poseAt("m1", st["from"][0], st["from"][1]),
                                 poseAt("m1", st["to"][0], st["to"][1]), heading, st["w"]);
        const std::string label = st.dump();
        ASSERT_EQ(ok, st["accepted"].get<bool>()) << label;
        accepted += ok;
        expectCloseTo(s.N, st["N"], label);
        expectCloseTo(s.MeanFromX, st["MeanFrom"][0], label);
        expectCloseTo(s.MeanFromY, st["MeanFrom"][1], label);
        expectCloseTo(s.MeanToU, st["MeanTo"][0], label);
        expectCloseTo(s.MeanToV, st["MeanTo"][1], label);
        expectFitClose(s.H0, st["H0"], label);
        expectFitClose(s.H1, st["H1"], label);
        expectCloseTo(s.h, st["h"], label);
        expectFitClose(s.A, st["A"], label);
        expectFitClose(s.Rc, st["Rc"], label);
        expectFitClose(s.Rs, st["Rs"], label);
    }
    EXPECT_LT(accepted, static_cast<int>(o["steps"].size()));  // the cap was reached
    EXPECT_GE(s.N, kMaxSvdWeight);
    const Transform t = SVDtoTransform(s);
    const Json& e = o["transform"];
    EXPECT_TRUE(t.Present);
    EXPECT_NEAR(t.Tx, e["Tx"], 1e-6);
    EXPECT_NEAR(t.Ty, e["Ty"], 1e-6);
    EXPECT_NEAR(t.Rc, e["Rc"], 1e-9);
    EXPECT_NEAR(t.Rs, e["Rs"], 1e-9);
    EXPECT_NEAR(t.SigHead, e["SigHead"], 1e-9);
    EXPECT_NEAR(t.SigSpeed, e["SigSpeed"], 1e-9);
}

TEST(TrackTransform, FallbackRotationTurnsTheTrackByTheHeadingAtOneMetrePerMetre) {
    // Below three units of weight the rotation is the heading's; carried back through the image
    // matrix it keeps the track's scale: a metre of track is a metre on the map.
    SVDstate s;
    s.Geo = geoRefOf(transformOracle()["history"]["geo"]["m1"]);
    ASSERT_TRUE(AddToSVD(s, poseAt("m1", 1, 2), poseAt("m1", 3, 4), 0.5, 1.0));
    EXPECT_EQ(s.Rh, 1);
    EXPECT_NEAR(std::atan2(s.Rs, s.Rc), 0.5, 1e-12);
    const Transform t = SVDtoTransform(s);
    ASSERT_TRUE(t.Present);
    const double scale = std::hypot(t.Rc, t.Rs);
    // The image is rotated and squeezed a little against the globe (its corners), so the carried
    // back scale is one within that distortion.
    EXPECT_NEAR(scale, 1.0, 0.03);
    // The track point maps onto the fix, within the same distortion (millimetres here).
    EXPECT_NEAR(t.Tx + t.Rc * 1 - t.Rs * 2, 3, 0.02);
    EXPECT_NEAR(t.Ty + t.Rs * 1 + t.Rc * 2, 4, 0.02);
}

TEST(TrackTransform, MapWithoutGeoReferenceTakesNoPairsAndGivesNoTransform) {
    SVDstate s;  // all-zero geo-reference: no corners, no image size
    EXPECT_FALSE(HasGeoReference(s.Geo));
    EXPECT_FALSE(AddToSVD(s, poseAt("m", 1, 2), poseAt("m", 3, 4), 0.5, 1.0));
    EXPECT_EQ(s.N, 0);
    const Transform t = SVDtoTransform(s);
    EXPECT_FALSE(t.Present);
    EXPECT_EQ(t.Rc, 0);
    EXPECT_EQ(t.Tx, 0);
    EXPECT_EQ(t.SigSpeed, 1);
    EXPECT_DOUBLE_EQ(t.SigHead, 2 * std::numbers::pi);
    // A geo-reference but no pair yet: no means to carry the track to, no transform.
    SVDstate empty;
    empty.Geo = geoRefOf(transformOracle()["history"]["geo"]["m1"]);
    EXPECT_FALSE(SVDtoTransform(empty).Present);
    // Corners that make the image matrix singular: no transform either.
    SVDstate flat;
    flat.Geo = geoRefOf(transformOracle()["history"]["geo"]["m1"]);
    flat.Geo.Params.ImageCorners.BottomLeft = flat.Geo.Params.ImageCorners.TopLeft;
    flat.Geo.Params.ImageCorners.TopRight = flat.Geo.Params.ImageCorners.TopLeft;
    EXPECT_FALSE(SVDtoTransform(flat).Present);
}

State historyStateOf(const Json& c, const Json& geos) {
    auto pm = std::make_shared<paths::PathMap>();
    for (const auto& [id, g] : geos.items()) pm->GeoRefs[{"o", "s", id}] = geoRefOf(g);
    State s = NewState(0, 0, {nullptr, pm});
    s.External.MapId = c["current"];
    const auto est = [](const Json& e, const char* name, Estimate& out) {
        if (!e.contains(name)) return;
        out.Pose = poseAt(e[name][2], e[name][0], e[name][1]);
        out.Present = true;
    };
    for (const Json& ke : c["entries"]) {
        AllEstimates a;
        a.Key = ke[0];
        est(ke[1], "Sensors", a.Sensors);
        est(ke[1], "MidSensors", a.MidSensors);
        est(ke[1], "PF", a.PF);
        est(ke[1], "MLE", a.MLE);
        s.Internal.Estimates.store(a.Key, a);
    }
    if (!c["newest"].is_null()) {
        Response r;
        r.Key = c["newest"];
        s.EpResponses.items = std::make_shared<const std::vector<Response>>(1, r);
    }
    return s;
}

TEST(TrackTransform, HistoryFitMatchesNumpy) {
    const Json& o = transformOracle()["history"];
    for (const Json& c : o["cases"]) {
        State s = historyStateOf(c, o["geo"]);
        const std::uint64_t key = c["key"];
        const Transform t = GetRotTrans(key, s, 0.95, c["heading"]);
        const Json& e = c["expected"];
        const std::string label = "key " + std::to_string(key) + " on " + c["current"].dump();
        EXPECT_EQ(t.Present, e["Present"].get<bool>()) << label;
        expectFitClose(t.Tx, e["Tx"], label);
        expectFitClose(t.Ty, e["Ty"], label);
        expectFitClose(t.Rc, e["Rc"], label);
        expectFitClose(t.Rs, e["Rs"], label);
        expectFitClose(t.SigHead, e["SigHead"], label);
        expectFitClose(t.SigSpeed, e["SigSpeed"], label);
        // The walk leaves only the last 120 keys.
        const auto& h = s.Internal.Estimates.History();
        if (!h.empty() && key >= kHistoryDepth) {
            EXPECT_GT(h.begin()->first, key - kHistoryDepth);
        }
    }
}

TEST(TrackTransform, HistoryPrunedToTheLastKeysWhateverTheirNumbers) {
    MEmap h;
    for (std::uint64_t k : {0ull, 1ull, 80ull, 81ull, 199ull, 200ull, 201ull, 5'000'000ull}) {
        AllEstimates e;
        e.Key = k;
        h.store(k, e);
    }
    PruneHistory(h, 200);
    std::vector<std::uint64_t> kept;
    for (const auto& [k, e] : h.History()) kept.push_back(k);
    EXPECT_EQ(kept, (std::vector<std::uint64_t>{81, 199, 200}));
    PruneHistory(h, 5);  // a counter set back: everything above it goes
    EXPECT_TRUE(h.History().empty());
}

}  // namespace
}  // namespace vesk::loclib::dr
