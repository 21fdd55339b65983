// Dense row-major matrices and vectors of doubles over CBLAS and LAPACKE.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace vesk::loclib::math {

class Vector {
public:
    Vector() = default;
    explicit Vector(std::size_t n) : data_(n, 0.0) {}
    explicit Vector(std::vector<double> data) : data_(std::move(data)) {}

    std::size_t len() const { return data_.size(); }
    double& at(std::size_t i) { return data_[i]; }
    double at(std::size_t i) const { return data_[i]; }
    const std::vector<double>& data() const { return data_; }

    // Element-wise sums and differences; an empty vector when the lengths differ.
    Vector add(const Vector& o) const;
    Vector sub(const Vector& o) const;
    Vector scale(double s) const;

    friend bool operator==(const Vector&, const Vector&) = default;

private:
    std::vector<double> data_;
};

class Matrix {
public:
    Matrix() = default;
    // Zero-filled.
    Matrix(std::size_t rows, std::size_t cols)
        : rows_(rows), cols_(cols), data_(rows * cols, 0.0) {}
    // Backed by the given row-major data; an empty matrix when the size does not match.
    Matrix(std::size_t rows, std::size_t cols, std::vector<double> data);

    std::size_t rows() const { return rows_; }
    std::size_t cols() const { return cols_; }
    bool empty() const { return data_.empty(); }
    double& at(std::size_t r, std::size_t c) { return data_[r * cols_ + c]; }
    double at(std::size_t r, std::size_t c) const { return data_[r * cols_ + c]; }
    const std::vector<double>& data() const { return data_; }

    // Products, sums and differences; an empty matrix (or vector) when the shapes differ.
    Matrix mul(const Matrix& o) const;
    Vector mulVec(const Vector& v) const;
    Matrix add(const Matrix& o) const;
    Matrix sub(const Matrix& o) const;
    Matrix transpose() const;
    Matrix clone() const { return *this; }
    // The inverse of a square matrix (LU factorisation with partial pivoting); nothing when
    // the matrix is not square, is empty or is exactly singular.
    std::optional<Matrix> inverse() const;
    // X with this·X = b for a square matrix and b of as many rows; nothing when the shapes
    // do not fit or the matrix is exactly singular.
    std::optional<Matrix> solve(const Matrix& b) const;

    friend bool operator==(const Matrix&, const Matrix&) = default;

private:
    std::size_t rows_ = 0;
    std::size_t cols_ = 0;
    std::vector<double> data_;
};

}  // namespace vesk::loclib::math
