/*
 * Converts Gauss and KalmanState to and from a JSON object holding a flat Mean list and a Cov list
 * of Dim² numbers. KalmanState is read and written through the Gauss traits, as its Gauss part.
 */
#include "location/loclib/math/filters/gauss.h"

namespace vesk::loclib::math::filters {
namespace {

// Builds a Gauss from its decoded form; false when "Cov" does not hold Dim² numbers.
bool buildGauss(json::GaussForm&& f, Gauss& g) {
    // A missing Mean or Cov counts as empty, so an object with neither decodes to a zero-dimension
    // Gauss.
    std::vector<double> mean = f.Mean ? std::move(*f.Mean) : std::vector<double>{};
    std::vector<double> cov = f.Cov ? std::move(*f.Cov) : std::vector<double>{};
    const std::size_t n = mean.size();
    // A Mean of 3 needs a Cov of 9 numbers; on a mismatch g is left as it was.
    if (cov.size() != n * n) return false;
    g.Dim = static_cast<std::int64_t>(n);
    g.Mean = Vector(std::move(mean));
    g.Cov = n == 0 ? Matrix() : Matrix(n, n, std::move(cov));
    return true;
}

}  // namespace

Gauss NewGauss(std::int64_t dim) {
    // A negative dimension gives an empty Gauss.
    const auto n = static_cast<std::size_t>(dim < 0 ? 0 : dim);
    return Gauss{static_cast<std::int64_t>(n), Vector(n), Matrix(n, n)};
}

KalmanState NewKalmanState() {
    // A 16-dimension state whose mean and covariance are zero apart from mean element 9, which is
    // set to 1.
    KalmanState k{NewGauss(16)};
    k.Mean.at(9) = 1;
    return k;
}

std::string EncodeGauss(const Gauss& g) { return json::encode(json::FormTraits<Gauss>::toForm(g)); }

bool DecodeGauss(std::string_view text, Gauss& g) {
    // The codec reads a value of another kind as an empty record; a Gauss must be an object.
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    // Empty or whitespace-only text also fails here.
    if (first == std::string_view::npos || text[first] != '{') return false;
    json::GaussForm f;
    if (json::decode(text, f) != json::DecodeStatus::Ok) return false;
    return buildGauss(std::move(f), g);
}

}  // namespace vesk::loclib::math::filters

namespace vesk::loclib::json {

VESK_JSON_FIELDS(GaussForm, fieldOf<&GaussForm::Mean>("Mean"), fieldOf<&GaussForm::Cov>("Cov"))

GaussForm FormTraits<math::filters::Gauss>::toForm(const math::filters::Gauss& g) {
    return GaussForm{g.Mean.data(), g.Cov.data()};
}

void FormTraits<math::filters::Gauss>::fromForm(GaussForm&& f, math::filters::Gauss& g) {
    // The result of buildGauss is dropped, so a Cov of the wrong size leaves g unchanged without
    // any failure reported.
    math::filters::buildGauss(std::move(f), g);
}

GaussForm FormTraits<math::filters::KalmanState>::toForm(const math::filters::KalmanState& k) {
    return FormTraits<math::filters::Gauss>::toForm(k);
}

void FormTraits<math::filters::KalmanState>::fromForm(GaussForm&& f,
                                                      math::filters::KalmanState& k) {
    FormTraits<math::filters::Gauss>::fromForm(std::move(f), k);
}

}  // namespace vesk::loclib::json
