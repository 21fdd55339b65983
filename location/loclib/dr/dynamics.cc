/*
 * Implements the per-request sensor step. Dynamics prepares a copy of the state with the map
 * configuration, north, declination and resampled sensors, then hands it to the iOS or Android
 * filter. Both filters feed each sample's attitude and acceleration through TrackRun. TrackRun
 * detects motion with an IIR filter on accumulated energy, advances a 1 cm step along the heading
 * per moving sample, and writes the track into the new state and history in finish.
 * transformedPose then derives SVD2 from the sensor transform, and iOS also fits the track to the
 * RSSI track with running means. Non-finite values are caught at each stage so that the stored
 * state stays finite.
 */
#include "location/loclib/dr/dynamics.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <string>

#include "location/loclib/dr/angles.h"
#include "location/loclib/dr/kalman_model.h"
#include "location/loclib/dr/resample.h"
#include "location/loclib/math/filters/ekf.h"
#include "location/loclib/math/quaternion/quaternion.h"
#include "location/loclib/motion/lowpass.h"

namespace vesk::loclib::dr {
namespace {

// The energy is measured in units of g², so each squared acceleration is divided by g².
constexpr double kGravitySquared = kGravity * kGravity;

template <class Range>
bool allFinite(const Range& values) {
    for (const auto v : values) {
        if (!std::isfinite(v)) return false;
    }
    return true;
}

bool finite(const math::filters::KalmanState& kf) {
    return allFinite(kf.Mean.data()) && allFinite(kf.Cov.data());
}

bool finite(const math::quaternion::QuaternionT& q) {
    return std::isfinite(q.W) && std::isfinite(q.X) && std::isfinite(q.Y) && std::isfinite(q.Z);
}

// The per-sample motion detection and track integration both filters share.
class TrackRun {
public:
    // The entry DeadReckon stored for this key supplies MidDate, in nanoseconds; t0_ holds it in
    // seconds for the nearest-sample search.
    TrackRun(std::uint64_t key, const State& state) {
        const AllEstimates* found = state.Internal.Estimates.find(key);
        if (found) {
            entry = *found;
        } else {
            entry.Key = key;
        }
        t0_ = static_cast<double>(entry.MidDate) * 1e-9;
        // A filter state or track that is not finite starts again.
        motion_ = state.Internal.SVD.MotionState;
        // A motion state of the wrong length or with a non-finite value is reset to zeros.
        if (motion_.size() != static_cast<std::size_t>(motion::Order) || !allFinite(motion_))
            motion_.assign(motion::Order, 0.0f);
        nobs_ = state.Internal.SVD.NObs;
        x = state.External.Inertial.X;
        y = state.External.Inertial.Y;
        // Both coordinates are reset together when either one is not finite.
        if (!std::isfinite(x) || !std::isfinite(y)) x = y = 0;
    }

    std::int64_t observations() const { return nobs_; }

    // One sample: attitude quaternion (w, x, y, z), acceleration in m/s², sample time. A sample
    // whose heading term, energy or motion filter output is not finite is dropped (false): it
    // would leave the track or the filter not finite for good.
    bool sample(double qw, double qx, double qy, double qz, double ax, double ay, double az,
                double time) {
        // Heading terms from the quaternion, normalised to a unit vector; a zero length keeps (1,
        // 0). For example, the identity quaternion (1, 0, 0, 0) gives (0, 1).
        const double hx = 2 * (qx * qy + qz * qw);
        const double hy = qw * qw - qx * qx + qy * qy - qz * qz;
        const double n = std::sqrt(hx * hx + hy * hy);
        double hex = 1, hey = 0;
        if (n > 0) {
            hex = hx / n;
            hey = hy / n;
        }
        // The energy builds up over the run's samples from 0; each reading adds its squared length
        // in g², so a reading of 1 g adds 1.
        const double energy = energy_ + (ax * ax + ay * ay + az * az) / kGravitySquared;
        const auto input = static_cast<float>(energy);
        // The inputs are checked before IIR so that the filter state is never fed a non-finite
        // value.
        if (!std::isfinite(hex) || !std::isfinite(hey) || !std::isfinite(input)) return false;
        motion::IIRResult r = motion::IIR(kMotionRateHz, motion_, input);
        // When the output is not finite, the motion state is cleared and energy_ keeps its
        // previous value.
        if (!std::isfinite(r.output) || !allFinite(r.state)) {
            motion_.assign(motion::Order, 0.0f);
            return false;
        }
        ex = hex;
        ey = hey;
        energy_ = energy;
        motion_ = std::move(r.state);
        // A sample counts as moving when the detector output exceeds 0.5. Each moving sample
        // advances 0.01 m along the heading, so 100 moving samples add 1 m.
        if (r.output > kMovingOutput) {
            ++moving_;
            m = 1;
        } else {
            ++still_;
            m = 0;
        }
        x += m * kStepPerSample * ex;
        y += m * kStepPerSample * ey;
        // The track position of the sample nearest mid-request becomes the mid-request pose.
        const double gap = std::abs(t0_ - time);
        if (gap < closest_) {
            closest_ = gap;
            midX_ = x;
            midY_ = y;
        }
        // Only accepted samples are counted. The count is carried in the state across requests and
        // weights Android's gravity mean.
        ++nobs_;
        return true;
    }

    // Moving share of the samples: 0 (Pmotion) or 1 (the speed terms) without samples.
    double moving(double none) const {
        // For example, 30 moving samples out of 100 give 0.3.
        const auto all = moving_ + still_;
        return all == 0 ? none : static_cast<double>(moving_) / static_cast<double>(all);
    }

    // Writes the track into the fresh copy ns: motion state, inertial pose, motion probability
    // and the history entry of the request.
    void finish(const Sensors& sensors, State& ns) {
        ns.Internal.SVD.NObs = nobs_;
        ns.Internal.SVD.MotionState = motion_;
        json::PoseT& in = ns.External.Inertial;
        in.X = x;
        in.Y = y;
        in.Z = 1;
        in.Q = json::QuaternionT{0, 0, 0, 1, 0};
        // The newest finite quaternion is found by scanning backward; the preset value stays when
        // none is finite.
        for (auto it = sensors.Quaternion.rbegin(); it != sensors.Quaternion.rend(); ++it) {
            if (std::isfinite(it->X) && std::isfinite(it->Y) && std::isfinite(it->Z) &&
                std::isfinite(it->W)) {
                in.Q = *it;
                break;
            }
        }
        // A heading vector of (0, −1) gives 0 and (1, 0) gives π/2.
        in.Heading = std::atan2(ex, -ey);
        in.MapId = ns.External.MapId;
        ns.External.Pmotion = moving(0);

        entry.Sensors.Pose = json::PoseT{};
        entry.Sensors.Pose.MapId = ns.External.MapId;
        entry.Sensors.Pose.X = x;
        entry.Sensors.Pose.Y = y;
        entry.Sensors.Pose.Z = 1;
        entry.Sensors.Present = true;
        entry.MidSensors.Pose = json::PoseT{};
        entry.MidSensors.Pose.MapId = ns.External.MapId;
        entry.MidSensors.Pose.X = midX_;
        entry.MidSensors.Pose.Y = midY_;
        entry.MidSensors.Pose.Z = 1;
        // A mid-request pose at the exact origin counts as absent.
        entry.MidSensors.Present = midX_ * midX_ + midY_ * midY_ > 0;
        // DeadReckon later reads this entry back from the new state's history.
        ns.Internal.Estimates.store(entry.Key, entry);
    }

    AllEstimates entry;
    double x = 0, y = 0;    // track position
    double ex = 1, ey = 0;  // heading vector
    int m = 0;              // the last sample's moving flag

private:
    double t0_ = 0;
    // The motion detector's filter state, of length motion::Order.
    std::vector<float> motion_;
    std::int64_t nobs_ = 0;
    double energy_ = 0;
    std::int64_t moving_ = 0, still_ = 0;
    // Starts at infinity so the first accepted sample becomes the mid-request candidate.
    double closest_ = std::numeric_limits<double>::infinity();
    double midX_ = 0, midY_ = 0;
};

// The transformed sensor pose SVD2 and its spreads. `north` is that of the state given to the
// filter, `previousSpeed` its SVD2 speed, M the magnetic angle (radians).
void transformedPose(State& ns, const TrackRun& run, double north, double previousSpeed, double M) {
    const Transform& t = ns.Internal.SensorTransform;
    ns.Internal.MagneticAngle = M;
    // The heading spread in degrees, floored at 1. AngleSd grows toward 90: a = 90 gives 8100 /
    // √16200 ≈ 63.6.
    const double a = std::max(t.SigHead * kDegPerRadian, 1.0);
    ns.External.AngleSd = 90 * a / std::sqrt(a * a + 8100);
    json::PoseT& p = ns.External.SVD2;
    // The track is rotated and scaled by (Rc, Rs), then translated by (Tx, Ty).
    p.X = t.Tx + t.Rc * run.x - t.Rs * run.y;
    p.Y = t.Ty + t.Rs * run.x + t.Rc * run.y;
    // The heading of the transformed track relative to the map's north.
    const double phi =
        std::atan2(t.Rc * run.ex - t.Rs * run.ey, -(t.Rc * run.ey + t.Rs * run.ex)) - north;
    const double sh = t.SigHead * kDegPerRadian;
    // The weight of the track heading against the magnetic angle: sh = 0 gives k = 1, and sh = 90
    // gives an even blend. The blend is done on sines and cosines, so angles on either side of ±π
    // average correctly.
    const double k = 8100 / (sh * sh + 8100);
    p.Heading = kDegPerRadian * std::atan2(k * std::sin(phi) + (1 - k) * std::sin(M),
                                           k * std::cos(phi) + (1 - k) * std::cos(M));
    // With previousSpeed 1 and SigSpeed 1: s = 1, SpeedSd ≈ 0.707, k2 = 2/3, and the speed is 1/3
    // + 2/3 · scale · m · share, capped at 2.
    const double s = std::max(previousSpeed * t.SigSpeed, 0.01);
    ns.External.SpeedSd = s / std::sqrt(s * s + 1);
    const double k2 = 1 / (ns.External.SpeedSd * ns.External.SpeedSd + 1);
    p.Speed =
        std::min(2.0, (1 - k2) + k2 * std::sqrt(t.Rc * t.Rc + t.Rs * t.Rs) * run.m * run.moving(1));
    p.MapId = ns.External.MapId;
}

// The iOS alignment of the inertial track with the RSSI track (the SVD pose).
void alignedPose(State& ns, const TrackRun& run, const Sensors& sensors, double north,
                 bool backendFix) {
    AlignmentSVD& a = ns.Internal.SVD;
    const double xr = ns.External.RSSI.X, yr = ns.External.RSSI.Y;
    // Theta is the compass's true heading plus north, in radians; delta is how far the inertial
    // heading is from it.
    const double theta =
        north + (sensors.Compass.empty() ? 0 : sensors.Compass.back().True / kDegPerRadian);
    const double delta = theta - ns.External.Inertial.Heading;
    double alpha = 0, beta = 0;
    // Until two non-zero RSSI points have been counted, the means restart at the current points
    // and the fit is a pure rotation by delta.
    if (a.N < 2) {
        a.MeanFromX = run.x;
        a.MeanFromY = run.y;
        a.MeanToX = xr;
        a.MeanToY = yr;
        a.H = {std::cos(delta), -std::sin(delta), std::sin(delta), std::cos(delta)};
        a.Hmag = 2;
        alpha = std::cos(delta);
        beta = std::sin(delta);
    } else {
        // The means are exact averages up to N = 29, for example w = 1/3 at N = 2. After that w
        // stays 1/31, so the means decay.
        const double w = a.N < 30 ? 1.0 / static_cast<double>(a.N + 1) : 1.0 / 31;
        const double dFx = run.x - a.MeanFromX, dFy = run.y - a.MeanFromY;
        a.MeanFromX += w * dFx;
        a.MeanFromY += w * dFy;
        const double dTx = w * (xr - a.MeanToX), dTy = w * (yr - a.MeanToY);
        a.MeanToX += dTx;
        a.MeanToY += dTy;
        std::vector<double> h = a.H;
        h.resize(4, 0.0);
        // H is the decaying cross-product of the track and RSSI deviations, and Hmag is the
        // track's spread. alpha and beta are the scale·cos and scale·sin of the least-squares
        // similarity mapping one onto the other.
        a.H = {(1 - w) * (h[0] + dTx * dFx), (1 - w) * (h[1] + dTx * dFy),
               (1 - w) * (h[2] + dTy * dFx), (1 - w) * (h[3] + dTy * dFy)};
        a.Hmag = (a.Hmag + w * (dFx * dFx + dFy * dFy)) * (1 - w);
        alpha = (a.H[0] + a.H[3]) / a.Hmag;
        beta = (a.H[2] - a.H[1]) / a.Hmag;
    }
    json::PoseT& p = ns.External.SVD;
    // The track point is mapped about the track mean onto the RSSI mean.
    p.X = (run.x - a.MeanFromX) * alpha - (run.y - a.MeanFromY) * beta + a.MeanToX;
    p.Y = (run.x - a.MeanFromX) * beta + (run.y - a.MeanFromY) * alpha + a.MeanToY;
    p.Heading =
        kDegPerRadian *
        (std::atan2(alpha * run.ex - beta * run.ey, -(beta * run.ex + alpha * run.ey)) - north);
    // With a cloud fix, the pose and the RSSI mean move a seventh of the way toward the state's
    // snapped backend pose.
    if (backendFix) {
        const json::PoseT& b = ns.Internal.Locations.Backend.Snapped;
        const double dx = (b.X - p.X) / 7, dy = (b.Y - p.Y) / 7;
        p.X += dx;
        p.Y += dy;
        a.MeanToX += dx;
        a.MeanToY += dy;
    }
    p.Speed = std::sqrt(alpha * alpha + beta * beta) * run.m * run.moving(1);
    p.MapId = ns.External.MapId;
    // Only a non-zero RSSI point advances N.
    if (xr * xr + yr * yr > 0) ++a.N;
}

// The alignment accumulator and its pose are finite.
bool finiteAlignment(const State& ns) {
    const AlignmentSVD& a = ns.Internal.SVD;
    const json::PoseT& p = ns.External.SVD;
    return allFinite(std::initializer_list<double>{a.MeanFromX, a.MeanFromY, a.MeanToX, a.MeanToY,
                                                   a.Hmag, p.X, p.Y, p.Heading, p.Speed}) &&
           allFinite(a.H);
}

// The alignment; one that has become not finite (from extreme RSSI or cloud positions) starts
// again from this request, and its pose is left at zero when even that is not finite.
void alignedPoseRestarting(State& ns, const TrackRun& run, const Sensors& sensors, double north,
                           bool backendFix) {
    // NObs and MotionState live in the same record as the fit and were just written by finish, so
    // every reset restores them.
    const AlignmentSVD before = ns.Internal.SVD;
    alignedPose(ns, run, sensors, north, backendFix);
    if (finiteAlignment(ns)) return;
    AlignmentSVD& a = ns.Internal.SVD;
    a = AlignmentSVD{};
    a.NObs = before.NObs;
    a.MotionState = before.MotionState;
    // The retry starts from an empty fit, so it takes the seeding branch with this request's
    // points.
    alignedPose(ns, run, sensors, north, backendFix);
    if (finiteAlignment(ns)) return;
    a = AlignmentSVD{};
    a.NObs = before.NObs;
    a.MotionState = before.MotionState;
    // The map id is kept so that the zeroed pose still names its map.
    const std::string mapId = ns.External.SVD.MapId;
    ns.External.SVD = json::PoseT{};
    ns.External.SVD.MapId = mapId;
}

// A magnetic angle that is not finite (sums of extreme readings) counts as none.
double magneticOrNone(double m) { return std::isfinite(m) ? m : 0.0; }

// A reading whose components, and the square of its length, are finite.
bool finite3(double x, double y, double z) { return std::isfinite(x * x + y * y + z * z); }

}  // namespace

State FilterIOS2(std::uint64_t key, const Sensors& sensors, const State& state, bool backendFix) {
    TrackRun run(key, state);
    // Quaternion i is paired with accelerometer sample i. A rejected sample is simply left out,
    // because the track and counts change only on acceptance.
    const std::size_t n = std::min(sensors.Quaternion.size(), sensors.Accelerometer.size());
    for (std::size_t i = 0; i < n; ++i) {
        const json::QuaternionT& q = sensors.Quaternion[i];
        const json::LinearAccT& a = sensors.Accelerometer[i];
        run.sample(q.W, q.X, q.Y, q.Z, a.X, a.Y, a.Z, q.Time);
    }
    // The copy is made after the run, so TrackRun reads only the given state.
    State ns = CopyState(state);
    run.finish(sensors, ns);
    // M is the last compass reading's true heading in radians, or 0 without a compass.
    const double M =
        magneticOrNone(sensors.Compass.empty() ? 0 : sensors.Compass.back().True / kDegPerRadian);
    transformedPose(ns, run, state.External.North, state.External.SVD2.Speed, M);
    alignedPoseRestarting(ns, run, sensors, state.External.North, backendFix);
    return ns;
}

State FilterAndroid2(std::uint64_t key, const Sensors& sensors, const State& state,
                     bool /*backendFix*/) {
    using math::Matrix;
    using math::Vector;
    using math::quaternion::QuaternionT;
    namespace f = math::filters;

    TrackRun run(key, state);
    // A filter or gravity estimate that is not finite starts again.
    f::KalmanState kf = state.Internal.KF;
    // A filter whose dimension or shapes differ from the 16-state model, or that is not finite, is
    // rebuilt.
    if (kf.Dim != kKalmanDim || kf.Mean.len() != 16 || kf.Cov.rows() != 16 || kf.Cov.cols() != 16 ||
        !finite(kf))
        kf = f::NewKalmanState();
    Vector G = state.Internal.Gravity.len() == 3 && allFinite(state.Internal.Gravity.data())
                   ? state.Internal.Gravity
                   : Vector(3);
    // Mean entries 9 to 12 hold the attitude quaternion.
    QuaternionT q{kf.Mean.at(9), kf.Mean.at(10), kf.Mean.at(11), kf.Mean.at(12)};

    const std::size_t n = std::min(sensors.RawAcc.size(), sensors.Gyroscope.size());
    for (std::size_t i = 0; i < n; ++i) {
        const json::GyroscopeT& g = sensors.Gyroscope[i];
        const json::LinearAccT& raw = sensors.RawAcc[i];
        Vector l(3);  // the world-frame linear acceleration; none when a reading is missing
        // A sample that would leave the filter, gravity or track not finite is dropped whole.
        const f::KalmanState kfBefore = kf;
        const Vector gBefore = G;
        const QuaternionT qBefore = q;
        const DynamicUpdateResult pred = DynamicUpdate(kf.Dim, kf.Mean, kf.Cov);
        const Matrix Ph = f::PredictEKF(pred.x, kf.Cov, pred.F, pred.Q);
        // c is the accepted-sample count including this one; it weights the gravity mean.
        const double c = static_cast<double>(run.observations() + 1);
        // Without a finite gyroscope reading, the prediction is discarded, and the sample reaches
        // the track with the old attitude and the initial l.
        if (finite3(g.X, g.Y, g.Z)) {
            const Expected eg = ExpectedGyro(pred.x);
            f::Corrected cg = f::CorrectEKF(pred.x, Ph, eg.H, eg.h, Vector({g.X, g.Y, g.Z}), eg.R);
            kf.Mean = std::move(cg.x);
            kf.Cov = std::move(cg.P);
            const double norm =
                std::sqrt(kf.Mean.at(9) * kf.Mean.at(9) + kf.Mean.at(10) * kf.Mean.at(10) +
                          kf.Mean.at(11) * kf.Mean.at(11) + kf.Mean.at(12) * kf.Mean.at(12));
            // The quaternion part is renormalised after the correction; a zero or non-finite norm
            // leaves it as it is.
            if (norm > 0 && std::isfinite(norm)) {
                for (std::size_t j = 9; j < 13; ++j) kf.Mean.at(j) /= norm;
            }
            q = {kf.Mean.at(9), kf.Mean.at(10), kf.Mean.at(11), kf.Mean.at(12)};
            if (finite3(raw.X, raw.Y, raw.Z)) {
                const Matrix Rq = math::quaternion::RotMat(q);
                Vector aw = Rq.mulVec(Vector({raw.X, raw.Y, raw.Z}));
                const double nobs = static_cast<double>(run.observations());
                // An exact mean of world-frame acceleration while c ≤ 501, after that a fixed
                // 500/501 memory; the first sample (c = 1) sets G to aw.
                if (c / 501 > 1) {
                    G = G.scale(500).add(aw).scale(1.0 / 501);
                } else {
                    G = G.scale(nobs).add(aw).scale(1 / c);
                }
                const double g0 = G.at(0), g1 = G.at(1), g2 = G.at(2);
                const double gn = std::sqrt(g0 * g0 + g1 * g1 + g2 * g2);
                const double h = std::sqrt(g0 * g0 + g1 * g1);
                QuaternionT qt = math::quaternion::kIdentity;
                if (h != 0) {
                    // qt rotates G onto +z. up and side are the cosine and sine of half the tilt,
                    // where the tilt's cosine is g2/gn, about the horizontal axis (g1, −g0)/h.
                    // When h = 0, G is already vertical and the identity is kept.
                    const double up = std::sqrt(std::max(0.0, 0.5 * (1 + g2 / gn)));
                    const double side = std::sqrt(std::max(0.0, 0.5 * (1 - g2 / gn)));
                    qt = {up, side * g1 / h, -side * g0 / h, 0};
                }
                const Matrix Rt = math::quaternion::RotMat(qt);
                G = Rt.mulVec(G);
                aw = Rt.mulVec(aw);
                // The tilt is folded into the attitude so that later samples start from the
                // corrected frame.
                q = math::quaternion::Prod({qt, q});
                kf.Mean.at(9) = q.W;
                kf.Mean.at(10) = q.X;
                kf.Mean.at(11) = q.Y;
                kf.Mean.at(12) = q.Z;
                // G now points along z, so subtracting it leaves the linear acceleration.
                l = aw.sub(G);
                const Expected ea = ExpectedAcceleration(pred.x);
                f::Corrected ca = f::CorrectEKF(kf.Mean, kf.Cov, ea.H, ea.h, l, ea.R);
                kf.Mean = std::move(ca.x);
                kf.Cov = std::move(ca.P);
            }
        }
        // Any non-finite filter, gravity or attitude, or a sample TrackRun rejects, restores the
        // snapshots.
        if (!finite(kf) || !allFinite(G.data()) || !finite(q) ||
            !run.sample(q.W, q.X, q.Y, q.Z, l.at(0), l.at(1), l.at(2), raw.Time)) {
            kf = kfBefore;
            G = gBefore;
            q = qBefore;
        }
    }

    State ns = CopyState(state);
    run.finish(sensors, ns);
    ns.Internal.KF = kf;
    ns.Internal.Gravity = G;
    double M = 0;
    if (!sensors.Compass.empty()) {
        // Only the newest 20 compass samples are used: with 25 samples the sum starts at index 5.
        // Summing the vectors averages the direction.
        const std::size_t from = sensors.Compass.size() > kMagneticSamples
                                     ? sensors.Compass.size() - kMagneticSamples
                                     : 0;
        double sx = 0, sy = 0;
        for (std::size_t i = from; i < sensors.Compass.size(); ++i) {
            sx += sensors.Compass[i].GeoX;
            sy += sensors.Compass[i].GeoY;
        }
        M = magneticOrNone(std::atan2(sy, sx));
    }
    transformedPose(ns, run, state.External.North, state.External.SVD2.Speed, M);
    return ns;
}

State Dynamics(std::uint64_t key, const json::EpRequestT& request, State& state, bool backendFix) {
    State ns = CopyState(state);
    const paths::PathMap& pathMap = PathMapOf(state);
    ns.Config = pathMap.GetConfigMapID(state.External.MapId);

    const paths::Paths* graph = pathMap.FindMapID(state.External.MapId);
    const double north = graph ? graph->North : 0.0;
    // The given state's last heading vector is rebuilt at its angle plus the new north; for
    // example, (0, −1) with north 0.1 becomes (sin 0.1, −cos 0.1). ResampleSensors reads the given
    // state's internal record, so it sees the turned vector.
    if (north != ns.External.North) {
        ns.External.North = north;
        HeadXY& v = state.Internal.LastHeadH;
        const double h = std::atan2(v.X, -v.Y) + north;
        v.X = std::sin(h);
        v.Y = -std::cos(h);
    }
    ns.External.MapId = state.External.MapId;
    // A declination that is not finite is taken afresh, like one not yet set.
    if (!std::isfinite(ns.External.Declination)) ns.External.Declination = 0;
    // The declination is taken from the first compass reading, in radians, only while it is unset.
    if (request.Compass && !request.Compass->empty() && ns.External.Declination == 0) {
        const json::CompassT& first = request.Compass->front();
        const double declination = (first.magnetic - first.True) / kDegPerRadian;
        if (std::isfinite(declination)) ns.External.Declination = declination;
    }
    Resampled r = ResampleSensors(request, state.Internal);
    // The resampler's result replaces the whole internal record of the copy.
    ns.Internal = std::move(r.state);

    // The match is exact; any other operating system returns the copy without filtering.
    if (request.Device.OS == "Android") return FilterAndroid2(key, r.sensors, ns, backendFix);
    if (request.Device.OS == "iOS") return FilterIOS2(key, r.sensors, ns, backendFix);
    return ns;
}

}  // namespace vesk::loclib::dr
