// Quaternion algebra and the motion detector's low-pass filter against scipy's design.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "location/loclib/math/quaternion/quaternion.h"
#include "location/loclib/motion/lowpass.h"
#include "tests/location/test_support.h"

namespace vesk::loclib {
namespace {

using math::quaternion::QuaternionT;

// Compares each component separately to within tol.
void expectQuaternionNear(const QuaternionT& a, const QuaternionT& b, double tol = 1e-12) {
    EXPECT_NEAR(a.W, b.W, tol);
    EXPECT_NEAR(a.X, b.X, tol);
    EXPECT_NEAR(a.Y, b.Y, tol);
    EXPECT_NEAR(a.Z, b.Z, tol);
}

TEST(Quaternion, ConjugateNormInverse) {
    // Norm2 = 0.25 + 2.25 + 4 + 9 = 15.5.
    const QuaternionT q{0.5, -1.5, 2.0, 3.0};
    EXPECT_EQ(math::quaternion::Conj(q), (QuaternionT{0.5, 1.5, -2.0, -3.0}));
    EXPECT_DOUBLE_EQ(math::quaternion::Norm2(q), 15.5);
    EXPECT_DOUBLE_EQ(math::quaternion::Norm(q), std::sqrt(15.5));
    // The inverse must cancel q from either side.
    expectQuaternionNear(math::quaternion::Prod({q, math::quaternion::Inv(q)}),
                         math::quaternion::kIdentity);
    expectQuaternionNear(math::quaternion::Prod({math::quaternion::Inv(q), q}),
                         math::quaternion::kIdentity);
}

TEST(Quaternion, HamiltonProductsInListOrder) {
    const QuaternionT i{0, 1, 0, 0}, j{0, 0, 1, 0}, k{0, 0, 0, 1};
    // The product of an empty list is the identity.
    EXPECT_EQ(math::quaternion::Prod({}), math::quaternion::kIdentity);
    // Hamilton's rules: i·j = k, j·i = −k and i·j·k = −1.
    EXPECT_EQ(math::quaternion::Prod({i, j}), k);
    EXPECT_EQ(math::quaternion::Prod({j, i}), (QuaternionT{0, 0, 0, -1}));
    EXPECT_EQ(math::quaternion::Prod({i, j, k}), (QuaternionT{-1, 0, 0, 0}));
    // Not commutative: the order of the list is the order of the product.
    const QuaternionT a{0.9, 0.1, -0.3, 0.2}, b{0.2, 0.7, 0.1, -0.6};
    const QuaternionT ab = math::quaternion::Prod({a, b});
    // W = aW·bW − aX·bX − aY·bY − aZ·bZ, with the signs of the negative components folded in: 0.18
    // − 0.07 + 0.03 + 0.12.
    EXPECT_NEAR(ab.W, 0.9 * 0.2 - 0.1 * 0.7 + 0.3 * 0.1 + 0.2 * 0.6, 1e-15);
    EXPECT_NEAR(ab.X, 0.9 * 0.7 + 0.1 * 0.2 + (-0.3) * (-0.6) - 0.2 * 0.1, 1e-15);
    EXPECT_NEAR(ab.Y, 0.9 * 0.1 - 0.1 * (-0.6) + (-0.3) * 0.2 + 0.2 * 0.7, 1e-15);
    EXPECT_NEAR(ab.Z, 0.9 * (-0.6) + 0.1 * 0.1 - (-0.3) * 0.7 + 0.2 * 0.2, 1e-15);
}

TEST(Quaternion, RotationMatrixNormalisesAndRotates) {
    const math::Matrix identity(3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1});
    EXPECT_EQ(math::quaternion::RotMat({1, 0, 0, 0}), identity);
    // A scaled identity still gives the identity matrix, so RotMat normalises its input.
    EXPECT_EQ(math::quaternion::RotMat({2, 0, 0, 0}), identity);
    // 90° about z, given unnormalised: x goes to y.
    const double h = std::sqrt(0.5);
    // 3·(h, 0, 0, h) with h = √½ is a 90° turn about z, scaled by 3.
    const math::Matrix r = math::quaternion::RotMat({3 * h, 0, 0, 3 * h});
    const math::Vector v = r.mulVec(math::Vector({1, 0, 0}));
    EXPECT_NEAR(v.at(0), 0, 1e-15);
    EXPECT_NEAR(v.at(1), 1, 1e-15);
    EXPECT_NEAR(v.at(2), 0, 1e-15);
    // RotMat(a ⊗ b) = RotMat(a)·RotMat(b).
    const QuaternionT a{0.9, 0.1, -0.3, 0.2}, b{0.2, 0.7, 0.1, -0.6};
    // The matrix of a product must equal the product of the matrices, in the same order.
    const math::Matrix lhs = math::quaternion::RotMat(math::quaternion::Prod({a, b}));
    const math::Matrix rhs = math::quaternion::RotMat(a).mul(math::quaternion::RotMat(b));
    for (std::size_t i = 0; i < 9; ++i) EXPECT_NEAR(lhs.data()[i], rhs.data()[i], 1e-14);
}

// Row i of the table is for 5·(i + 1) Hz. Coefficients are stored as float and must equal the
// fixture's doubles rounded to float exactly.
TEST(LowPass, TableMatchesFilterDesign) {
    const auto o = nlohmann::json::parse(test::readFixture("lowpass_oracle.json"));
    ASSERT_EQ(o["rows"].size(), static_cast<std::size_t>(motion::kMotionRows));
    for (std::size_t i = 0; i < o["rows"].size(); ++i) {
        const auto& row = o["rows"][i];
        SCOPED_TRACE(row.dump());
        EXPECT_EQ(row["rate"].get<int>(), 5 * static_cast<int>(i + 1));
        for (std::size_t c = 0; c <= static_cast<std::size_t>(motion::Order); ++c) {
            EXPECT_EQ(motion::MotionCoeffA[i][c], static_cast<float>(row["a"][c].get<double>()));
            EXPECT_EQ(motion::MotionCoeffB[i][c], static_cast<float>(row["b"][c].get<double>()));
        }
    }
}

TEST(LowPass, RowChoiceByRate) {
    const struct {
        int rate;
        int row;
    } cases[] = {{-3, 0}, {2, 0},    {5, 0},    {9, 0},    {10, 1},
                 {12, 1}, {100, 19}, {299, 58}, {300, 58}, {1000, 58}};
    for (const auto& c : cases) EXPECT_EQ(motion::CoeffIndex(c.rate), c.row) << c.rate << " Hz";
}

TEST(LowPass, StepsMatchDirectFormFilterOfTheDesign) {
    const auto o = nlohmann::json::parse(test::readFixture("lowpass_oracle.json"));
    for (const auto& run : o["runs"]) {
        SCOPED_TRACE(run["rate"].get<int>());
        // Each run starts from an Order-long zero state and carries r.state into the next sample.
        std::vector<float> state(motion::Order, 0.0F);
        for (std::size_t i = 0; i < run["input"].size(); ++i) {
            const motion::IIRResult r =
                motion::IIR(run["rate"].get<int>(), state, run["input"][i].get<float>());
            state = r.state;
            const double want = run["output"][i].get<double>();
            // The tolerance is 2e-6 relative, never under 2e-6 absolute, to allow for float
            // arithmetic against the fixture's doubles.
            EXPECT_NEAR(r.output, want, 2e-6 * std::max(1.0, std::fabs(want))) << "sample " << i;
        }
    }
}

TEST(LowPass, ConstantInputConvergesToItself) {
    std::vector<float> state(motion::Order, 0.0F);
    float out = 0;
    for (int i = 0; i < 200; ++i) {
        // The 5 Hz row is row 0; 200 samples of a constant 2 let the output settle.
        const motion::IIRResult r = motion::IIR(5, state, 2.0F);
        state = r.state;
        out = r.output;
    }
    // Unit gain at zero frequency, up to the coefficients' rounding.
    EXPECT_NEAR(out, 2.0F, 1e-4);
    // From 285 Hz on the numerator rounds to zero, and so does the output.
    state.assign(motion::Order, 0.0F);
    for (int i = 0; i < 50; ++i) {
        // 290 Hz falls in row 57, past the 285 Hz point, so every output is exactly zero.
        const motion::IIRResult r = motion::IIR(290, state, 2.0F);
        state = r.state;
        EXPECT_EQ(r.output, 0.0F);
    }
}

TEST(LowPass, ShortAndOverlongStates) {
    // A shorter state runs a lower-order section of the same row.
    const motion::IIRResult one = motion::IIR(5, {0.5F}, 1.0F);
    EXPECT_FLOAT_EQ(one.output, motion::MotionCoeffB[0][0] + 0.5F);
    ASSERT_EQ(one.state.size(), 1u);
    EXPECT_FLOAT_EQ(one.state[0],
                    motion::MotionCoeffB[0][1] - motion::MotionCoeffA[0][1] * one.output);
    // With no state, the output is just b0·x.
    EXPECT_FLOAT_EQ(motion::IIR(5, {}, 1.0F).output, motion::MotionCoeffB[0][0]);
    // A state longer than the rows is not a state of this filter.
    const std::vector<float> four{1, 2, 3, 4};
    const motion::IIRResult bad = motion::IIR(5, four, 1.0F);
    // A state that long comes back unchanged, with a zero output.
    EXPECT_EQ(bad.state, four);
    EXPECT_EQ(bad.output, 0.0F);
}

}  // namespace
}  // namespace vesk::loclib
