/*
 * Quaternion algebra on plain value structs: Prod chains Mul from the identity, Inv builds on Conj
 * and Norm2, and RotMat normalises before expanding the rotation formula, so a non-unit quaternion
 * gives the same matrix as its unit version.
 */
#include "location/loclib/math/quaternion/quaternion.h"

#include <cmath>

namespace vesk::loclib::math::quaternion {

QuaternionT Conj(const QuaternionT& q) { return {q.W, -q.X, -q.Y, -q.Z}; }

double Norm2(const QuaternionT& q) { return q.W * q.W + q.X * q.X + q.Y * q.Y + q.Z * q.Z; }

double Norm(const QuaternionT& q) { return std::sqrt(Norm2(q)); }

QuaternionT Inv(const QuaternionT& q) {
    const QuaternionT c = Conj(q);
    const double n = Norm2(q);
    // Dividing the conjugate by the squared norm makes Mul(q, Inv(q)) the identity; e.g. q = (2,
    // 0, 0, 0) gives (0.5, 0, 0, 0).
    return {c.W / n, c.X / n, c.Y / n, c.Z / n};
}

QuaternionT Mul(const QuaternionT& a, const QuaternionT& b) {
    return {
        a.W * b.W - a.X * b.X - a.Y * b.Y - a.Z * b.Z,
        a.W * b.X + a.X * b.W + a.Y * b.Z - a.Z * b.Y,
        a.W * b.Y - a.X * b.Z + a.Y * b.W + a.Z * b.X,
        a.W * b.Z + a.X * b.Y - a.Y * b.X + a.Z * b.W,
    };
}

QuaternionT Prod(std::span<const QuaternionT> qs) {
    QuaternionT r = kIdentity;
    // Each factor multiplies on the right, so the list order is kept: {a, b} gives a ⊗ b.
    for (const QuaternionT& q : qs) r = Mul(r, q);
    return r;
}

QuaternionT Prod(std::initializer_list<QuaternionT> qs) {
    return Prod(std::span<const QuaternionT>(qs.begin(), qs.size()));
}

Matrix RotMat(const QuaternionT& q) {
    const double n = Norm(q);
    // Dividing by the norm keeps the matrix a rotation for any non-zero q; e.g. (2, 0, 0, 0) gives
    // the identity.
    const double w = q.W / n, x = q.X / n, y = q.Y / n, z = q.Z / n;
    return Matrix(3, 3,
                  {
                      1 - 2 * (y * y + z * z),
                      2 * (x * y - w * z),
                      2 * (x * z + w * y),  //
                      2 * (x * y + w * z),
                      1 - 2 * (x * x + z * z),
                      2 * (y * z - w * x),  //
                      2 * (x * z - w * y),
                      2 * (y * z + w * x),
                      1 - 2 * (x * x + y * y),
                  });
}

}  // namespace vesk::loclib::math::quaternion
