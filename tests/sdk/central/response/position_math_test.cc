// Map metres and latitude/longitude, the smoother's window, the diagnostics sanitiser.
#include "sdk/central/response/position_math.h"

#include <gtest/gtest.h>

namespace vesk::central::position_math {
namespace {

TEST(PositionMath, MetresAndDegreesConvertBothWays) {
    const struct {
        services::Coordinate2D origin;
        double x, y;
        double latitude, longitude;
    } cases[] = {
        {{0.0, 0.0}, 0.0, 111319.49, -1.0, 0.0},
        {{0.0, 0.0}, 111319.49, 0.0, 0.0, 1.0},
        // At latitude 60 a metre east is twice as many degrees.
        {{60.0, 10.0}, 111319.49, 0.0, 60.0, 12.0},
        {{51.5, -0.1}, -250.4, 380.6, 51.49658, -0.10361},
    };
    for (const auto& c : cases) {
        const auto location = latitudeLongitude(c.origin, c.x, c.y, c.origin.latitude);
        EXPECT_NEAR(location.latitude, c.latitude, 1e-9) << c.x << "," << c.y;
        EXPECT_NEAR(location.longitude, c.longitude, 1e-9) << c.x << "," << c.y;
        // Back to whole metres.
        EXPECT_EQ(xFromOrigin(c.origin, location), std::round(c.x));
        EXPECT_EQ(yFromOrigin(c.origin, location), std::round(c.y));
        // The app's unrounded form agrees with the rounded one to the fifth decimal.
        const auto corner = regionCorner(c.origin, c.x, c.y);
        EXPECT_NEAR(corner.latitude, c.latitude, 1e-5);
        EXPECT_NEAR(corner.longitude, c.longitude, 1e-5);
    }
    EXPECT_FALSE(isValidCoordinate({-180.0, -180.0}));
    EXPECT_TRUE(isValidCoordinate({0.0, 0.0}));
}

TEST(PositionMath, TheSmootherAveragesItsWindow) {
    std::vector<double> window;
    std::vector<double> out;
    for (double v : {1.0, 2.0, 3.0, 4.0}) out.push_back(movingAverage(window, v, 3));
    EXPECT_EQ(out, (std::vector<double>{1.0, 1.5, 2.0, 3.0}));
    // A smaller size never shrinks a fuller window: one leaves as one arrives.
    EXPECT_DOUBLE_EQ(movingAverage(window, 8.0, 1), 5.0);
    EXPECT_EQ(window.size(), 3u);
    // Size 0 keeps only the newest value.
    std::vector<double> none;
    EXPECT_EQ(movingAverage(none, 7.0, 0), 7.0);
    EXPECT_EQ(movingAverage(none, 9.0, 0), 9.0);
}

TEST(PositionMath, DiagnosticsCollectionsBecomeCompactText) {
    const nlohmann::json in{{"list", {1, 2}}, {"name", "a b"}, {"nested", {{"k", "v w"}}}};
    const auto out = sanitisedDiagnostics(in);
    EXPECT_EQ(out["name"], "a b");
    ASSERT_TRUE(out["list"].is_string());
    ASSERT_TRUE(out["nested"].is_string());
    for (const char* key : {"list", "nested"}) {
        const std::string text = out[key];
        EXPECT_EQ(text.find_first_of(" \n\\"), std::string::npos) << text;
    }
    EXPECT_EQ(out["list"], "(1,2)");
}

}  // namespace
}  // namespace vesk::central::position_math
