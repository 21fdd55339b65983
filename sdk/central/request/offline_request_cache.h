// OfflineRequestCache: location requests made while the network was unreachable, kept for sending.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

namespace vesk::central {

// One request made while the network was unreachable: its JSON text and the request and
// connection numbers it was made with.
struct CachedRequest {
    std::string json;
    std::int64_t seqNum = 0;
    std::int64_t websocketCounter = 0;
};

// Serialised requests, oldest first, until the first tick that finds the network back sends them.
// An outage of any length costs bounded memory: past kMaxRequests requests or kMaxBytes bytes the
// oldest are dropped (the newest requests describe where the phone is now) and counted.
// Thread-safe.
class OfflineRequestCache {
public:
    // Five minutes of requests at one a second.
    static constexpr std::size_t kMaxRequests = 300;
    static constexpr std::size_t kMaxBytes = 8u << 20;

    // Appends one request, then drops the oldest while a limit is passed (never the one just
    // added). Returns how many were dropped.
    std::size_t append(CachedRequest request);
    // Every request, oldest first; the cache is then empty.
    std::deque<CachedRequest> takeAll();

    std::size_t size() const;
    std::size_t bytes() const;
    // Requests dropped for want of room since the cache was made.
    std::uint64_t dropped() const;

private:
    mutable std::mutex mutex_;
    std::deque<CachedRequest> requests_;
    std::size_t bytes_ = 0;
    std::uint64_t dropped_ = 0;
};

}  // namespace vesk::central
