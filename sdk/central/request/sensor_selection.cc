/*
 * Versions of lastSamples and selectAcceleration for samples held as a JSON array. Anything that
 * is not an array gives an empty array. An array is trimmed and thinned as the header's templates
 * do, in place on the array's own storage.
 */
#include "sdk/central/request/sensor_selection.h"

#include <iterator>
#include <utility>

namespace vesk::central {

nlohmann::json lastSamples(nlohmann::json samples, std::size_t count) {
    if (!samples.is_array()) return nlohmann::json::array();
    if (samples.size() > count) {
        auto& list = samples.get_ref<nlohmann::json::array_t&>();
        list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(count));
    }
    return samples;
}

nlohmann::json selectAcceleration(nlohmann::json samples, bool sendAll) {
    if (!samples.is_array()) return nlohmann::json::array();
    if (sendAll) return lastSamples(std::move(samples), kAccelerationSamples);
    if (samples.size() >= kAccelerationSamples) {
        nlohmann::json thinned = nlohmann::json::array();
        // With 60 or more samples this keeps positions 5, 11, ..., 59, which is ten samples, so
        // the final lastSamples call with 10 keeps all of them.
        for (std::size_t i = 5; i < kAccelerationSamples; i += 6) {
            thinned.push_back(std::move(samples[i]));
        }
        samples = std::move(thinned);
    }
    return lastSamples(std::move(samples), kRecentSamples);
}

}  // namespace vesk::central
