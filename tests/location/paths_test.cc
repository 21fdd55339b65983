// Path map: map records, default geo-reference, graphs, wayfinding and lookups.
#include "location/loclib/paths/paths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "location/loclib/paths/map_record.h"

namespace vesk::loclib::paths {
namespace {

// k30 is 2^30, the offset of the default image corners.
constexpr double kPi = std::numbers::pi;
constexpr std::uint32_t k30 = 1u << 30;

// Positions are in pixels at 10 per metre. An edge's value, {} or true, makes no difference, and
// the edge to Nowhere names no node.
const char* kGraphRecord =
    R"({"id":"m1","org_id":"o","site_id":"s","ppm":10,"width":1000,"height":500,
  "wayfinding_path":{"nodes":[
    {"name":"B","position":{"x":100,"y":100},"edges":{"A":{}}},
    {"name":"A","position":{"x":100,"y":200},"edges":{"B":true,"Nowhere":1}}]}})";

// Returns the first edge from → to, or null if there is none.
const EdgePairT* findEdge(const Paths& p, const std::string& from, const std::string& to) {
    for (const EdgePairT& e : p.Edges) {
        if (e.From == from && e.To == to) return &e;
    }
    return nullptr;
}

TEST(PathMapStore, BareRecordGetsDefaultGeoReferenceAndConfig) {
    PathMap pm;
    ASSERT_TRUE(pm.Store(R"([{"id":"m0","org_id":"o","site_id":"s"}])"));
    // Store fills GeoRefs and Config but leaves Site empty for a record without a graph.
    EXPECT_TRUE(pm.Site.empty());
    const GeoRef g = pm.GetGeoRefsMapID("m0");
    const json::GlobalCorners& c = g.Params.ImageCorners;
    // The default corners are a 1×1 pixel square at (2^30, 2^30), with north along (0, 1), 1 pixel
    // per metre and a 1×1 image.
    EXPECT_TRUE(c.Active);
    EXPECT_EQ(c.TopLeft.U, k30);
    EXPECT_EQ(c.TopLeft.V, k30);
    EXPECT_EQ(c.TopRight.U, k30 + 1);
    EXPECT_EQ(c.TopRight.V, k30);
    EXPECT_EQ(c.BottomLeft.V, k30 + 1);
    EXPECT_EQ(c.BottomRight.U, k30 + 1);
    EXPECT_EQ(c.BottomRight.V, k30 + 1);
    EXPECT_TRUE(g.Params.North.Active);
    EXPECT_EQ(g.Params.North.DX, 0.0);
    EXPECT_EQ(g.Params.North.DY, 1.0);
    EXPECT_EQ(g.Internal.Ppm, 1.0);
    EXPECT_EQ(g.Internal.WidthPx, 1);
    EXPECT_EQ(g.Internal.HeightPx, 1);
    EXPECT_EQ(pm.GetConfigMapID("m0"), config::NewConfig(""));
    EXPECT_FALSE(pm.GetMapID("m0").Active);

    // Read through StoreOne, the inactive graph is entered with North pi.
    PathMap one;
    ASSERT_TRUE(one.StoreOne(R"({"id":"m0","org_id":"o","site_id":"s"})"));
    ASSERT_EQ(one.Site.size(), 1u);
    EXPECT_FALSE(one.Site.begin()->second.Active);
    EXPECT_DOUBLE_EQ(one.Site.begin()->second.North, kPi);
}

// Node positions are pixels divided by ppm: A (100, 200) / 10 = (10, 20).
TEST(PathMapStore, GraphNodesAndEdgesInMetres) {
    PathMap pm;
    ASSERT_TRUE(pm.Store(std::string("[") + kGraphRecord + "]"));
    const Paths p = pm.GetMapID("m1");
    ASSERT_TRUE(p.Active);
    EXPECT_EQ(p.PPM, 10.0);
    EXPECT_EQ(p.Nodes.at("A"), (CoordT{10, 20}));
    EXPECT_EQ(p.Nodes.at("B"), (CoordT{10, 10}));
    ASSERT_EQ(p.Edges.size(), 2u);  // the edge to an unknown node is dropped
    ASSERT_NE(findEdge(p, "A", "B"), nullptr);
    // A→B points from y 20 to y 10 and gets 0; the opposite edge gets π.
    EXPECT_DOUBLE_EQ(findEdge(p, "A", "B")->SnapAngle, 0.0);
    ASSERT_NE(findEdge(p, "B", "A"), nullptr);
    EXPECT_DOUBLE_EQ(findEdge(p, "B", "A")->SnapAngle, kPi);
    const GeoRef g = pm.GetGeoRefsMapID("m1");
    EXPECT_EQ(g.Internal.WidthPx, 1000);
    EXPECT_EQ(g.Internal.HeightPx, 500);
    // The default corners span the record's width: 2^30 + 1000.
    EXPECT_EQ(g.Params.ImageCorners.BottomRight.U, k30 + 1000);
}

TEST(PathMapStore, GeoReferenceFromRecordAndConfig) {
    PathMap pm;
    // The trailing 7, "x" and null are not records: they are skipped, and Store still succeeds.
    ASSERT_TRUE(pm.Store(R"([{"id":"m2","org_id":"o","site_id":"s","ppm":20,"width":99.9,
    "GeoRefParams":{"ImageCorners":{"Active":true,"TopLeft":{"U":5000,"V":9000},
      "TopRight":{"U":6000,"V":8000},"BottomLeft":{"U":4000,"V":9500},"BottomRight":{"U":5000,"V":8500}}},
    "DRInternals":{"Config":{"DR":{"Active":true,"MAX_SNAP_DISTANCE":4}}}}, 7, "x", null])"));
    const GeoRef g = pm.GetGeoRefsMapID("m2");
    // The expected DX matches TopRight.V − TopLeft.V = 8000 − 9000, and DY matches TopRight.U −
    // TopLeft.U = 6000 − 5000.
    EXPECT_EQ(g.Params.North.DX, -1000.0);  // TopRight.V below TopLeft.V
    EXPECT_EQ(g.Params.North.DY, 1000.0);
    // Width 99.9 becomes 99 pixels.
    EXPECT_EQ(g.Internal.WidthPx, 99);
    EXPECT_EQ(g.Internal.Ppm, 20.0);
    EXPECT_EQ(pm.GetConfigMapID("m2").DR.MAX_SNAP_DISTANCE, 4.0);
    // Config fields the record does not give stay 0; an unknown map gets NewConfig("").
    EXPECT_EQ(pm.GetConfigMapID("m2").DR.SPEED, 0.0);
    EXPECT_EQ(pm.GetConfigMapID("other"), config::NewConfig(""));
}

TEST(PathMapStore, UnreadableInputIsReported) {
    PathMap pm;
    // Store needs a complete JSON array and StoreOne needs an object.
    EXPECT_FALSE(pm.Store(""));
    EXPECT_FALSE(pm.Store("[{"));
    EXPECT_FALSE(pm.Store(R"({"id":"m","org_id":"o","site_id":"s"})"));
    EXPECT_FALSE(pm.StoreOne("[]"));
    // A record without its key strings, or a node without a position, is skipped.
    EXPECT_TRUE(pm.Store(R"([{"id":5,"org_id":"o","site_id":"s"},
    {"id":"m3","org_id":"o","site_id":"s","ppm":"ten"},
    {"id":"m4","org_id":"o","site_id":"s","ppm":0,"wayfinding_path":{"nodes":[]}},
    {"id":"m5","org_id":"o","site_id":"s","ppm":1,"wayfinding_path":{"nodes":[
      {"name":"N"},{"name":"P","position":{"x":"1","y":2}},{"name":"Q","position":{"x":1,"y":2},"edges":[]}]}}])"));
    // The record with a numeric id is skipped, which leaves m3, m4 and m5.
    EXPECT_EQ(pm.GeoRefs.size(), 3u);
    EXPECT_FALSE(pm.GetMapID("m3").Active);
    EXPECT_FALSE(pm.GetMapID("m4").Active);                 // a zero scale gives no graph
    EXPECT_EQ(pm.GetGeoRefsMapID("m4").Internal.Ppm, 0.0);  // but is the geo-reference's
    EXPECT_EQ(pm.GetGeoRefsMapID("m3").Internal.Ppm, 1.0);  // a scale that is no number is none
    const Paths p5 = pm.GetMapID("m5");
    ASSERT_TRUE(p5.Active);
    // N has no position and P has a string x, so only Q is kept; an edges array gives no edges.
    EXPECT_EQ(p5.Nodes.size(), 1u);
    EXPECT_TRUE(p5.Edges.empty());
}

// A number that overflows a double counts as null, so width and height fall back to their default
// of 1.
TEST(PathMapStore, NumberTooLargeForADoubleCountsAsNull) {
    PathMap pm;
    ASSERT_TRUE(pm.Store(
        R"([{"id":"m6","org_id":"o","site_id":"s","ppm":10,"width":1e400,"height":-2E+999}])"));
    const GeoRef g = pm.GetGeoRefsMapID("m6");
    EXPECT_EQ(g.Internal.WidthPx, 1);
    EXPECT_EQ(g.Internal.HeightPx, 1);
    EXPECT_EQ(g.Internal.Ppm, 10.0);
}

// Arrays nested `levels` deep.
std::string nested(std::size_t levels) {
    // nested(2) is "[[]]".
    return std::string(levels, '[') + std::string(levels, ']');
}

TEST(PathMapStore, DeeplyNestedRecordIsRefusedBeforeItIsPrintedOrReread) {
    // Two hundred thousand levels would exhaust any thread's stack in the recursive printing of
    // the record; they are refused when the text is read.
    const std::string deep = nested(200000);
    PathMap pm;
    EXPECT_FALSE(pm.Store(R"([{"id":"m1","org_id":"o","site_id":"s","extra":)" + deep + "}]"));
    EXPECT_FALSE(pm.StoreOne(R"({"id":"m1","org_id":"o","site_id":"s","extra":)" + deep + "}"));
    // A refused record stores nothing at all, neither a geo-reference nor a config.
    EXPECT_TRUE(pm.GeoRefs.empty());
    EXPECT_TRUE(pm.Config.empty());
    // Nesting that real records could have is read as usual.
    ASSERT_TRUE(pm.Store(R"([{"id":"m2","org_id":"o","site_id":"s","extra":)" + nested(50) + "}]"));
    EXPECT_EQ(pm.GeoRefs.count(MapKey{"o", "s", "m2"}), 1u);
}

// All 5000 nodes are read, but the debug line prints at most 64 characters of a string followed by
// "...", and an object nested inside the record only as its member count.
TEST(PathMapStore, DebugLineSummarisesTheRecord) {
    std::string nodes;
    for (int i = 0; i < 5000; ++i) {
        if (i > 0) nodes += ',';
        nodes += R"({"name":"N)" + std::to_string(i) + R"(","position":{"x":1,"y":2},"edges":{}})";
    }
    const std::string record = R"({"id":"m1","org_id":"o","site_id":"s","ppm":10,"note":")" +
                               std::string(500, 'x') + R"(","wayfinding_path":{"nodes":[)" + nodes +
                               "]}}";
    PathMap pm;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(pm.StoreOne(record));
    const std::string line = testing::internal::GetCapturedStdout();
    EXPECT_EQ(pm.GetMapID("m1").Nodes.size(), 5000u);
    EXPECT_EQ(line,
              "DR::GeoRefParams::{\"id\":\"m1\",\"org_id\":\"o\",\"site_id\":\"s\",\"ppm\":10,"
              "\"note\":\"" +
                  std::string(64, 'x') + "...\",\"wayfinding_path\":{1 member}}\n");
}

TEST(MapRecordReaders, RecordBuiltInMemoryWithInvalidUtf8) {
    // Built in memory, not parsed, so its strings can hold bytes that are not valid UTF-8; reading
    // North and ppm must still work.
    MapRecord record = {
        {"id", "m\xFF"},
        {"org_id", "o"},
        {"site_id", "s"},
        {"ppm", 4},
        {"GeoRefParams", {{"North", {{"Active", true}, {"DX", 1}, {"DY", 2}}}, {"Note", "\xC3"}}}};
    const PathsAndGeoRef pg = GetPaths(record);
    EXPECT_EQ(pg.geo.Params.North.DY, 2.0);
    EXPECT_EQ(pg.geo.Internal.Ppm, 4.0);
    EXPECT_EQ(GetConfig(record), config::NewConfig(""));
}

TEST(Wayfinding, NodeNamesPositionsAndAngles) {
    // The two parts are zero-padded to 3 and 8 digits.
    EXPECT_EQ(MakeNodeKey(2, 15), "002-00000015");
    PathMap pm;
    ASSERT_TRUE(pm.Store(std::string("[") + kGraphRecord + "]"));
    const std::string ways =
        R"([{"lid":1,"path":[[0,10,0],[0,10,20],[0,30,20]]},{"lid":2,"path":[[0,1,1]]}])";
    EXPECT_TRUE(pm.SetWayfinding(ways, "m1"));
    ASSERT_TRUE(pm.WayData);
    EXPECT_EQ(pm.WayData->size(), 2u);
    const Paths& w = pm.Way;
    EXPECT_TRUE(w.Active);
    EXPECT_EQ(w.PPM, 10.0);
    EXPECT_DOUBLE_EQ(w.North, pm.GetMapID("m1").North);
    // Each coordinate comes out as a quarter of the given value: 10 → 2.5, 20 → 5, 30 → 7.5.
    ASSERT_EQ(w.Nodes.size(), 3u);  // a one-point way adds nothing
    EXPECT_EQ(w.Nodes.at("000-00000000"), (CoordT{2.5, 0}));
    EXPECT_EQ(w.Nodes.at("000-00000001"), (CoordT{2.5, 5}));
    EXPECT_EQ(w.Nodes.at("000-00000002"), (CoordT{7.5, 5}));
    ASSERT_EQ(w.Edges.size(), 2u);
    EXPECT_EQ(w.Edges[0].From, "000-00000000");
    EXPECT_EQ(w.Edges[0].To, "000-00000001");
    // Like a graph edge, a segment along +y gets π, and the turn along +x gets π/2.
    EXPECT_DOUBLE_EQ(w.Edges[0].SnapAngle, kPi);
    EXPECT_DOUBLE_EQ(w.Edges[1].SnapAngle, kPi / 2);

    EXPECT_TRUE(pm.ClearWayfinding());
    EXPECT_FALSE(pm.Way.Active);
    // Clearing deactivates the way but keeps its nodes, and empties WayData without dropping it.
    EXPECT_EQ(pm.Way.Nodes.size(), 3u);  // kept until the next wayfinding path
    ASSERT_TRUE(pm.WayData);
    EXPECT_TRUE(pm.WayData->empty());
}

TEST(Wayfinding, WithoutScaleOrReadableListIsReported) {
    PathMap pm;
    const std::string ways = R"([{"path":[[0,10,0],[0,10,20]]}])";
    // An unknown map has no scale, so the call fails. The list is still kept and the way stays
    // active, with no nodes.
    EXPECT_FALSE(pm.SetWayfinding(ways, "unknown-map"));
    ASSERT_TRUE(pm.WayData);  // kept as given
    EXPECT_TRUE(pm.Way.Active);
    EXPECT_TRUE(pm.Way.Nodes.empty());  // no infinite positions
    // An unreadable list drops WayData altogether.
    EXPECT_FALSE(pm.SetWayfinding("{", "unknown-map"));
    EXPECT_FALSE(pm.WayData);
}

TEST(PathMapJson, RoundTrip) {
    PathMap pm;
    ASSERT_TRUE(
        pm.Store(std::string("[") + kGraphRecord + R"(,{"id":"m0","org_id":"o","site_id":"s"}])"));
    pm.SetWayfinding(R"([{"path":[[0,10,0],[0,10,20]]}])", "m1");
    const std::string text = json::encode(pm);
    // Only m1 has a graph, so Site holds one entry; m0 appears only in GeoRefs and Config.
    EXPECT_EQ(text.rfind(R"({"Site":[{"Org":"o","Site":"s","Map":"m1","North":)", 0), 0u) << text;
    EXPECT_NE(text.find(R"("Nodes":{"A":{"X":10,"Y":20},"B":{"X":10,"Y":10}})"), std::string::npos);
    EXPECT_NE(text.find(R"("Internal":{"HeightPx":500,"WidthPx":1000,"Ppm":10})"),
              std::string::npos);
    PathMap back;
    ASSERT_EQ(json::decode(text, back), json::DecodeStatus::Ok);
    EXPECT_EQ(back.Site.size(), 1u);
    EXPECT_EQ(back.GeoRefs.size(), 2u);
    EXPECT_EQ(back.Config.size(), 2u);
    EXPECT_EQ(back.Way.Nodes.size(), 2u);
    // Re-encoding the decoded map must reproduce the text byte for byte.
    EXPECT_EQ(json::encode(back), text);
}

}  // namespace
}  // namespace vesk::loclib::paths
