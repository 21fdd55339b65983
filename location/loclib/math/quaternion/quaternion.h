// Quaternions (W, X, Y, Z): conjugate, norms, inverse, Hamilton products and rotation matrices.
#pragma once

#include <initializer_list>
#include <span>

#include "location/loclib/math/matrix.h"

namespace vesk::loclib::math::quaternion {

struct QuaternionT {
    double W = 0, X = 0, Y = 0, Z = 0;

    friend bool operator==(const QuaternionT&, const QuaternionT&) = default;
};

inline constexpr QuaternionT kIdentity{1, 0, 0, 0};

// (W, -X, -Y, -Z).
QuaternionT Conj(const QuaternionT& q);
// W² + X² + Y² + Z².
double Norm2(const QuaternionT& q);
double Norm(const QuaternionT& q);
// Conj(q) / Norm2(q); not finite for the zero quaternion.
QuaternionT Inv(const QuaternionT& q);
// The Hamilton product a ⊗ b.
QuaternionT Mul(const QuaternionT& a, const QuaternionT& b);
// q1 ⊗ q2 ⊗ … ⊗ qn, starting from the identity; the identity for an empty list.
QuaternionT Prod(std::span<const QuaternionT> qs);
QuaternionT Prod(std::initializer_list<QuaternionT> qs);
// The 3×3 rotation matrix of q after normalising it by its norm.
Matrix RotMat(const QuaternionT& q);

}  // namespace vesk::loclib::math::quaternion
