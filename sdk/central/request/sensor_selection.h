// Which of the buffered motion samples a location request carries.
#pragma once

#include <cstddef>
#include <iterator>
#include <utility>

namespace vesk::central {

// Most requests carry the last 60 acceleration samples (about one second at the sampler's rate).
inline constexpr std::size_t kAccelerationSamples = 60;
// Gyroscope and compass: the last 10.
inline constexpr std::size_t kRecentSamples = 10;

// The newest `count` samples of a list (all of them when it is shorter), oldest first. `Samples`
// is a sequence with random access (a drained SampleSeries).
template <class Samples>
Samples lastSamples(Samples samples, std::size_t count) {
    if (samples.size() > count) {
        samples.erase(samples.begin(), samples.end() - static_cast<std::ptrdiff_t>(count));
    }
    return samples;
}

// The acceleration samples of a request, from the samples buffered since the last one (oldest
// first). With `sendAll`, the last 60. Without, a buffer of 60 or more is first thinned to every
// sixth of its first 60 samples (positions 5, 11, ..., 59; later ones are dropped), and then the
// last 10 are taken.
template <class Samples>
Samples selectAcceleration(Samples samples, bool sendAll) {
    if (sendAll) return lastSamples(std::move(samples), kAccelerationSamples);
    if (samples.size() >= kAccelerationSamples) {
        Samples thinned;
        for (std::size_t i = 5; i < kAccelerationSamples; i += 6) {
            thinned.push_back(std::move(samples[i]));
        }
        samples = std::move(thinned);
    }
    return lastSamples(std::move(samples), kRecentSamples);
}

}  // namespace vesk::central
