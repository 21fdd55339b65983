// The handle counters of the EP message families.
#pragma once

#include <atomic>
#include <cstdint>

namespace vesk::cloud {

// The cyclic rule of the counted message families: next = counter + 1, and when that, read as a
// signed 8-bit number, is 1 or less it becomes 1. So the sequence is 1..127, 1, ... and never 0.
constexpr std::int8_t nextCyclicHandle(std::int8_t counter) {
    const auto next = static_cast<std::int8_t>(static_cast<std::uint8_t>(counter) + 1u);
    return next <= 1 ? std::int8_t{1} : next;
}

// The REST query rule: a plain 8-bit increment, 1..255, then 0.
constexpr std::int8_t nextRestHandle(std::int8_t counter) {
    return static_cast<std::int8_t>(static_cast<std::uint8_t>(counter) + 1u);
}

// One family's counter. Starts at 0; advance() stores the next handle and returns it. Safe when two
// threads send in the same family at once: each gets its own handle of the sequence.
template <std::int8_t (*Next)(std::int8_t)>
class HandleCounter {
public:
    std::int8_t advance() noexcept {
        std::int8_t current = value_.load(std::memory_order_relaxed);
        std::int8_t next = Next(current);
        while (!value_.compare_exchange_weak(current, next, std::memory_order_relaxed)) {
            next = Next(current);
        }
        return next;
    }
    std::int8_t current() const noexcept { return value_.load(std::memory_order_relaxed); }

private:
    std::atomic<std::int8_t> value_{0};
};

using CyclicHandleCounter = HandleCounter<&nextCyclicHandle>;
using RestHandleCounter = HandleCounter<&nextRestHandle>;

}  // namespace vesk::cloud
