// Guarded<T>: a value that is only read or written under its own mutex.
#pragma once

#include <mutex>
#include <utility>

namespace vesk::platform {

// Replaces hand-written "lock, copy, return" accessors: get() returns a copy, set() replaces the
// value, with() runs a function on the value under the lock and returns what it returns.
template <typename T, typename Mutex = std::mutex>
class Guarded {
public:
    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    T get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }
    // Replaces the value and returns the one it held.
    T exchange(T value) {
        std::lock_guard lock(mutex_);
        return std::exchange(value_, std::move(value));
    }
    template <typename F>
    decltype(auto) with(F&& f) {
        std::lock_guard lock(mutex_);
        return std::forward<F>(f)(value_);
    }
    template <typename F>
    decltype(auto) with(F&& f) const {
        std::lock_guard lock(mutex_);
        return std::forward<F>(f)(value_);
    }

private:
    mutable Mutex mutex_;
    T value_{};
};

}  // namespace vesk::platform
