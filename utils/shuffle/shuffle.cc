/*
 * Implements the shuffler. Seeding mixes the time with one draw from the default-seeded generator,
 * and Strings performs a Fisher–Yates shuffle under the shuffler's mutex.
 */
#include "utils/shuffle/shuffle.h"

#include <utility>

namespace vesk::utils::shuffle {

Shuffler::Shuffler(int64_t nowUnixNanos) {
    const uint64_t draw = generator_();
    generator_.seed(static_cast<uint64_t>(nowUnixNanos) ^ draw);
}

Shuffler Shuffler::withSeed(uint64_t seed) { return Shuffler(Seeded{}, seed); }

void Shuffler::Strings(std::vector<std::string>& list) {
    const std::lock_guard<std::mutex> lock(mutex_);
    // i runs from size−1 down to 1, and each step swaps entry i with one picked uniformly from
    // 0..i.
    for (size_t i = list.size(); i-- > 1;) {
        std::uniform_int_distribution<size_t> pick(0, i);
        const size_t j = pick(generator_);
        std::swap(list[i], list[j]);
    }
}

}  // namespace vesk::utils::shuffle
