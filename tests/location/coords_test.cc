// Global map coordinates against independently computed values, and the matrix type.
#include "location/loclib/coords/coords.h"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "tests/location/test_support.h"

namespace vesk::loclib::coords {
namespace {

TEST(UV2LatLon, CentreOfTheWorld) {
    // The point 1.5·2^30 on both axes must map to latitude and longitude 0 at zoom 30. There one
    // unit spans the 40 075 000 m circumference divided by 2^30, about 0.037 m.
    const double c = 1.5 * (1u << 30);
    const LatLon ll = UV2LatLon(c, c);
    EXPECT_NEAR(ll.Lat, 0.0, 1e-12);
    EXPECT_NEAR(ll.Lon, 0.0, 1e-12);
    EXPECT_EQ(ll.Zoom, 30);
    EXPECT_NEAR(Dx(c, c), 40075000.0 / (1u << 30), 1e-12);
    // A U of 0 gives zoom 0 and a unit width of exactly 0.
    EXPECT_EQ(UV2LatLon(0, 5).Zoom, 0);
    EXPECT_EQ(Dx(0, 5), 0.0);
}

// Latitude, longitude, zoom and unit width are compared with the oracle fixture to 1e-9, with the
// width checked relative to its own size. SCOPED_TRACE tags each failure with its fixture entry.
TEST(UV2LatLon, MatchesOracle) {
    const auto o = nlohmann::json::parse(test::readFixture("coords_oracle.json"));
    for (const auto& c : o["uv"]) {
        const double u = c["U"].get<double>(), v = c["V"].get<double>();
        const LatLon ll = UV2LatLon(u, v);
        SCOPED_TRACE(c.dump());
        EXPECT_NEAR(ll.Lat, c["lat"].get<double>(), 1e-9);
        EXPECT_NEAR(ll.Lon, c["lon"].get<double>(), 1e-9);
        EXPECT_EQ(ll.Zoom, c["zoom"].get<int>());
        // Within the rounding of U and V to whole units of the source position.
        EXPECT_NEAR(ll.Lat, c["source_lat"].get<double>(), 1e-3);
        EXPECT_NEAR(ll.Lon, c["source_lon"].get<double>(), 1e-3);
        EXPECT_NEAR(Dx(u, v), c["dx"].get<double>(), 1e-9 * c["dx"].get<double>());
    }
}

// Rebuilds the image corners from the fixture. The 3×3 matrix from GetM must then equal the oracle
// within the four-ULP margin of EXPECT_DOUBLE_EQ.
TEST(GetM, ImageToGlobalMatchesOracle) {
    const auto o = nlohmann::json::parse(test::readFixture("coords_oracle.json"))["image"];
    json::GlobalCorners corners;
    const auto uv = [&](const char* k) {
        return json::GlobalUV{o["corners"][k]["U"].get<std::uint32_t>(),
                              o["corners"][k]["V"].get<std::uint32_t>()};
    };
    corners.Active = true;
    corners.TopLeft = uv("TopLeft");
    corners.TopRight = uv("TopRight");
    corners.BottomLeft = uv("BottomLeft");
    corners.BottomRight = uv("BottomRight");
    const auto w = o["width"].get<std::int64_t>(), h = o["height"].get<std::int64_t>();
    const math::Matrix m = GetM(corners, w, h);
    ASSERT_EQ(m.rows(), 3u);
    ASSERT_EQ(m.cols(), 3u);
    for (std::size_t r = 0; r < 3; ++r) {
        for (std::size_t c = 0; c < 3; ++c)
            EXPECT_DOUBLE_EQ(m.at(r, c), o["M"][r][c].get<double>());
    }
    for (const auto& p : o["points"]) {
        math::Matrix mm;
        // XY2UVM also hands back through mm the matrix it used, which must equal the one from
        // GetM. XY2UV must give a bit-identical U for the same point.
        const UV r = XY2UVM(p["x"].get<double>(), p["y"].get<double>(), corners, w, h, mm);
        EXPECT_NEAR(r.U, p["U"].get<double>(), 1e-6) << p.dump();
        EXPECT_NEAR(r.V, p["V"].get<double>(), 1e-6) << p.dump();
        EXPECT_EQ(mm, m);
        const UV r2 = XY2UV(p["x"].get<double>(), p["y"].get<double>(), corners, w, h);
        EXPECT_EQ(r2.U, r.U);
    }
}

TEST(Matrix, ArithmeticAndShapeMismatch) {
    const math::Matrix a(2, 3, {1, 2, 3, 4, 5, 6});
    const math::Matrix b(3, 2, {7, 8, 9, 10, 11, 12});
    // Row-by-column products, for example 1·7+2·9+3·11 = 58 and 4·8+5·10+6·12 = 154.
    EXPECT_EQ(a.mul(b), math::Matrix(2, 2, {58, 64, 139, 154}));
    EXPECT_EQ(a.transpose(), math::Matrix(3, 2, {1, 4, 2, 5, 3, 6}));
    EXPECT_EQ(a.add(a), math::Matrix(2, 3, {2, 4, 6, 8, 10, 12}));
    // Matrix(2, 3) given no values is all zeros, which the difference of two equal matrices must
    // match.
    EXPECT_EQ(a.sub(a), math::Matrix(2, 3));
    EXPECT_EQ(a.mulVec(math::Vector({1, 0, -1})), math::Vector({-2, -2}));
    // Every shape mismatch gives an empty result instead of failing: a 2×3 times a 2×3, adding a
    // 3×2, a vector of the wrong length, and a constructor given 3 values for 4 cells.
    EXPECT_TRUE(a.mul(a).empty());
    EXPECT_TRUE(a.add(b).empty());
    EXPECT_EQ(a.mulVec(math::Vector({1, 2})).len(), 0u);
    EXPECT_TRUE(math::Matrix(2, 2, {1, 2, 3}).empty());
    const math::Vector v({1, 2, 3});
    EXPECT_EQ(v.add(v), math::Vector({2, 4, 6}));
    EXPECT_EQ(v.sub(v), math::Vector({0, 0, 0}));
    EXPECT_EQ(v.scale(-2), math::Vector({-2, -4, -6}));
    EXPECT_EQ(v.add(math::Vector({1})).len(), 0u);
    // clone copies the storage, so a write to the copy leaves a unchanged.
    math::Matrix c = a.clone();
    c.at(0, 0) = 99;
    EXPECT_EQ(a.at(0, 0), 1.0);
}

}  // namespace
}  // namespace vesk::loclib::coords
