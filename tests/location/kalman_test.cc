// The 16-state motion Kalman filter against an independent numpy evaluation, its state record's
// JSON form, and the matrix layer's inverse and solve.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "location/loclib/dr/kalman_model.h"
#include "location/loclib/math/filters/ekf.h"
#include "location/loclib/math/filters/gauss.h"
#include "tests/location/test_support.h"

namespace vesk::loclib {
namespace {

using math::Matrix;
using math::Vector;

// Reads the JSON value as an array of doubles; nlohmann throws if it is not one, which fails the
// test rather than comparing a partial vector.
Vector vectorOf(const nlohmann::json& a) { return Vector(a.get<std::vector<double>>()); }
// Vector({6}) would be six zeros: spell the values out.
Vector vec(std::initializer_list<double> v) { return Vector(std::vector<double>(v)); }

// Each entry may differ by abs + rel·|want|: with rel 1e-10, abs 1e-14 and want 100, the allowed
// gap is about 1e-8. The size ASSERT returns only from this helper, so the caller goes on after a
// length mismatch.
void expectClose(const std::vector<double>& got, const nlohmann::json& want, double rel, double abs,
                 const char* what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i) {
        const double w = want[i].get<double>();
        EXPECT_NEAR(got[i], w, abs + rel * std::fabs(w)) << what << "[" << i << "]";
    }
}

// One sample as the sensor step runs it: predict, correct with the gyroscope, then with the
// world-frame acceleration measured against the predicted state.
void step(math::filters::KalmanState& kf, const Vector& gyro, const Vector& acc) {
    // The mean is predicted here, in d.x, with the transition Jacobian F and process noise Q. Only
    // the covariance still has to be carried forward.
    const dr::DynamicUpdateResult d = dr::DynamicUpdate(kf.Dim, kf.Mean, kf.Cov);
    // PredictEKF propagates the covariance with F and Q; the mean needs no second prediction.
    const Matrix predicted = math::filters::PredictEKF(d.x, kf.Cov, d.F, d.Q);
    const dr::Expected g = dr::ExpectedGyro(d.x);
    // The gyroscope correction starts from the predicted mean and covariance, using the expected
    // reading g.h, its Jacobian g.H and its noise g.R.
    math::filters::Corrected c = math::filters::CorrectEKF(d.x, predicted, g.H, g.h, gyro, g.R);
    const dr::Expected a = dr::ExpectedAcceleration(d.x);
    // The second correction chains on the gyro-corrected mean and covariance. Its H and h still
    // come from d.x, the predicted state, so the fixture's numbers hold only in this order.
    c = math::filters::CorrectEKF(c.x, c.P, a.H, a.h, acc, a.R);
    kf.Mean = std::move(c.x);
    kf.Cov = std::move(c.P);
}

// Replays the fixture's gyro and acceleration series through step() and compares at each
// checkpoint. Checkpoints must be listed in ascending step order, because an out-of-order one is
// never met and the final count check then fails.
TEST(KalmanFilter, RecordedSequenceMatchesNumpy) {
    const auto o = nlohmann::json::parse(test::readFixture("kalman_oracle.json"));
    math::filters::KalmanState kf = math::filters::NewKalmanState();
    std::size_t next = 0;
    const auto& checkpoints = o["checkpoints"];
    // The loop stops after the last checkpoint, so trailing samples are never run.
    for (std::size_t i = 0; i < o["gyro"].size() && next < checkpoints.size(); ++i) {
        step(kf, vectorOf(o["gyro"][i]), vectorOf(o["acc"][i]));
        // Checkpoint steps count samples from 1: after sample i (0-based), i + 1 samples have run.
        if (checkpoints[next]["step"].get<std::size_t>() != i + 1) continue;
        SCOPED_TRACE("after sample " + std::to_string(i + 1));
        ASSERT_EQ(kf.Dim, 16);
        expectClose(kf.Mean.data(), checkpoints[next]["mean"], 1e-10, 1e-14, "mean");
        // The absolute floor is 1e-18 instead of 1e-14 because covariance entries can be far
        // smaller than the mean's.
        expectClose(kf.Cov.data(), checkpoints[next]["cov"], 1e-10, 1e-18, "cov");
        ++next;
    }
    // Proves that every checkpoint was reached, not just the ones that happened to match.
    EXPECT_EQ(next, checkpoints.size());
}

TEST(KalmanFilter, TransitionMatrixMatchesNumpy) {
    const auto o = nlohmann::json::parse(test::readFixture("kalman_oracle.json"));
    for (const auto& c : o["dynamic"]) {
        // A zero covariance is enough because only F and the predicted mean are checked.
        const dr::DynamicUpdateResult d = dr::DynamicUpdate(16, vectorOf(c["x"]), Matrix(16, 16));
        expectClose(d.F.data(), c["F"], 1e-14, 1e-16, "F");
        expectClose(d.x.data(), c["x_pred"], 1e-14, 1e-16, "x_pred");
    }
}

// The attitude turns by one step of the rate: the prediction is the exact product
// q ⊗ (cos(½·0.01·|ω|), sin(½·0.01·|ω|)·ω/|ω|), written out here term by term.
TEST(KalmanFilter, AttitudeTurnsByOneStepOfTheRate) {
    // The second and third quaternions are not unit length; the loop normalises them before
    // writing them into the state.
    const struct {
        double q[4];  // w, x, y, z
        double w[3];
    } cases[] = {
        {{1, 0, 0, 0}, {1, 0, 0}},
        {{0.9, 0.1, -0.3, 0.2}, {0.4, -2.0, 0.7}},
        {{0.5, 0.5, 0.5, 0.5}, {0, 0, -6.0}},
    };
    for (const auto& c : cases) {
        std::vector<double> x(16, 0.0);
        const double n =
            std::sqrt(c.q[0] * c.q[0] + c.q[1] * c.q[1] + c.q[2] * c.q[2] + c.q[3] * c.q[3]);
        // In the state, indices 9–12 hold the attitude as w, x, y, z and 13–15 hold the rate.
        for (int i = 0; i < 4; ++i) x[9 + i] = c.q[i] / n;
        for (int i = 0; i < 3; ++i) x[13 + i] = c.w[i];
        const double rate = std::sqrt(c.w[0] * c.w[0] + c.w[1] * c.w[1] + c.w[2] * c.w[2]);
        // Half the turn angle over one 0.01 s step: at |ω| = 6 (third case), half = 0.03 rad.
        // Every case has a nonzero rate, so the divisions below are defined.
        const double half = 0.005 * rate;
        const double pw = std::cos(half), px = std::sin(half) * c.w[0] / rate,
                     py = std::sin(half) * c.w[1] / rate, pz = std::sin(half) * c.w[2] / rate;
        const double qw = x[9], qx = x[10], qy = x[11], qz = x[12];
        // The Hamilton product q ⊗ p, written out term by term.
        const double expected[4] = {
            qw * pw - qx * px - qy * py - qz * pz, qw * px + qx * pw + qy * pz - qz * py,
            qw * py - qx * pz + qy * pw + qz * px, qw * pz + qx * py - qy * px + qz * pw};
        // The covariance is not needed for the predicted mean, so an empty matrix is passed.
        const dr::DynamicUpdateResult d = dr::DynamicUpdate(16, Vector(x), Matrix());
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(d.x.at(9 + i), expected[i], 1e-15) << i;
        // The angle between the two attitudes is the rate times 10 ms (0.010 rad at 1 rad/s).
        double dot = 0;
        // q and −q give the same rotation, hence |dot|. Clamping at 1 keeps acos defined when
        // rounding pushes the dot product just above 1.
        for (int i = 0; i < 4; ++i) dot += d.x.at(9 + i) * x[9 + i];
        // 2·acos(|q·q'|) is the angle between the attitudes; at 6 rad/s that is 0.06 rad.
        EXPECT_NEAR(2 * std::acos(std::min(1.0, std::abs(dot))), 0.01 * rate, 1e-9);
    }
}

// Checks constant-acceleration kinematics with dt = 0.01: p + v·dt + ½a·dt², where ½·0.01² = 5e-5.
// For axis 0, 10 + 0.01·1 + 5e-5·2 = 10.0101.
TEST(KalmanFilter, PredictionAdvancesAndZeroesTheMeasuredParts) {
    std::vector<double> x(16, 0.0);
    for (int i = 0; i < 3; ++i) {
        x[i] = 10.0 + i;     // position
        x[3 + i] = 1.0 + i;  // velocity
        x[6 + i] = 2.0 - i;  // acceleration
        x[13 + i] = 0.0;     // no rotation: k = 0.005, c = 1, no division by zero
    }
    x[9] = 1;
    const dr::DynamicUpdateResult d = dr::DynamicUpdate(16, Vector(x), Matrix());
    for (int i = 0; i < 3; ++i) {
        EXPECT_DOUBLE_EQ(d.x.at(i), x[i] + 0.01 * x[3 + i] + 5e-5 * x[6 + i]);
        EXPECT_DOUBLE_EQ(d.x.at(3 + i), x[3 + i] + 0.01 * x[6 + i]);
        // The predicted acceleration and rate are zeroed; the gyro and acceleration corrections
        // fill them in again.
        EXPECT_EQ(d.x.at(6 + i), 0);
        EXPECT_EQ(d.x.at(13 + i), 0);
    }
    // With the identity attitude, the quaternion block's diagonal is 1, and F(10,13) = 0.005·w
    // with w = 1.
    EXPECT_EQ(d.F.at(9, 9), 1);
    EXPECT_EQ(d.F.at(10, 13), 0.005);  // k·w with w = 1
    // The expected process noise is 0 on position, 1e-4 on acceleration and 1e-6 on rate.
    EXPECT_EQ(d.Q.at(2, 2), 0);
    EXPECT_EQ(d.Q.at(7, 7), 1e-4);
    EXPECT_EQ(d.Q.at(15, 15), 1e-6);
    // Another dimension is not this model's: the prediction leaves the state alone.
    const dr::DynamicUpdateResult other = dr::DynamicUpdate(3, Vector({1, 2, 3}), Matrix());
    EXPECT_EQ(other.x, Vector({1, 2, 3}));
    EXPECT_EQ(other.F, Matrix(3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1}));
}

TEST(KalmanFilter, GainStepsInTheirOrder) {
    // A 2-state filter small enough to check by hand: P = diag(4, 1), H = [1 0], R = [1].
    const Matrix P(2, 2, {4, 0, 0, 1});
    const Matrix H(1, 2, {1, 0});
    const Matrix R(1, 1, {1});
    // By hand: S = H·P·Hᵀ + R = 4 + 1 = 5, K = P·Hᵀ·S⁻¹ = (0.8, 0), and P' = P − K·S·Kᵀ gives 4 −
    // 0.8·5·0.8 = 0.8 at (0,0). (1,1) is untouched because H does not see the second state.
    const math::filters::KPSResult k = math::filters::KPS(P, H, R);
    EXPECT_EQ(k.S, Matrix(1, 1, {5}));
    EXPECT_DOUBLE_EQ(k.Sinv.at(0, 0), 0.2);
    EXPECT_DOUBLE_EQ(k.K.at(0, 0), 0.8);
    EXPECT_DOUBLE_EQ(k.P.at(0, 0), 4 - 0.8 * 5 * 0.8);
    EXPECT_DOUBLE_EQ(k.P.at(1, 1), 1);
    // The arguments are mean, expected reading and measurement: the innovation is 6 − 1 = 5, so
    // state 0 becomes 1 + 0.8·5 = 5, and state 1 keeps its 7 because its gain is 0.
    const Vector x = math::filters::CorrectMean(vec({1, 7}), vec({1}), vec({6}), k.K);
    EXPECT_DOUBLE_EQ(x.at(0), 1 + 0.8 * 5);
    EXPECT_DOUBLE_EQ(x.at(1), 7);

    // A singular innovation covariance carries no information: nothing is corrected.
    const math::filters::Corrected c =
        math::filters::CorrectEKF(vec({1, 7}), Matrix(2, 2), H, vec({1}), vec({6}), Matrix(1, 1));
    EXPECT_EQ(c.x, vec({1, 7}));
    EXPECT_EQ(c.P, Matrix(2, 2));

    // An empty mean yields an empty predicted covariance.
    EXPECT_TRUE(math::filters::PredictEKF(Vector(), P, P, P).empty());
}

TEST(KalmanState, JsonRoundTripAndBadCovariance) {
    math::filters::KalmanState kf = math::filters::NewKalmanState();
    step(kf, Vector({0.1, -0.2, 0.3}), Vector({0.5, 0.25, -1}));
    const std::string text = math::filters::EncodeGauss(kf);
    // rfind(..., 0) == 0 checks that the text starts with the Mean array.
    ASSERT_EQ(text.rfind("{\"Mean\":[", 0), 0u) << text;

    math::filters::KalmanState back;
    ASSERT_TRUE(math::filters::DecodeGauss(text, back));
    // Dim is not a field in the text; it is restored as 16, the decoded mean's length.
    EXPECT_EQ(back.Dim, 16);
    EXPECT_EQ(back.Mean, kf.Mean);
    EXPECT_EQ(back.Cov, kf.Cov);
    // Also as a field of an engine record.
    math::filters::KalmanState viaCodec;
    // The engine's generic codec must round-trip the same Gauss part that EncodeGauss writes.
    EXPECT_EQ(json::decode(json::encode(kf), viaCodec), json::DecodeStatus::Ok);
    EXPECT_EQ(static_cast<const math::filters::Gauss&>(viaCodec),
              static_cast<const math::filters::Gauss&>(kf));

    // Each case that fails must leave g as NewKalmanState made it (dim 16). A Cov with a length
    // other than Dim² (3 for a 2-mean), a missing Mean, truncated text and a top-level array all
    // fail. Successes set Dim to the mean's length, which is 0 for empty arrays.
    const struct {
        const char* text;
        bool ok;
        std::int64_t dim;
    } cases[] = {
        {R"({"Mean":[1,2],"Cov":[1,0,0,1]})", true, 2}, {R"({"Mean":[],"Cov":[]})", true, 0},
        {R"({"Mean":[1,2],"Cov":[1,0,0]})", false, 16}, {R"({"Cov":[1]})", false, 16},
        {R"({"Mean":[1,2],"Cov":)", false, 16},         {R"([1,2])", false, 16},
    };
    for (const auto& c : cases) {
        math::filters::Gauss g = math::filters::NewKalmanState();
        EXPECT_EQ(math::filters::DecodeGauss(c.text, g), c.ok) << c.text;
        EXPECT_EQ(g.Dim, c.dim) << c.text;
        // Mean length and Dim agree after every case, whether it succeeded or failed.
        EXPECT_EQ(g.Mean.len(), static_cast<std::size_t>(c.dim)) << c.text;
    }
}

TEST(Matrix, InverseAndSolve) {
    // Stored row by row: {4, 7, 2} is the first row.
    const Matrix a(3, 3, {4, 7, 2, 3, 6, 1, 2, 5, 3});
    const std::optional<Matrix> inv = a.inverse();
    ASSERT_TRUE(inv);
    const Matrix id = a.mul(*inv);
    for (std::size_t r = 0; r < 3; ++r) {
        for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(id.at(r, c), r == c ? 1 : 0, 1e-14);
    }
    // Two right-hand columns at once. B has rows (1,0), (2,1), (3,0), so A·X must give B(2,0) = 3
    // and B(1,1) = 1.
    const std::optional<Matrix> x = a.solve(Matrix(3, 2, {1, 0, 2, 1, 3, 0}));
    ASSERT_TRUE(x);
    const Matrix b = a.mul(*x);
    EXPECT_NEAR(b.at(2, 0), 3, 1e-13);
    EXPECT_NEAR(b.at(1, 1), 1, 1e-13);

    // The determinant is 1·4 − 2·2 = 0.
    EXPECT_FALSE(Matrix(2, 2, {1, 2, 2, 4}).inverse());  // singular
    EXPECT_FALSE(Matrix(2, 3).inverse());                // not square
    EXPECT_FALSE(Matrix().inverse());
    // The right-hand side has 2 rows but a has 3.
    EXPECT_FALSE(a.solve(Matrix(2, 1)));  // rows do not fit
}

}  // namespace
}  // namespace vesk::loclib
