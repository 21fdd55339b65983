// Allocation failures on demand for the tests of this program, which replaces the global operator
// new and delete: one allocation of the calling thread, or every allocation from a size on, on
// every thread. While the latter holds, the C library's registration of a thread-exit destructor
// (a thread-local object with a destructor, at its thread's first use of it) finds no memory
// either and ends the process, as the C library does when memory is exhausted.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vesk::test {

// The n-th allocation of the calling thread from now on fails (0: the next one), once; nothrow
// allocations are not counted.
void failOneAllocationOfThisThread(std::int64_t n);
// Every allocation of `bytes` bytes or more fails, on every thread, until allowAllocations().
void failAllocationsFrom(std::size_t bytes);
// Ends both kinds of failure.
void allowAllocations();

}  // namespace vesk::test
