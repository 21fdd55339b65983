/*
 * Each filter step is a chain of dense matrix products. CorrectEKF runs KPS for the gain and the
 * new covariance, then CorrectMean for the new mean.
 */
#include "location/loclib/math/filters/ekf.h"

#include <optional>

namespace vesk::loclib::math::filters {

Matrix PredictEKF(const Vector& x, const Matrix& P, const Matrix& F, const Matrix& Q) {
    if (x.len() == 0) return Matrix();
    return F.mul(P).mul(F.transpose()).add(Q);
}

KPSResult KPS(const Matrix& P, const Matrix& H, const Matrix& R) {
    KPSResult r;
    const Matrix D = P.mul(H.transpose());
    r.S = H.mul(D).add(R);
    std::optional<Matrix> inv = r.S.inverse();
    // A singular S gives a zero S⁻¹ of S's shape, so K is zero and P − K·S·Kᵀ returns P unchanged.
    r.Sinv = inv ? std::move(*inv) : Matrix(r.S.rows(), r.S.cols());
    r.K = D.mul(r.Sinv);
    r.P = P.sub(r.K.mul(r.S).mul(r.K.transpose()));
    return r;
}

Vector CorrectMean(const Vector& x, const Vector& h, const Vector& z, const Matrix& K) {
    return x.add(K.mulVec(z.sub(h)));
}

Corrected CorrectEKF(const Vector& x, const Matrix& P, const Matrix& H, const Vector& h,
                     const Vector& z, const Matrix& R) {
    KPSResult k = KPS(P, H, R);
    return Corrected{CorrectMean(x, h, z, k.K), std::move(k.P)};
}

}  // namespace vesk::loclib::math::filters
