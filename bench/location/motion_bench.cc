// Cost of one request's motion work (resampling plus the per-sample filter steps), and of one
// filter step through the engine's BLAS matrix layer beside fixed-size Eigen code of the same
// model.
#include <benchmark/benchmark.h>

#include <Eigen/Dense>
#include <cmath>

#include "bench/common/allocation_counter.h"
#include "location/loclib/dr/kalman_model.h"
#include "location/loclib/dr/resample.h"
#include "location/loclib/math/filters/ekf.h"
#include "location/loclib/motion/lowpass.h"

namespace vesk::loclib {
namespace {

// Sample phases are measured from this time, so consecutive requests continue one sine without a
// jump.
constexpr double kStart = 1520139967.0;

// One second of samples, 100 in each of the five series, slightly off the 10 ms grid.
json::EpRequestT motionRequest(double from) {
    json::EpRequestT r;
    r.LinearAcc.emplace();
    r.RawAcc.emplace();
    r.Gyroscope.emplace();
    r.Compass.emplace();
    r.Quaternion.emplace();
    for (int i = 0; i < 100; ++i) {
        // The extra 1.3 ms puts every sample off the 10 ms grid, so resampling must interpolate.
        const double t = from + 0.0013 + i * 0.01;
        const double s = std::sin(2 * 3.14159 * 1.8 * (t - kStart));
        r.LinearAcc->push_back({0.04 * s, 0.03 * s, 0.12 * s, t});
        r.RawAcc->push_back({0.04 * s, 0.03 * s, -1 + 0.12 * s, t});
        r.Gyroscope->push_back({0.3 * s, 0.2, 0.05, t});
        json::CompassT c;
        c.GeoX = 20, c.GeoY = -3, c.GeoZ = 40, c.True = 350 + 20 * s, c.magnetic = 340 + 20 * s;
        c.Time = t;
        r.Compass->push_back(c);
        r.Quaternion->push_back({0.01, 0.02, 0.7071067811865476, 0.7071067811865476, t});
    }
    return r;
}

// One filter sample as the sensor step runs it.
void filterStep(math::filters::KalmanState& kf, const math::Vector& gyro, const math::Vector& acc) {
    // The gyro correction runs first, and the acceleration correction starts from its corrected
    // state and covariance. Reordering the calls changes the result.
    const dr::DynamicUpdateResult d = dr::DynamicUpdate(kf.Dim, kf.Mean, kf.Cov);
    const math::Matrix predicted = math::filters::PredictEKF(d.x, kf.Cov, d.F, d.Q);
    const dr::Expected g = dr::ExpectedGyro(d.x);
    math::filters::Corrected c = math::filters::CorrectEKF(d.x, predicted, g.H, g.h, gyro, g.R);
    const dr::Expected a = dr::ExpectedAcceleration(d.x);
    c = math::filters::CorrectEKF(c.x, c.P, a.H, a.h, acc, a.R);
    kf.Mean = std::move(c.x);
    kf.Cov = std::move(c.P);
}

void BM_ResampleAndFilterOneRequest(benchmark::State& state) {
    dr::InternalState st;
    // The request measured below is the third in sequence, so resampling runs with a grid and a
    // tail already in place.
    st = dr::ResampleSensors(motionRequest(kStart - 1), st).state;  // sets the grid
    st = dr::ResampleSensors(motionRequest(kStart), st).state;      // and the tails
    const json::EpRequestT request = motionRequest(kStart + 1);
    std::size_t samples = 0;
    const std::size_t before = bench::allocationCount();
    // Every iteration resamples the same request against the same unchanged st and copies st.KF,
    // so each pass does identical work.
    for (auto _ : state) {
        dr::Resampled r = dr::ResampleSensors(request, st);
        math::filters::KalmanState kf = st.KF;
        std::vector<float> motion(motion::Order, 0.0F);
        float energy = 0;
        for (std::size_t i = 0; i < r.sensors.Gyroscope.size(); ++i) {
            const json::GyroscopeT& g = r.sensors.Gyroscope[i];
            const json::LinearAccT& a = r.sensors.Accelerometer[i];
            filterStep(kf, math::Vector({g.X, g.Y, g.Z}), math::Vector({a.X, a.Y, a.Z}));
            // energy accumulates over the samples rather than resetting, and each IIR call feeds
            // the filter state returned by the previous one.
            energy += static_cast<float>((a.X * a.X + a.Y * a.Y + a.Z * a.Z) / (9.8 * 9.8));
            motion::IIRResult m = motion::IIR(100, motion, energy);
            motion = std::move(m.state);
            benchmark::DoNotOptimize(m.output);
        }
        samples = r.sensors.Gyroscope.size();
        benchmark::DoNotOptimize(kf);
    }
    state.counters["samples"] = static_cast<double>(samples);
    // Allocations are counted from just before the loop to its end, across every thread, and
    // averaged per iteration. This includes the KalmanState copy and the motion vector.
    state.counters["allocs"] =
        benchmark::Counter(static_cast<double>(bench::allocationCount() - before) /
                           static_cast<double>(state.iterations()));
}
BENCHMARK(BM_ResampleAndFilterOneRequest)->Unit(benchmark::kMicrosecond);

void BM_ResampleOnly(benchmark::State& state) {
    dr::InternalState st;
    st = dr::ResampleSensors(motionRequest(kStart - 1), st).state;
    st = dr::ResampleSensors(motionRequest(kStart), st).state;
    const json::EpRequestT request = motionRequest(kStart + 1);
    const std::size_t before = bench::allocationCount();
    for (auto _ : state) {
        dr::Resampled r = dr::ResampleSensors(request, st);
        benchmark::DoNotOptimize(r);
    }
    state.counters["allocs"] =
        benchmark::Counter(static_cast<double>(bench::allocationCount() - before) /
                           static_cast<double>(state.iterations()));
}
BENCHMARK(BM_ResampleOnly)->Unit(benchmark::kMicrosecond);

void BM_EkfStepBlas(benchmark::State& state) {
    math::filters::KalmanState kf = math::filters::NewKalmanState();
    const math::Vector gyro({0.3, 0.2, 0.05}), acc({0.4, 0.3, 1.2});
    // Fifty steps with constant readings bring the covariance near its steady state. Each timed
    // step then starts from a copy of this same state.
    for (int i = 0; i < 50; ++i) filterStep(kf, gyro, acc);  // a settled covariance
    const std::size_t before = bench::allocationCount();
    for (auto _ : state) {
        math::filters::KalmanState k = kf;
        filterStep(k, gyro, acc);
        benchmark::DoNotOptimize(k);
    }
    state.counters["allocs"] =
        benchmark::Counter(static_cast<double>(bench::allocationCount() - before) /
                           static_cast<double>(state.iterations()));
}
BENCHMARK(BM_EkfStepBlas);

// The same model and the same products in fixed-size Eigen types.
using Vec16 = Eigen::Matrix<double, 16, 1>;
using Mat16 = Eigen::Matrix<double, 16, 16, Eigen::RowMajor>;
using Mat3x16 = Eigen::Matrix<double, 3, 16, Eigen::RowMajor>;
using Mat16x3 = Eigen::Matrix<double, 16, 3, Eigen::RowMajor>;
using Mat3 = Eigen::Matrix<double, 3, 3, Eigen::RowMajor>;

// A 16-element state: three blocks of three (positions 0–2 advance by 0.01 times 3–5 plus 5e-5
// times 6–8), a quaternion at 9–12 with its scalar at 9, and rates at 13–15. The gyro reads the
// rates and the accelerometer reads 6–8.
struct EigenFilter {
    Vec16 x = Vec16::Zero();
    Mat16 P = Mat16::Zero();
    Mat16 Q = Mat16::Zero();
    Mat3x16 Hg = Mat3x16::Zero(), Ha = Mat3x16::Zero();
    Mat3 Rg = 1e-6 * Mat3::Identity(), Ra = 1e-4 * Mat3::Identity();

    EigenFilter() {
        // An identity quaternion, with the scalar part set to 1.
        x(9) = 1;
        for (int i = 3; i < 6; ++i) Q(i, i) = 1e-6;
        for (int i = 6; i < 9; ++i) Q(i, i) = 1e-4;
        for (int i = 9; i < 13; ++i) Q(i, i) = 1e-8;
        for (int i = 13; i < 16; ++i) Q(i, i) = 1e-6;
        for (int i = 0; i < 3; ++i) Hg(i, 13 + i) = 1, Ha(i, 6 + i) = 1;
    }

    Mat16 transition() const {
        Mat16 F = Mat16::Zero();
        for (int i = 0; i < 3; ++i) {
            F(i, i) = 1, F(i, i + 3) = 0.01, F(i, i + 6) = 5e-5;
            F(i + 3, i + 3) = 1, F(i + 3, i + 6) = 0.01;
        }
        const double w = x(9), qx = x(10), qy = x(11), qz = x(12);
        const double ox = x(13), oy = x(14), oz = x(15);
        const double rate = std::sqrt(ox * ox + oy * oy + oz * oz);
        const double c = std::cos(0.005 * rate);
        // The quaternion turns by the half-angle 0.005·|ω| over a 0.01 s step. As the rate goes to
        // 0, sin(0.005·r)/r tends to 0.005, so the branch returns that limit instead of 0/0.
        const double k = rate > 0 ? std::sin(0.005 * rate) / rate : 0.005;
        F.block<4, 4>(9, 9) << c, -k * ox, -k * oy, -k * oz,  //
            k * ox, c, k * oz, -k * oy,                       //
            k * oy, -k * oz, c, k * ox,                       //
            k * oz, k * oy, -k * ox, c;
        // These columns couple the quaternion rows to the rate states.
        F.block<4, 3>(9, 13) << -k * qx, -k * qy, -k * qz,  //
            k * w, -k * qz, k * qy,                         //
            k * qz, k * w, -k * qx,                         //
            -k * qy, k * qx, k * w;
        return F;
    }

    void correct(const Mat3x16& H, const Eigen::Vector3d& h, const Eigen::Vector3d& z,
                 const Mat3& R) {
        // D = P·Hᵀ is computed from the old P before P changes, and both the gain and the update
        // reuse it.
        const Mat16x3 D = P * H.transpose();
        const Mat3 S = H * D + R;
        const Mat16x3 K = D * S.inverse();
        // P - K·S·Kᵀ equals P - K·H·P for this gain, and the 3×3 S is inverted directly.
        P = P - (K * S) * K.transpose();
        x = x + K * (z - h);
    }

    void step(const Eigen::Vector3d& gyro, const Eigen::Vector3d& acc) {
        const Mat16 F = transition();
        // The predicted state is taken before P is overwritten. Both measurement predictions below
        // are computed from this same xp.
        const Vec16 xp = F * x;
        P = F * P * F.transpose() + Q;
        x = xp;
        correct(Hg, Hg * xp, gyro, Rg);
        correct(Ha, Ha * xp, acc, Ra);
    }
};

void BM_EkfStepEigenFixedSize(benchmark::State& state) {
    EigenFilter f;
    const Eigen::Vector3d gyro(0.3, 0.2, 0.05), acc(0.4, 0.3, 1.2);
    for (int i = 0; i < 50; ++i) f.step(gyro, acc);
    for (auto _ : state) {
        // Fixed-size Eigen matrices are stored inline, so the per-iteration copy and all the
        // products need no heap memory.
        EigenFilter g = f;
        g.step(gyro, acc);
        benchmark::DoNotOptimize(g);
    }
}
BENCHMARK(BM_EkfStepEigenFixedSize);

}  // namespace
}  // namespace vesk::loclib
