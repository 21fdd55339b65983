#include "tests/location/exhaustion/allocation_failure.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace vesk::test {
namespace {

constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

std::atomic<std::size_t> failFrom{kNoLimit};
thread_local std::int64_t failAfter = -1;  // trivial: no destructor to register

// `counted`: the allocation counts toward the thread's one failure. A nothrow allocation does not:
// its callers (a sort's buffer) go on without it, and the failure would be lost.
void* allocate(std::size_t n, bool counted) {
    if (n >= failFrom.load(std::memory_order_relaxed)) return nullptr;
    if (counted && failAfter >= 0 && failAfter-- == 0) return nullptr;
    return std::malloc(n == 0 ? 1 : n);
}

}  // namespace

void failOneAllocationOfThisThread(std::int64_t n) { failAfter = n; }
void failAllocationsFrom(std::size_t bytes) { failFrom.store(bytes); }
void allowAllocations() {
    failAfter = -1;
    failFrom.store(kNoLimit);
}

}  // namespace vesk::test

void* operator new(std::size_t n) {
    if (void* p = vesk::test::allocate(n, true)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
    if (void* p = vesk::test::allocate(n, true)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    return vesk::test::allocate(n, false);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    return vesk::test::allocate(n, false);
}
// Every operator new above allocates with malloc: free is its match. (Once these are inlined into
// a caller, the optimiser sees free given what operator new returned, and warns.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop

// The C library's registration of thread-exit destructors, which the C++ runtime calls for a
// thread-local object with a destructor.
extern "C" int __cxa_thread_atexit_impl(void (*destructor)(void*), void* object, void* dso) {
    if (vesk::test::failFrom.load() != vesk::test::kNoLimit) {
        static const char message[] =
            "Fatal glibc error: failed to register TLS destructor: out of memory\n";
        [[maybe_unused]] const ssize_t n = ::write(2, message, sizeof message - 1);
        std::abort();
    }
    using Register = int (*)(void (*)(void*), void*, void*);
    static const Register next = [] {
        Register r = nullptr;
        void* symbol = ::dlsym(RTLD_NEXT, "__cxa_thread_atexit_impl");
        std::memcpy(&r, &symbol, sizeof r);
        return r;
    }();
    return next ? next(destructor, object, dso) : -1;
}
