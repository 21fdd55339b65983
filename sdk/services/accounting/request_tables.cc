/*
 * Tracks sent requests by handle in three structures kept in step. requests_ holds each slot, and
 * waiting_ orders the requests not yet timed out by send time for timeOut. sendTimes_ is a shared
 * map from handle to send time, copied before a change while a snapshot is held elsewhere.
 */
#include "sdk/services/accounting/request_tables.h"

#include <string>

namespace vesk::services {

void VeskRequestTables::forget(Slot& slot) {
    // A timed-out slot has already left waiting_, so its iterator must not be erased again.
    if (!slot.timedOut) waiting_.erase(slot.bySendTime);
}

std::map<std::int32_t, double>& VeskRequestTables::ownSendTimes() {
    // Only the owner of these tables copies the pointer, so a count of 1 means nobody else can
    // be reading the snapshot.
    if (sendTimes_.use_count() > 1) {
        sendTimes_ = std::make_shared<std::map<std::int32_t, double>>(*sendTimes_);
    }
    return *sendTimes_;
}

void VeskRequestTables::enter(std::int32_t handle, const VeskSentRequest& request) {
    // Entering a known handle replaces its old request and drops its old waiting entry.
    auto [it, added] = requests_.try_emplace(handle);
    if (!added) forget(it->second);
    it->second.request = request;
    it->second.timedOut = false;
    it->second.bySendTime = waiting_.emplace(request.sentMs, handle);
    ownSendTimes()[handle] = request.sentMs;
}

std::optional<VeskSentRequest> VeskRequestTables::take(std::int32_t handle) {
    const auto it = requests_.find(handle);
    if (it == requests_.end()) return std::nullopt;
    forget(it->second);
    VeskSentRequest request = it->second.request;
    requests_.erase(it);
    ownSendTimes().erase(handle);
    return request;
}

void VeskRequestTables::timeOut(double nowMs, double timeoutMs,
                                std::vector<VeskTimedOutRequest>& timedOut) {
    while (!waiting_.empty()) {
        const auto oldest = waiting_.begin();
        const double age = nowMs - oldest->first;
        // Because waiting_ is ordered by send time, the first request that is still too young ends
        // the pass. With a 5000 ms timeout at now 12000, a request sent at 6000 times out and one
        // sent at 8000 stops the pass.
        if (!(age >= timeoutMs)) break;
        Slot& slot = requests_.at(oldest->second);
        // The slot stays in requests_, so a late answer to it is still taken.
        slot.timedOut = true;
        waiting_.erase(oldest);
        ++timedOutCount_;
        timedOut.push_back({slot.request.seqNum, slot.request.websocketNum, age});
    }
}

nlohmann::json VeskRequestTables::storedForm() const {
    nlohmann::json table = nlohmann::json::object();
    // The keys are the handle as decimal text, and timed-out requests are included.
    for (const auto& [handle, slot] : requests_)
        table[std::to_string(handle)] = slot.request.sentMs;
    return table;
}

}  // namespace vesk::services
