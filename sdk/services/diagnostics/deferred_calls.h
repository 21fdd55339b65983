// DeferredCalls: calls to delegates and the bus collected under a lock and made after its release.
#pragma once

#include <boost/container/small_vector.hpp>
#include <functional>
#include <utility>

namespace vesk::services {

// A listener or delegate may call back into the object that reports to it, or post on the bus
// (whose own lock a serialised delivery on another thread may hold), so nothing is called while
// the reporting object's lock is held: the calls are collected, in order, and run afterwards.
class DeferredCalls {
public:
    DeferredCalls() = default;
    DeferredCalls(const DeferredCalls&) = delete;
    DeferredCalls& operator=(const DeferredCalls&) = delete;

    template <class Call>
    void add(Call&& call) {
        calls_.emplace_back(std::forward<Call>(call));
    }
    // Makes the calls in the order they were added.
    void run() {
        for (auto& call : calls_) call();
        calls_.clear();
    }

private:
    boost::container::small_vector<std::function<void()>, 8> calls_;
};

}  // namespace vesk::services
