/*
 * Builds the prediction and measurement pieces of a 16-state Kalman model. DynamicUpdate returns
 * the predicted state, its Jacobian F and a fixed process noise Q. For 16 states, position and
 * velocity advance kinematically, acceleration and rate are predicted as zero, and the attitude
 * quaternion is turned by one step of the angular rate. ExpectedGyro and ExpectedAcceleration each
 * return a measurement that selects three consecutive state entries, with diagonal noise.
 */
#include "location/loclib/dr/kalman_model.h"

#include <cmath>

#include "location/loclib/math/quaternion/quaternion.h"

namespace vesk::loclib::dr {
namespace {

// Rows 0 to 2 (position) get no noise. Velocity gets 1e-6, acceleration 1e-4, attitude 1e-8 and
// rate 1e-6.
math::Matrix processNoise() {
    math::Matrix q(kKalmanDim, kKalmanDim);
    for (std::size_t i = 3; i < 6; ++i) q.at(i, i) = 1e-6;
    for (std::size_t i = 6; i < 9; ++i) q.at(i, i) = 1e-4;
    for (std::size_t i = 9; i < 13; ++i) q.at(i, i) = 1e-8;
    for (std::size_t i = 13; i < 16; ++i) q.at(i, i) = 1e-6;
    return q;
}

// Picks `first`, `first` + 1, `first` + 2 of the state.
Expected pick(const math::Vector& x, std::size_t first, double noise) {
    // Each row of H has a single 1, so h is just x[first], x[first + 1] and x[first + 2].
    Expected e;
    e.H = math::Matrix(3, kKalmanDim);
    e.R = math::Matrix(3, 3);
    for (std::size_t i = 0; i < 3; ++i) {
        e.H.at(i, first + i) = 1;
        e.R.at(i, i) = noise;
    }
    e.h = e.H.mulVec(x);
    return e;
}

}  // namespace

DynamicUpdateResult DynamicUpdate(std::int64_t n, const math::Vector& x, const math::Matrix&) {
    DynamicUpdateResult r;
    if (n != kKalmanDim || x.len() != static_cast<std::size_t>(n)) {
        // A negative n gives 0 × 0 matrices instead of a wrapped size.
        const auto m = static_cast<std::size_t>(n < 0 ? 0 : n);
        r.x = x;
        r.F = math::Matrix(m, m);
        for (std::size_t i = 0; i < m; ++i) r.F.at(i, i) = 1;
        r.Q = math::Matrix(m, m);
        return r;
    }
    math::Matrix& F = r.F;
    F = math::Matrix(kKalmanDim, kKalmanDim);
    // Acceleration rows 6 to 8 and rate rows 13 to 15 get no diagonal, so F·x zeroes them. For
    // example, v = 1 and a = 2 move position by 0.01 + 1e-4 = 0.0101.
    for (std::size_t i = 0; i < 3; ++i) {
        F.at(i, i) = 1;
        F.at(i, i + 3) = kKalmanDt;
        F.at(i, i + 6) = kKalmanHalfDt2;
        F.at(i + 3, i + 3) = 1;
        F.at(i + 3, i + 6) = kKalmanDt;
    }
    const double w = x.at(9), qx = x.at(10), qy = x.at(11), qz = x.at(12);
    const double ox = x.at(13), oy = x.at(14), oz = x.at(15);
    const double rate = std::sqrt(ox * ox + oy * oy + oz * oz);
    const double c = std::cos(kKalmanHalfDt * rate);
    // At zero rate, sin(h·r)/r tends to h, which avoids 0/0. The turn is then (1, 0, 0, 0) and
    // leaves q unchanged.
    const double k = rate > 0 ? std::sin(kKalmanHalfDt * rate) / rate : kKalmanHalfDt;
    for (std::size_t i = 9; i < 13; ++i) F.at(i, i) = c;
    // q' = q ⊗ (c, k·ω), differentiated with c and k held fixed.
    F.at(9, 10) = -k * ox;
    F.at(9, 11) = -k * oy;
    F.at(9, 12) = -k * oz;
    F.at(9, 13) = -k * qx;
    F.at(9, 14) = -k * qy;
    F.at(9, 15) = -k * qz;
    F.at(10, 9) = k * ox;
    F.at(10, 11) = k * oz;
    F.at(10, 12) = -k * oy;
    F.at(10, 13) = k * w;
    F.at(10, 14) = -k * qz;
    F.at(10, 15) = k * qy;
    F.at(11, 9) = k * oy;
    F.at(11, 10) = -k * oz;
    F.at(11, 12) = k * ox;
    F.at(11, 13) = k * qz;
    F.at(11, 14) = k * w;
    F.at(11, 15) = -k * qx;
    F.at(12, 9) = k * oz;
    F.at(12, 10) = k * oy;
    F.at(12, 11) = -k * ox;
    F.at(12, 13) = -k * qy;
    F.at(12, 14) = k * qx;
    F.at(12, 15) = k * w;
    // F, the Jacobian, serves the covariance; the attitude itself is predicted by the product
    // q ⊗ (c, k·ω), a turn of one step of the rate (F·x would turn it twice).
    r.x = F.mulVec(x);
    const math::quaternion::QuaternionT turned =
        math::quaternion::Prod({{w, qx, qy, qz}, {c, k * ox, k * oy, k * oz}});
    r.x.at(9) = turned.W;
    r.x.at(10) = turned.X;
    r.x.at(11) = turned.Y;
    r.x.at(12) = turned.Z;
    // Built once on the first call, then assigned to each result.
    static const math::Matrix kQ = processNoise();
    r.Q = kQ;
    return r;
}

// Gyro noise 1e-6 per axis, matching the rate's process noise.
Expected ExpectedGyro(const math::Vector& x) { return pick(x, 13, 1e-6); }

Expected ExpectedAcceleration(const math::Vector& x) { return pick(x, 6, 1e-4); }

}  // namespace vesk::loclib::dr
