// The motion filter's model: constant-acceleration, constant-rate prediction over the 16-element
// state, and the gyroscope and world-frame acceleration measurements.
//
// State by index: 0-2 position, 3-5 velocity, 6-8 acceleration (world frame), 9-12 attitude
// quaternion w, x, y, z, 13-15 angular rate (device frame). One step is 10 ms.
#pragma once

#include <cstdint>

#include "location/loclib/math/matrix.h"

namespace vesk::loclib::dr {

inline constexpr std::int64_t kKalmanDim = 16;
inline constexpr double kKalmanDt = 0.01;
inline constexpr double kKalmanHalfDt = 0.005;
inline constexpr double kKalmanHalfDt2 = 5e-5;

struct DynamicUpdateResult {
    math::Vector x;  // the prediction: F·x, but the attitude q ⊗ (c, k·ω)
    math::Matrix F;  // n × n transition built from x
    math::Matrix Q;  // fixed 16 × 16 process noise
};

// Position advances by 0.01·v + 5e-5·a, velocity by 0.01·a; acceleration and angular rate are
// predicted as 0 (the corrections restore them); the attitude q turns by one step of the rate ω:
// q ⊗ (c, k·ω) with c = cos(½·0.01·|ω|), k = sin(½·0.01·|ω|)/|ω|. F is the Jacobian of that
// prediction with c and k held fixed, for the covariance.
// P is accepted and not used. The model is that of 16 states: for any other n, or an x that is
// not n long, the prediction is the identity (x unchanged, F = I, Q = 0).
DynamicUpdateResult DynamicUpdate(std::int64_t n, const math::Vector& x, const math::Matrix& P);

struct Expected {
    math::Vector h;  // H·x
    math::Matrix H;  // 3 × 16
    math::Matrix R;  // 3 × 3
};

// The angular rate (state 13-15), R = 1e-6·I.
Expected ExpectedGyro(const math::Vector& x);
// The world-frame acceleration (state 6-8), R = 1e-4·I.
Expected ExpectedAcceleration(const math::Vector& x);

}  // namespace vesk::loclib::dr
