// Data collection: stop-and-go errors against the static point, continuous answers measured
// against a walked line, and the expected position on that line.

#include "sdk/services/accounting/data_collection.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/sdk/services/diagnostics/diagnostics_fixture.h"

namespace vesk::services {
namespace {

using nlohmann::json;
using testing::DiagnosticsTest;
using Op = VeskDiagnosticsSendOp;
constexpr Op kError =
    Op::DidUpdateErrorWithActualXActualYCalculatedXCalculatedYMapIdWithPleInterceptCalculatedMotion;

TEST(WalkEstimateTest, StepsAlongTheLineAndStopsAtTheDestination) {
    struct Case {
        const char* what;
        double sx, sy, ex, ey, v;
        int n;
        double x, y;
    };
    const double k = 3.6 / std::sqrt(125.0);  // 3.6 m along (10, 5)
    const Case cases[] = {
        {"diagonal", 0, 0, 10, 5, 1.2, 3, 10 * k, 5 * k},
        {"start", 0, 0, 10, 5, 1.2, 0, 0, 0},
        {"past the destination", 0, 0, 10, 5, 1.2, 20, 10, 5},
        {"towards smaller values", 4, 9, 4, 1, 2.0, 3, 4, 3},
        {"start is the destination", 2, 3, 2, 3, 1.0, 5, 2, 3},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(
            estXwithStartXStartYEndXEndYVelocityAndStepCount(c.sx, c.sy, c.ex, c.ey, c.v, c.n), c.x,
            1e-12)
            << c.what;
        EXPECT_NEAR(
            estYwithStartXStartYEndXEndYVelocityAndStepCount(c.sx, c.sy, c.ex, c.ey, c.v, c.n), c.y,
            1e-12)
            << c.what;
    }
}

class DataCollectionTest : public DiagnosticsTest {
protected:
    static json at(double x, double y, int ple = 2, int intercept = -40) {
        json r = response(x, y);
        r["Ple"] = ple;
        r["Intercept"] = intercept;
        return r;
    }
    // One request and its answer a quarter of a second later.
    void requestAnswered(std::int32_t handle, const json& body) {
        send(handle, handle, 1);
        runtime_.advance(0.25);
        answer(handle, body);
    }
};

TEST_F(DataCollectionTest, StopAndGoMeasuresEachAnswerAgainstItsStaticPoint) {
    bus_->setStaticX(2.0);
    bus_->setStaticY(3.0);
    bus_->setDataCollectionModeAndDataCollectionMode(true, "StopNGo");
    requestAnswered(1, at(5.0, 7.0));
    requestAnswered(2, at(2.0, 4.0, 0, -40));  // no Ple: measured, not reported

    EXPECT_EQ(manager_->errorArray(), (std::vector<double>{5.0, 1.0}));
    EXPECT_EQ(delegate_->argsOf(kError),
              std::vector<json>{json::array({5.0, 2.0, 3.0, 5.0, 7.0, "map-1", 2, -40, true})});
}

// An answer whose request was sent before the collection began has no static point to be measured
// against.
TEST_F(DataCollectionTest, StopAndGoSkipsAnAnswerWithoutAnEntry) {
    send(1, 1, 1);
    bus_->setStaticX(2.0);
    bus_->setStaticY(3.0);
    bus_->setDataCollectionModeAndDataCollectionMode(true, "StopNGo");
    answer(1, at(5.0, 7.0));
    EXPECT_TRUE(manager_->errorArray().empty());
    EXPECT_TRUE(delegate_->argsOf(kError).empty());
}

// The central manager switches the collection off and then posts the walk, which is evaluated over
// the answers of the collection just ended, numbered by the order of their requests.
TEST_F(DataCollectionTest, AWalkMeasuresTheContinuousAnswersInRequestOrder) {
    bus_->setDataCollectionModeAndDataCollectionMode(true, "Continuous");
    // Handles in an order unlike the requests', and one request never answered.
    const std::int32_t handles[] = {90, 12, 55, 3, 40};
    for (int step = 0; step < 5; ++step) {
        const double along = 1.2 * step / std::sqrt(125.0);
        send(handles[step], step + 1, 1);
        runtime_.advance(0.25);
        if (step == 1) continue;
        answer(handles[step], at(10 * along + 0.3, 5 * along - 0.4, step == 4 ? 0 : 2));
    }
    bus_->setDataCollectionModeAndDataCollectionMode(false, "None");
    bus_->setVelocityAndStartXStartYAndDestXDestY(1.2, 0.0, 0.0, 10.0, 5.0);

    const auto errors = manager_->errorArray();
    ASSERT_EQ(errors.size(), 4U);
    for (double error : errors) EXPECT_NEAR(error, 0.5, 1e-9);
    const auto reports = delegate_->argsOf(kError);
    ASSERT_EQ(reports.size(), 3U);  // the last answer has no Ple
    const double k = 3.6 / std::sqrt(125.0);
    EXPECT_NEAR(reports[2][1].get<double>(), 10 * k, 1e-9);  // step 3: 3.6 m along the line
    EXPECT_NEAR(reports[2][2].get<double>(), 5 * k, 1e-9);

    // The entries stay for a later evaluation.
    bus_->setVelocityAndStartXStartYAndDestXDestY(1.2, 0.0, 0.0, 10.0, 5.0);
    EXPECT_EQ(manager_->errorArray().size(), 8U);
}

TEST_F(DataCollectionTest, SwitchingOnAgainStartsAnEmptyCollection) {
    bus_->setDataCollectionModeAndDataCollectionMode(true, "Continuous");
    requestAnswered(1, at(1.0, 1.0));
    bus_->setVelocityAndStartXStartYAndDestXDestY(1.0, 0.0, 0.0, 10.0, 0.0);
    ASSERT_EQ(manager_->errorArray().size(), 1U);

    bus_->setDataCollectionModeAndDataCollectionMode(true, "Continuous");
    EXPECT_TRUE(manager_->errorArray().empty());
    bus_->setVelocityAndStartXStartYAndDestXDestY(1.0, 0.0, 0.0, 10.0, 0.0);
    EXPECT_TRUE(manager_->errorArray().empty());
}

}  // namespace
}  // namespace vesk::services
