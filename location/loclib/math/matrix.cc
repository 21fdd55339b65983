/*
 * Implements vector and matrix arithmetic by copying the left operand and letting CBLAS update the
 * copy in place, and implements inversion and solving through LAPACKE's LU routines on copies, so
 * no method changes its operands. Every library call uses row-major layout with the column count
 * as leading dimension, which matches the flat storage of Matrix. Shape mismatches are caught
 * before any library call and answered with an empty result or nothing.
 */
#include "location/loclib/math/matrix.h"

#include <cblas.h>
#include <lapacke.h>

namespace vesk::loclib::math {
namespace {

// The engine's matrices are at most 16 × 16, far below what OpenBLAS's threads can share out; a
// 3 × 3 solve still woke them on every call, and they spun (sched_yield) on every core for a while
// after each. The matrix layer runs on the calling thread: set once, when the engine is loaded.
[[maybe_unused]] const bool kOneBlasThread = [] {
    openblas_set_num_threads(1);
    return true;
}();

}  // namespace

// daxpy computes r = 1.0·o + r over the copy, so the result is this + o; e.g. (1, 2) + (3, 4)
// gives (4, 6), and two empty vectors pass through with n = 0.
Vector Vector::add(const Vector& o) const {
    if (o.len() != len()) return {};
    Vector r(*this);
    cblas_daxpy(static_cast<int>(len()), 1.0, o.data_.data(), 1, r.data_.data(), 1);
    return r;
}

// The same daxpy with alpha −1 gives this − o; e.g. (1, 2) − (3, 4) gives (−2, −2).
Vector Vector::sub(const Vector& o) const {
    if (o.len() != len()) return {};
    Vector r(*this);
    cblas_daxpy(static_cast<int>(len()), -1.0, o.data_.data(), 1, r.data_.data(), 1);
    return r;
}

Vector Vector::scale(double s) const {
    Vector r(*this);
    // dscal is skipped for an empty vector, so the empty copy comes back as it is.
    if (len() > 0) cblas_dscal(static_cast<int>(len()), s, r.data_.data(), 1);
    return r;
}

Matrix::Matrix(std::size_t rows, std::size_t cols, std::vector<double> data) {
    // On a size mismatch the object stays default, 0 × 0 with no data, which is the state that
    // empty() and the shape checks of the other methods detect.
    if (data.size() != rows * cols) return;
    rows_ = rows;
    cols_ = cols;
    data_ = std::move(data);
}

Matrix Matrix::mul(const Matrix& o) const {
    // Inner dimensions must agree; e.g. a 2×3 times a 3×4 gives a 2×4. Empty operands are refused
    // before dgemm sees a zero dimension.
    if (cols_ != o.rows_ || empty() || o.empty()) return {};
    Matrix r(rows_, o.cols_);
    // dgemm computes r = 1·A·B + 0·r, so the zeros in r are ignored; the leading dimensions are
    // the column counts of A, B and r.
    cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, static_cast<int>(rows_),
                static_cast<int>(o.cols_), static_cast<int>(cols_), 1.0, data_.data(),
                static_cast<int>(cols_), o.data_.data(), static_cast<int>(o.cols_), 0.0,
                r.data_.data(), static_cast<int>(o.cols_));
    return r;
}

Vector Matrix::mulVec(const Vector& v) const {
    if (cols_ != v.len() || empty()) return {};
    Vector r(rows_);
    // dgemv writes y = A·v into r's storage starting at element 0; beta 0 discards r's initial
    // zeros.
    cblas_dgemv(CblasRowMajor, CblasNoTrans, static_cast<int>(rows_), static_cast<int>(cols_), 1.0,
                data_.data(), static_cast<int>(cols_), v.data().data(), 1, 0.0, &r.at(0), 1);
    return r;
}

Matrix Matrix::add(const Matrix& o) const {
    if (rows_ != o.rows_ || cols_ != o.cols_) return {};
    Matrix r(*this);
    // Equal shapes mean equal element order, so one daxpy over the whole flat storage adds element
    // by element.
    if (!empty())
        cblas_daxpy(static_cast<int>(data_.size()), 1.0, o.data_.data(), 1, r.data_.data(), 1);
    return r;
}

Matrix Matrix::sub(const Matrix& o) const {
    if (rows_ != o.rows_ || cols_ != o.cols_) return {};
    Matrix r(*this);
    if (!empty())
        cblas_daxpy(static_cast<int>(data_.size()), -1.0, o.data_.data(), 1, r.data_.data(), 1);
    return r;
}

Matrix Matrix::transpose() const {
    // Element (i, j) is copied to (j, i), and an empty matrix yields an empty transpose.
    Matrix r(cols_, rows_);
    for (std::size_t i = 0; i < rows_; ++i) {
        for (std::size_t j = 0; j < cols_; ++j) r.at(j, i) = at(i, j);
    }
    return r;
}

std::optional<Matrix> Matrix::inverse() const {
    if (rows_ != cols_ || empty()) return std::nullopt;
    const auto n = static_cast<lapack_int>(rows_);
    Matrix r(*this);
    std::vector<lapack_int> pivots(rows_);
    // dgetrf overwrites the copy with its LU factors and pivots; a positive return means an
    // exactly zero pivot and a negative one a bad argument, and both give nothing.
    if (LAPACKE_dgetrf(LAPACK_ROW_MAJOR, n, n, r.data_.data(), n, pivots.data()) != 0)
        return std::nullopt;
    // dgetri turns the factors and the same pivot array into the inverse in place, so it must
    // follow dgetrf on the same buffer.
    if (LAPACKE_dgetri(LAPACK_ROW_MAJOR, n, r.data_.data(), n, pivots.data()) != 0)
        return std::nullopt;
    return r;
}

std::optional<Matrix> Matrix::solve(const Matrix& b) const {
    if (rows_ != cols_ || empty() || b.rows_ != rows_ || b.empty()) return std::nullopt;
    const auto n = static_cast<lapack_int>(rows_);
    const auto nrhs = static_cast<lapack_int>(b.cols_);
    Matrix a(*this);
    Matrix x(b);
    std::vector<lapack_int> pivots(rows_);
    // dgesv factors the copy `a` and overwrites `x`, a copy of b, with the solution; the leading
    // dimension of `x` is nrhs, its column count in row-major layout.
    if (LAPACKE_dgesv(LAPACK_ROW_MAJOR, n, nrhs, a.data_.data(), n, pivots.data(), x.data_.data(),
                      nrhs) != 0)
        return std::nullopt;
    return x;
}

}  // namespace vesk::loclib::math
