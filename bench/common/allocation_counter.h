// Counting the program's heap allocations, for benchmarks that report them.
#pragma once

#include <cstddef>

namespace vesk::bench {

// Heap allocations made by the whole program so far. Linking bench/common into a benchmark replaces
// the global operator new so that every allocation is counted.
std::size_t allocationCount();

}  // namespace vesk::bench
