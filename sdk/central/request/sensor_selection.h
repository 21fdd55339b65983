// Which of the buffered motion samples a location request carries.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>

namespace vesk::central {

// Most requests carry the last 60 acceleration samples (about one second at the sampler's rate).
inline constexpr std::size_t kAccelerationSamples = 60;
// Gyroscope and compass: the last 10.
inline constexpr std::size_t kRecentSamples = 10;

// The newest `count` elements of a JSON list (all of them when it is shorter), oldest first.
nlohmann::json lastSamples(nlohmann::json samples, std::size_t count);

// The acceleration samples of a request, from the samples buffered since the last one (oldest
// first). With `sendAll`, the last 60. Without, a buffer of 60 or more is first thinned to every
// sixth of its first 60 samples (positions 5, 11, ..., 59; later ones are dropped), and then the
// last 10 are taken.
nlohmann::json selectAcceleration(nlohmann::json samples, bool sendAll);

}  // namespace vesk::central
