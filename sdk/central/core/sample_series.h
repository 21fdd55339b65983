// SampleSeries: a bounded list of sensor samples that callbacks fill and each request drains.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>

namespace vesk::central {

// Samples (records of type `Sample`) in arrival order. While nothing drains it (requests paused,
// the link down) it keeps the newest kCapacity samples and drops older ones, so a pause of any
// length costs bounded memory. Thread-safe.
template <class Sample>
class SampleSeries {
public:
    // 16 s of device motion at the sampler's 62.5 Hz.
    static constexpr std::size_t kCapacity = 1000;

    // Appends a sample and returns the series' size after it.
    std::size_t append(Sample sample) {
        std::lock_guard lock(mutex_);
        samples_.push_back(std::move(sample));
        if (samples_.size() > kCapacity) {
            samples_.pop_front();
            ++dropped_;
        }
        return samples_.size();
    }
    // The samples, oldest first; the series is then empty. They are swapped out under the lock,
    // so a sample appended meanwhile stays for the next drain.
    std::deque<Sample> drain() {
        std::deque<Sample> taken;
        std::lock_guard lock(mutex_);
        taken.swap(samples_);
        return taken;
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
    std::deque<Sample> samples_;
    std::uint64_t dropped_ = 0;
};

}  // namespace vesk::central
