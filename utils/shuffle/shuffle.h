// Shuffler: the random generator that shuffles server lists.
#pragma once

#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace vesk::utils::shuffle {

// A random generator for shuffling server lists, seeded once from the time of day.
class Shuffler {
public:
    // The seed is the time (nanoseconds since 1970) combined by exclusive or with one draw
    // from the generator before seeding.
    explicit Shuffler(int64_t nowUnixNanos);
    // A seed given outright, for repeatable shuffles.
    static Shuffler withSeed(uint64_t seed);

    // Shuffles in place, every order equally likely; lists of fewer than two entries stay.
    void Strings(std::vector<std::string>& list);

private:
    struct Seeded {};
    Shuffler(Seeded, uint64_t seed) : generator_(seed) {}

    std::mutex mutex_;
    std::mt19937_64 generator_;
};

}  // namespace vesk::utils::shuffle
