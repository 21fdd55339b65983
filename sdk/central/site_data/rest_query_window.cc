/*
 * Keeps REST queries in two deques under one mutex: those handed to the session and those waiting
 * for room, each in its order. submit sends at once only when nothing waits and a slot is free;
 * settled frees a slot and drains the waiting queue through the same sender. After a connection
 * ends, lost returns what was out so that waitFirst can put it back ahead of the rest and
 * sendWaiting can drain again.
 */
#include "sdk/central/site_data/rest_query_window.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace vesk::central {

bool RestQuery::isGet() const {
    if (!full) return true;
    const auto method = full->find("method");
    return method != full->end() && method->is_string() && *method == "GET";
}

RestQueryWindow::RestQueryWindow(std::size_t inFlight, std::size_t waiting)
    : inFlightLimit_(std::max<std::size_t>(inFlight, 1)), waitingLimit_(waiting) {}

RestQueryWindow::Submitted RestQueryWindow::submit(RestQuery query, const Send& send) {
    std::lock_guard lock(mutex_);
    // Checking waiting_ first keeps the order: a new query never overtakes one that waits, even
    // when a slot is free.
    if (waiting_.empty() && out_.size() < inFlightLimit_) {
        if (!send(query)) return Submitted::NotSent;
        out_.push_back(std::move(query));
        return Submitted::Sent;
    }
    if (waiting_.size() >= waitingLimit_) return Submitted::Refused;
    waiting_.push_back(std::move(query));
    return Submitted::Waiting;
}

void RestQueryWindow::settled(std::string_view type, const Send& send) {
    std::lock_guard lock(mutex_);
    // Replies carry only the type, so the first matching query, the earliest one sent, is taken as
    // done.
    const auto done = std::find_if(out_.begin(), out_.end(),
                                   [type](const RestQuery& query) { return query.type == type; });
    if (done == out_.end()) return;
    out_.erase(done);
    sendWaitingLocked(send);
}

std::vector<RestQuery> RestQueryWindow::lost() {
    std::lock_guard lock(mutex_);
    std::vector<RestQuery> out(std::make_move_iterator(out_.begin()),
                               std::make_move_iterator(out_.end()));
    out_.clear();
    return out;
}

void RestQueryWindow::waitFirst(std::vector<RestQuery> queries) {
    std::lock_guard lock(mutex_);
    waiting_.insert(waiting_.begin(), std::make_move_iterator(queries.begin()),
                    std::make_move_iterator(queries.end()));
}

void RestQueryWindow::sendWaiting(const Send& send) {
    std::lock_guard lock(mutex_);
    sendWaitingLocked(send);
}

void RestQueryWindow::sendWaitingLocked(const Send& send) {
    while (!waiting_.empty() && out_.size() < inFlightLimit_) {
        // The first that waits goes first: when the session cannot take it, the rest wait too.
        if (!send(waiting_.front())) return;
        out_.push_back(std::move(waiting_.front()));
        waiting_.pop_front();
    }
}

std::size_t RestQueryWindow::inFlight() const {
    std::lock_guard lock(mutex_);
    return out_.size();
}

std::size_t RestQueryWindow::waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_.size();
}

}  // namespace vesk::central
