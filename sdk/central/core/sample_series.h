// SampleSeries: a bounded list of sensor samples that callbacks fill and each request drains.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>

namespace vesk::central {

// Samples (JSON objects) in arrival order. While nothing drains it (requests paused, the link
// down) it keeps the newest kCapacity samples and drops older ones, so a pause of any length costs
// bounded memory. Thread-safe.
class SampleSeries {
public:
    // 16 s of device motion at the sampler's 62.5 Hz.
    static constexpr std::size_t kCapacity = 1000;

    // Appends a sample and returns the series' size after it.
    std::size_t append(nlohmann::json sample) {
        std::lock_guard lock(mutex_);
        samples_.push_back(std::move(sample));
        if (samples_.size() > kCapacity) {
            samples_.pop_front();
            ++dropped_;
        }
        return samples_.size();
    }
    // The samples as a JSON array, oldest first; the series is then empty.
    nlohmann::json drain() {
        std::deque<nlohmann::json> taken;
        {
            std::lock_guard lock(mutex_);
            taken.swap(samples_);
        }
        nlohmann::json out = nlohmann::json::array();
        for (auto& sample : taken) out.push_back(std::move(sample));
        return out;
    }
    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return samples_.size();
    }
    // Samples dropped for want of room since the series was made.
    std::uint64_t dropped() const {
        std::lock_guard lock(mutex_);
        return dropped_;
    }

private:
    mutable std::mutex mutex_;
    std::deque<nlohmann::json> samples_;
    std::uint64_t dropped_ = 0;
};

}  // namespace vesk::central
