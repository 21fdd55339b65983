/*
 * Keeps the requests in a deque behind one mutex, with a running byte total that append and
 * takeAll hold equal to the sum of the held requests' JSON sizes.
 */
#include "sdk/central/request/offline_request_cache.h"

#include <utility>

namespace vesk::central {

std::size_t OfflineRequestCache::append(CachedRequest request) {
    std::lock_guard lock(mutex_);
    bytes_ += request.json.size();
    requests_.push_back(std::move(request));
    std::size_t dropped = 0;
    // The size() > 1 test keeps the newest request even when it alone passes kMaxBytes: a 9 MiB
    // request is kept and bytes_ stays above the cap.
    while (requests_.size() > 1 && (requests_.size() > kMaxRequests || bytes_ > kMaxBytes)) {
        bytes_ -= requests_.front().json.size();
        requests_.pop_front();
        ++dropped;
    }
    dropped_ += dropped;
    return dropped;
}

std::deque<CachedRequest> OfflineRequestCache::takeAll() {
    std::lock_guard lock(mutex_);
    bytes_ = 0;
    return std::exchange(requests_, {});
}

std::size_t OfflineRequestCache::size() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

std::size_t OfflineRequestCache::bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

std::uint64_t OfflineRequestCache::dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

}  // namespace vesk::central
