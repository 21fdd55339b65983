// The location requests sent and not yet answered, and the count of those that timed out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <unordered_map>
#include <vector>

namespace vesk::services {

// One location request as the EP senders reported it.
struct VeskSentRequest {
    double sentMs = 0.0;  // milliseconds since 1970
    std::int64_t seqNum = 0;
    std::int64_t websocketNum = 0;
};

// A request that has just been found unanswered for too long, and how long it had waited.
struct VeskTimedOutRequest {
    std::int64_t seqNum = 0;
    std::int64_t websocketNum = 0;
    double ageMs = 0.0;
};

// Requests keyed by their handle. A request stays until its answer arrives or a later request
// takes the same handle. Each request times out at most once; the timed-out count is cumulative
// over the tables' life and keeps counting a request whose answer comes late.
//
// Every operation costs the same however many requests are outstanding or have timed out (a hash
// lookup and ordered indexes), and so does a snapshot of the table when nobody keeps it.
class VeskRequestTables {
public:
    // Enters a request, replacing any request under the same handle.
    void enter(std::int32_t handle, const VeskSentRequest& request);
    // Removes and returns the request under `handle`, if there is one.
    std::optional<VeskSentRequest> take(std::int32_t handle);
    // Counts every request that has gone at least `timeoutMs` without an answer at `nowMs` and had
    // not timed out yet, and appends it to `timedOut`.
    void timeOut(double nowMs, double timeoutMs, std::vector<VeskTimedOutRequest>& timedOut);

    std::size_t unansweredCount() const { return requests_.size(); }
    std::int64_t timedOutCount() const { return timedOutCount_; }

    // Handle -> send time (ms) of every unanswered request. The snapshot is shared until the tables
    // next change; a change copies it only while someone still holds it.
    std::shared_ptr<const std::map<std::int32_t, double>> unansweredRequests() const {
        return sendTimes_;
    }
    // The same as a dictionary with the handles as decimal texts, as it is stored.
    nlohmann::json storedForm() const;

private:
    using Deadlines = std::multimap<double, std::int32_t>;
    struct Slot {
        VeskSentRequest request;
        bool timedOut = false;
        Deadlines::iterator bySendTime;  // valid while !timedOut
    };
    void forget(Slot& slot);
    std::map<std::int32_t, double>& ownSendTimes();

    std::unordered_map<std::int32_t, Slot> requests_;
    // The requests not yet timed out, oldest first.
    Deadlines waiting_;
    std::int64_t timedOutCount_ = 0;
    std::shared_ptr<std::map<std::int32_t, double>> sendTimes_ =
        std::make_shared<std::map<std::int32_t, double>>();
};

}  // namespace vesk::services
