#include "location/loclib/dr/resample.h"

#include <cmath>
#include <limits>
#include <span>
#include <vector>

#include "location/loclib/dr/angles.h"

namespace vesk::loclib::dr {
namespace {

bool finite(const json::LinearAccT& s) {
    return std::isfinite(s.X) && std::isfinite(s.Y) && std::isfinite(s.Z) && std::isfinite(s.Time);
}
bool finite(const json::GyroscopeT& s) {
    return std::isfinite(s.X) && std::isfinite(s.Y) && std::isfinite(s.Z) && std::isfinite(s.Time);
}
bool finite(const json::QuaternionT& s) {
    return std::isfinite(s.X) && std::isfinite(s.Y) && std::isfinite(s.Z) && std::isfinite(s.W) &&
           std::isfinite(s.Time);
}
bool finite(const json::CompassT& s) {
    return std::isfinite(s.GeoX) && std::isfinite(s.GeoY) && std::isfinite(s.GeoZ) &&
           std::isfinite(s.True) && std::isfinite(s.magnetic) && std::isfinite(s.Time);
}

// The held-over samples still within the gap limit of the grid time `grid` and not later than the
// request's first sample, followed by the request's samples whose readings and time are finite.
// Farther ones (left by a clock that stepped, a gap that restarted the grid or a series in another
// time base) can give no grid sample before the grid restarts; later ones (left by a clock set back
// by less than a request) would put the series out of time order.
template <class T>
std::vector<T> joined(const std::vector<T>& tail, const json::List<T>& samples, double grid) {
    std::vector<T> all;
    all.reserve(tail.size() + (samples ? samples->size() : 0));
    double first = std::numeric_limits<double>::infinity();
    if (samples) {
        for (const T& s : *samples) {
            if (finite(s)) {
                first = s.Time;
                break;
            }
        }
    }
    for (const T& s : tail) {
        if (std::abs(s.Time - grid) <= kMaxGridGap && s.Time <= first) all.push_back(s);
    }
    if (samples) {
        for (const T& s : *samples) {
            if (finite(s)) all.push_back(s);
        }
    }
    return all;
}

// Keeps of a held-over series only the samples before the grid time `start`.
template <class T>
void keepBefore(std::vector<T>& tail, double start) {
    std::erase_if(tail, [&](const T& s) { return !(s.Time < start); });
}

// The grid restarts at `start` with the tails it had: those at or after the new start, which a
// clock set back leaves ahead of it, would lie after the samples of the next request and put its
// working series out of time order.
void restartGrid(InternalState& ns, double start) {
    ns.LastTime = start;
    Sensors& t = ns.Tails;
    keepBefore(t.Accelerometer, start);
    keepBefore(t.RawAcc, start);
    keepBefore(t.Gyroscope, start);
    keepBefore(t.Compass, start);
    keepBefore(t.Quaternion, start);
}

template <class T>
bool none(const json::List<T>& samples) {
    return !samples || samples->empty();
}

// A working series cut at the grid end E.
template <class T>
struct Split {
    std::span<const T> work;  // the samples that bracket the grid times before E
    bool isShort = true;      // no grid sample comes from this series
};

// Cuts S at E: k is the largest index in 1 … n − 1 with S[k − 1] before E. The new tail is S from
// k − 1 to its end and the working part S[0 … k]; without such k (or with fewer than two samples)
// the series is short and its whole becomes the tail.
template <class T>
Split<T> split(const std::vector<T>& s, double end, std::vector<T>& tail) {
    const std::size_t n = s.size();
    std::size_t k = 0;
    for (std::size_t j = n; j-- > 1;) {
        if (s[j - 1].Time < end) {
            k = j;
            break;
        }
    }
    if (n < 2 || k == 0) {
        tail = s;
        return {};
    }
    tail.assign(s.begin() + static_cast<std::ptrdiff_t>(k - 1), s.end());
    return {std::span<const T>(s.data(), k + 1), false};
}

// Walks one series forward along the grid: the last sample before t and the one after it.
template <class T>
class Cursor {
public:
    explicit Cursor(std::span<const T> work) : work_(work) {}

    // Sets p, q and the weight of q for grid time t.
    void at(double t, const T*& p, const T*& q, double& w) {
        while (i_ + 2 < work_.size() && work_[i_ + 1].Time < t) ++i_;
        p = &work_[i_];
        q = &work_[i_ + 1];
        w = q->Time == p->Time ? 0.0 : (t - p->Time) / (q->Time - p->Time);
    }

private:
    std::span<const T> work_;
    std::size_t i_ = 0;
};

double mix(double p, double q, double w) { return w * q + (1 - w) * p; }

// The heading between p and q (degrees) along the shorter arc, in (−180, 180].
double mixHeading(double p, double q, double w) {
    const double a = p / kDegPerRadian, b = q / kDegPerRadian;
    return std::atan2((1 - w) * std::sin(a) + w * std::sin(b),
                      (1 - w) * std::cos(a) + w * std::cos(b)) *
           kDegPerRadian;
}

void rollEstimates(const json::EpRequestT& request, const InternalState& old, InternalState& ns) {
    const auto noFix = [](const json::LocationT& l) { return l.Raw.X == 0 || l.Raw.Y == 0; };
    ns.LastLocations = old.Locations;
    if (noFix(old.Locations.Backend)) ns.LastLocations.Backend = old.LastLocations.Backend;
    ns.Locations = request.LocationEstimates;
    if (noFix(request.LocationEstimates.Backend)) ns.Locations.Backend = ns.LastLocations.Backend;
}

}  // namespace

Resampled ResampleSensors(const json::EpRequestT& request, const InternalState& state) {
    Resampled out{{}, state};
    InternalState& ns = out.state;
    rollEstimates(request, state, ns);

    // A request without acceleration, gyroscope, compass or attitude: the tails and the grid stay.
    if ((none(request.LinearAcc) && none(request.RawAcc)) || none(request.Gyroscope) ||
        none(request.Compass) || none(request.Quaternion))
        return out;

    const double start = state.LastTime;
    const Sensors& held = state.Tails;
    const std::vector<json::LinearAccT> acc = joined(held.Accelerometer, request.LinearAcc, start);
    const std::vector<json::LinearAccT> raw = joined(held.RawAcc, request.RawAcc, start);
    const std::vector<json::GyroscopeT> gyro = joined(held.Gyroscope, request.Gyroscope, start);
    const std::vector<json::CompassT> compass = joined(held.Compass, request.Compass, start);
    const std::vector<json::QuaternionT> quat = joined(held.Quaternion, request.Quaternion, start);

    // The grid ends at the last grid time before the earliest series end.
    double earliestEnd = std::numeric_limits<double>::infinity();
    const auto lastTime = [&](const auto& s) {
        if (!s.empty() && s.back().Time < earliestEnd) earliestEnd = s.back().Time;
    };
    lastTime(acc);
    lastTime(raw);
    lastTime(gyro);
    lastTime(compass);
    lastTime(quat);
    const double end = start + kGridStep * std::trunc((earliestEnd - start) / kGridStep);
    // A grid that cannot be placed (times out of range) starts again as on a new state.
    if (!std::isfinite(start) || !std::isfinite(end)) {
        restartGrid(ns, 0);
        return out;
    }
    // A gap of more than 10 s, or a clock that stepped back before the grid: no grid samples, and
    // the grid restarts at the new LastTime with the tails that lie before it.
    if (end < start || end - start > kMaxGridGap) {
        restartGrid(ns, end + kGridStep);
        return out;
    }
    ns.LastTime = end + kGridStep;

    Sensors& tails = ns.Tails;
    const Split<json::LinearAccT> sAcc = split(acc, end, tails.Accelerometer);
    const Split<json::LinearAccT> sRaw = split(raw, end, tails.RawAcc);
    const Split<json::GyroscopeT> sGyro = split(gyro, end, tails.Gyroscope);
    const Split<json::QuaternionT> sQuat = split(quat, end, tails.Quaternion);
    const Split<json::CompassT> sCompass = split(compass, end, tails.Compass);
    if ((sAcc.isShort && sRaw.isShort) || sGyro.isShort || sCompass.isShort || sQuat.isShort)
        return out;

    Cursor<json::LinearAccT> cAcc(sAcc.work), cRaw(sRaw.work);
    Cursor<json::GyroscopeT> cGyro(sGyro.work);
    Cursor<json::QuaternionT> cQuat(sQuat.work);
    Cursor<json::CompassT> cCompass(sCompass.work);
    Sensors& r = out.sensors;
    // 0 <= end - start <= 10 s here.
    const auto expected = static_cast<std::size_t>(std::lround((end - start) / kGridStep)) + 1;
    if (!sAcc.isShort) r.Accelerometer.reserve(expected);
    if (!sRaw.isShort) r.RawAcc.reserve(expected);
    r.Gyroscope.reserve(expected);
    r.Quaternion.reserve(expected);
    r.Compass.reserve(expected);
    // Grid times by repeated addition, stopping half a step before E: the additions round (at
    // today's epoch times by about 1e-8 s each), and comparing with E itself would let a time a
    // hair below E through.
    const double stop = end - kGridStep / 2;
    for (double t = start; t < stop; t += kGridStep) {
        double w = 0;
        if (!sAcc.isShort) {
            const json::LinearAccT *p, *q;
            cAcc.at(t, p, q, w);
            r.Accelerometer.push_back({kGravity * mix(p->X, q->X, w), kGravity * mix(p->Y, q->Y, w),
                                       kGravity * mix(p->Z, q->Z, w), t});
        }
        if (!sRaw.isShort) {
            const json::LinearAccT *p, *q;
            cRaw.at(t, p, q, w);
            r.RawAcc.push_back({mix(p->X, q->X, w), mix(p->Y, q->Y, w), mix(p->Z, q->Z, w), t});
        }
        {
            const json::GyroscopeT *p, *q;
            cGyro.at(t, p, q, w);
            r.Gyroscope.push_back({mix(p->X, q->X, w), mix(p->Y, q->Y, w), mix(p->Z, q->Z, w), t});
        }
        {
            const json::QuaternionT *p, *q;
            cQuat.at(t, p, q, w);
            r.Quaternion.push_back({mix(p->X, q->X, w), mix(p->Y, q->Y, w), mix(p->Z, q->Z, w),
                                    mix(p->W, q->W, w), t});
        }
        {
            const json::CompassT *p, *q;
            cCompass.at(t, p, q, w);
            json::CompassT c;
            c.GeoX = mix(p->GeoX, q->GeoX, w);
            c.GeoY = mix(p->GeoY, q->GeoY, w);
            c.GeoZ = mix(p->GeoZ, q->GeoZ, w);
            c.True = mixHeading(p->True, q->True, w);
            c.magnetic = mixHeading(p->magnetic, q->magnetic, w);
            c.accuracy = 0;
            c.Time = t;
            r.Compass.push_back(c);
        }
    }
    return out;
}

}  // namespace vesk::loclib::dr
