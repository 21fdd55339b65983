/*
 * Checks a map's geo reference and fits a track-to-map transform from weighted pose pairs.
 * AddToSVD folds each pair into the running means and spread sums of an SVDstate, and uses a
 * heading-based rotation until there is enough weight and spread. SVDtoTransformSplit combines one
 * state's means with another state's rotation and solves through the image matrix. It also derives
 * heading and speed uncertainty from the spread the rotation leaves unexplained.
 */
#include "location/loclib/dr/transform.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vesk::loclib::dr {
namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;

double finiteOrZero(double v) { return std::isfinite(v) ? v : 0.0; }

// The not-present transform reports the widest uncertainties, the same caps SVDtoTransformSplit
// applies.
Transform absent() {
    Transform t;
    t.SigSpeed = 1;
    t.SigHead = kTwoPi;
    return t;
}

// Global units per image unit along the image's x axis.
double imageScale(const paths::GeoRef& geo) {
    const auto& c = geo.Params.ImageCorners;
    const auto w = static_cast<double>(geo.Internal.WidthPx);
    // Corner values become doubles before subtracting, so a negative difference cannot wrap.
    // Example: TopLeft (0, 0), TopRight (1000, 0) and width 500 px give hypot(2, 0) = 2.
    const auto f = [](std::uint32_t v) { return static_cast<double>(v); };
    return std::hypot((f(c.TopRight.U) - f(c.TopLeft.U)) / w,
                      (f(c.TopRight.V) - f(c.TopLeft.V)) / w);
}

}  // namespace

bool HasGeoReference(const paths::GeoRef& geo) {
    // The sizes are checked first because imageScale divides by the width.
    if (geo.Internal.WidthPx <= 0 || geo.Internal.HeightPx <= 0) return false;
    if (!geo.Params.ImageCorners.Active) return false;
    const double scale = imageScale(geo);
    return std::isfinite(scale) && scale > 0;
}

coords::UV GetUV(const json::PoseT& pose, const paths::GeoRef& geo) {
    math::Matrix m;
    return coords::XY2UVM(pose.X, pose.Y, geo.Params.ImageCorners, geo.Internal.WidthPx,
                          geo.Internal.HeightPx, m);
}

math::Matrix GetM(const paths::GeoRef& geo) {
    return coords::GetM(geo.Params.ImageCorners, geo.Internal.WidthPx, geo.Internal.HeightPx);
}

bool AddToSVD(SVDstate& s, const json::PoseT& from, const json::PoseT& to, double heading,
              double w) {
    if (s.N >= kMaxSvdWeight || !HasGeoReference(s.Geo)) return false;
    // N grows before the means move, so w / N is the new pair's share of the total weight.
    s.N += w;
    const coords::UV uv = GetUV(to, s.Geo);
    const double dFx = from.X - s.MeanFromX;
    const double dFy = from.Y - s.MeanFromY;
    s.MeanFromX += dFx * w / s.N;
    s.MeanFromY += dFy * w / s.N;
    s.MeanToU += (uv.U - s.MeanToU) * w / s.N;
    s.MeanToV += (uv.V - s.MeanToV) * w / s.N;
    const double du = uv.U - s.MeanToU;
    const double dv = uv.V - s.MeanToV;
    s.H0 += (du * dFx + dv * dFy) * w;
    s.H1 += (dv * dFx - du * dFy) * w;
    // This is the running-variance update. Starting from N 0, a first pair of weight 1 moves the
    // mean onto the pose, so h gains 0 and the fallback below is used.
    s.h += ((from.X - s.MeanFromX) * dFx + (from.Y - s.MeanFromY) * dFy) * w;
    s.A += (du * du + dv * dv) * w;
    if (s.N > 2 && s.h != 0) {
        s.Rc = s.H0 / s.h;
        s.Rs = s.H1 / s.h;
        s.Rh = s.h;
    } else {
        // Poses enter the image matrix with their metres as image units, so a metre of track is
        // one image unit of global coordinates.
        const double m = 1 / imageScale(s.Geo);
        // Example: an image scale of 2 gives m = 0.5, so Rc = 2·cos(heading) and Rs =
        // 2·sin(heading).
        s.Rc = std::cos(heading) / m;
        s.Rs = std::sin(heading) / m;
        s.Rh = 1;
    }
    return true;
}

Transform SVDtoTransformSplit(const SVDstate& ms, const SVDstate& rs) {
    // Without a pair there are no means to carry the track to: the solve would place the track's
    // origin at the image's global origin, hundreds of millions of metres away.
    if (!HasGeoReference(ms.Geo) || !(ms.N > 0)) return absent();
    // ms supplies the means and rs the rotation. The translation makes ms's track mean map exactly
    // onto its image-point mean.
    const double Rc = rs.Rc, Rs = rs.Rs;
    const math::Matrix T(3, 3,
                         {Rc, -Rs, ms.MeanToU - (ms.MeanFromX * Rc - ms.MeanFromY * Rs),  //
                          Rs, Rc, ms.MeanToV - ms.MeanFromX * Rs - ms.MeanFromY * Rc,     //
                          0, 0, 1});
    const std::optional<math::Matrix> X = GetM(ms.Geo).solve(T);
    if (!X) return absent();
    // Entries are divided by the corner w, and any non-finite quotient becomes 0.
    const double w = X->at(2, 2);
    Transform t;
    t.Tx = finiteOrZero(X->at(0, 2) / w);
    t.Ty = finiteOrZero(X->at(1, 2) / w);
    t.Rc = finiteOrZero(X->at(0, 0) / w);
    t.Rs = finiteOrZero(X->at(1, 0) / w);
    const double r2 = Rc * Rc + Rs * Rs;
    double sigma = kTwoPi;
    // Example: A 10, Rh 4 and r² 2 give √(2/8) = 0.5, so SigHead and SigSpeed are both 0.5. A
    // negative ratio gives NaN, which falls back to the caps.
    if (rs.Rh > 0 && r2 > 0) sigma = std::sqrt((rs.A - rs.Rh * r2) / (rs.Rh * r2));
    t.SigHead = std::isfinite(sigma) ? std::min(kTwoPi, sigma) : kTwoPi;
    t.SigSpeed = std::isfinite(sigma) ? std::min(1.0, sigma) : 1.0;
    t.Present = true;
    return t;
}

}  // namespace vesk::loclib::dr

namespace vesk::loclib::json {

VESK_JSON_FIELDS(dr::Transform, fieldOf<&dr::Transform::Present>("Present"),
                 fieldOf<&dr::Transform::Tx>("Tx"), fieldOf<&dr::Transform::Ty>("Ty"),
                 fieldOf<&dr::Transform::Rc>("Rc"), fieldOf<&dr::Transform::Rs>("Rs"),
                 fieldOf<&dr::Transform::SigSpeed>("SigSpeed"),
                 fieldOf<&dr::Transform::SigHead>("SigHead"))

}  // namespace vesk::loclib::json
