// The track-to-map transform: a similarity (rotation, scale, translation) fitted per map from the
// phone's inertial track onto the cloud's or the grid's fixes, in the map's image coordinates.
#pragma once

#include <cstdint>

#include "location/location_json/codec.h"
#include "location/location_json/request.h"
#include "location/loclib/coords/coords.h"
#include "location/loclib/math/matrix.h"
#include "location/loclib/paths/paths.h"

namespace vesk::loclib::dr {

// Track metres to map metres: X = Tx + Rc·x − Rs·y, Y = Ty + Rs·x + Rc·y.
struct Transform {
    bool Present = false;
    double Tx = 0, Ty = 0;  // translation, metres
    double Rc = 0, Rs = 0;  // rotation and scale
    double SigSpeed = 0, SigHead = 0;

    friend bool operator==(const Transform&, const Transform&) = default;
};

// The weighted sums behind one map's transform.
struct SVDstate {
    double N = 0;                         // accumulated weight
    double MeanFromX = 0, MeanFromY = 0;  // weighted mean of the track, metres
    double MeanToU = 0, MeanToV = 0;      // weighted mean of the fixes, image coordinates
    double H0 = 0, H1 = 0;                // cross terms
    double h = 0;                         // spread of the track
    double A = 0;                         // spread of the fixes
    double Rc = 0, Rs = 0;                // fitted rotation and scale
    double Rh = 0;                        // the spread behind them
    paths::GeoRef Geo;
    Transform T;
};

// Weight at which a map's sums stop taking pairs.
inline constexpr double kMaxSvdWeight = 30;

// True when the geo-reference places the map on the globe: a positive image size, active corners
// and a finite, positive scale of global units per image unit. Without one there is no image
// coordinate to fit in, and the transform stays absent.
bool HasGeoReference(const paths::GeoRef& geo);

// The pose's x and y (metres, taken as image units of the geo-reference) in global coordinates.
coords::UV GetUV(const json::PoseT& pose, const paths::GeoRef& geo);
// The image-to-global matrix of the geo-reference.
math::Matrix GetM(const paths::GeoRef& geo);

// Adds one (track, fix) pair with weight w; false (and nothing changes) once N has reached 30, or
// when the map has no geo-reference. Until N exceeds 2 the rotation comes from the heading
// (radians), one metre of track to one image unit (poses enter the image matrix with their metres
// as image units).
bool AddToSVD(SVDstate& svd, const json::PoseT& from, const json::PoseT& to, double heading,
              double w);

// The transform from the means of one map state and the rotation of another, carried back from
// image to map coordinates. Absent (zero, with the widest spreads) when the mean source has no
// geo-reference, no pair yet, or an image matrix that cannot be solved.
Transform SVDtoTransformSplit(const SVDstate& meanSource, const SVDstate& rotationSource);
inline Transform SVDtoTransform(const SVDstate& svd) { return SVDtoTransformSplit(svd, svd); }

}  // namespace vesk::loclib::dr

namespace vesk::loclib::json {
VESK_JSON_RECORD(dr::Transform);
}  // namespace vesk::loclib::json
