// Gaussian state records of the Kalman filters (`Gauss`, `KalmanState`) and their JSON form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "location/location_json/codec.h"
#include "location/loclib/math/matrix.h"

namespace vesk::loclib::math::filters {

struct Gauss {
    std::int64_t Dim = 0;
    Vector Mean;  // Dim values
    Matrix Cov;   // Dim × Dim, row-major

    friend bool operator==(const Gauss&, const Gauss&) = default;
};

// Mean and covariance zero-filled.
Gauss NewGauss(std::int64_t dim);

// The motion filter's state: a Gauss and nothing else.
struct KalmanState : Gauss {};

// Dimension 16 with the identity attitude (mean element 9 = 1); all else 0.
KalmanState NewKalmanState();

// JSON form: {"Mean": [Dim numbers], "Cov": [Dim² numbers, row by row]}; Dim is not written.
std::string EncodeGauss(const Gauss& g);
// Dim becomes the length of "Mean". Text that is not a JSON object of two number lists, or a
// "Cov" whose length is not Dim², is an error and leaves `g` as it was.
bool DecodeGauss(std::string_view text, Gauss& g);

}  // namespace vesk::loclib::math::filters

namespace vesk::loclib::json {

// The form through which a Gauss (and a KalmanState) is written inside engine records. Inside a
// record a "Cov" of the wrong length leaves the field as it was.
struct GaussForm {
    List<double> Mean;
    List<double> Cov;
};
VESK_JSON_RECORD(GaussForm);

template <>
struct FormTraits<math::filters::Gauss> {
    using Form = GaussForm;
    static Form toForm(const math::filters::Gauss& g);
    static void fromForm(Form&& f, math::filters::Gauss& g);
};

template <>
struct FormTraits<math::filters::KalmanState> {
    using Form = GaussForm;
    static Form toForm(const math::filters::KalmanState& k);
    static void fromForm(Form&& f, math::filters::KalmanState& k);
};

}  // namespace vesk::loclib::json
