// The motion detector's low-pass filter: its coefficient table by sample rate and one filter step.
#pragma once

#include <array>
#include <vector>

namespace vesk::loclib::motion {

inline constexpr int Order = 3;
inline constexpr int MinMotionSampleRateHz = 5;
inline constexpr int MaxMotionSampleRateHz = 300;
inline constexpr int SampleRateIntervalHz = 5;
inline constexpr int kMotionRows =
    (MaxMotionSampleRateHz - MinMotionSampleRateHz) / SampleRateIntervalHz;  // 59

using CoeffRow = std::array<float, Order + 1>;

// Row i: third-order Butterworth low-pass, cut-off 0.5 Hz, at 5·(i + 1) Hz (bilinear transform
// with pre-warping), coefficients rounded to 6 decimals. A holds the denominator (A[0] = 1),
// B the numerator. Above 280 Hz every B coefficient rounds to 0.
extern const std::array<CoeffRow, kMotionRows> MotionCoeffA;
extern const std::array<CoeffRow, kMotionRows> MotionCoeffB;

// Table row for a sample rate: the first row at or below 5 Hz, the last (295 Hz) at or above
// 300 Hz, otherwise the table rate at or below the given one (12 Hz takes the 10 Hz row).
int CoeffIndex(int sampleRateHz);

struct IIRResult {
    std::vector<float> state;
    float output = 0;
};

// One step of the low-pass filter in transposed direct form II, in single precision. The caller
// keeps the returned state for the next sample; a fresh filter starts from Order zeros. A state
// longer than Order values is not a state of this filter: it comes back unchanged with output 0.
IIRResult IIR(int sampleRateHz, const std::vector<float>& state, float input);

}  // namespace vesk::loclib::motion
