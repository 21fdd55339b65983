// Generic extended Kalman filter steps over the dense matrix type: predict, gain, correct.
//
// x is the state mean (n), P its covariance (n × n), F the transition (n × n), Q the process
// noise (n × n), H the measurement matrix (m × n), h the predicted and z the observed measurement
// (m), R the measurement noise (m × m). Every result is a new value; a shape mismatch gives empty
// results (the matrix layer's rule).
#pragma once

#include "location/loclib/math/matrix.h"

namespace vesk::loclib::math::filters {

// P' = F·P·Fᵀ + Q. x is not changed or used beyond its dimension: an empty x gives a 0 × 0 P'.
Matrix PredictEKF(const Vector& x, const Matrix& P, const Matrix& F, const Matrix& Q);

struct KPSResult {
    Matrix K;     // P·Hᵀ·S⁻¹, n × m
    Matrix P;     // P − K·S·Kᵀ, n × n (plain form: no Joseph form, no symmetrisation)
    Matrix S;     // H·P·Hᵀ + R, m × m
    Matrix Sinv;  // S⁻¹
};

// Products in this order: D = P·Hᵀ; S = H·D + R; S⁻¹; K = D·S⁻¹; P' = P − (K·S)·Kᵀ.
// An S that cannot be inverted (exactly singular) carries no usable information: S⁻¹ and K are
// then zero, so the correction leaves the mean and covariance as they were.
KPSResult KPS(const Matrix& P, const Matrix& H, const Matrix& R);

// x + K·(z − h).
Vector CorrectMean(const Vector& x, const Vector& h, const Vector& z, const Matrix& K);

struct Corrected {
    Vector x;
    Matrix P;
};

// K and P' from KPS(P, H, R), then x' = CorrectMean(x, h, z, K).
Corrected CorrectEKF(const Vector& x, const Matrix& P, const Matrix& H, const Vector& h,
                     const Vector& z, const Matrix& R);

}  // namespace vesk::loclib::math::filters
