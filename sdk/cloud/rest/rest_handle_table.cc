/*
 * Tracks REST queries awaiting an answer, keyed by the low byte of a running counter, all under
 * one lock. enter() registers a query and reports any older one whose handle it reuses, take()
 * removes the query an answer names, and expire() removes those past their time-out in send order.
 */
#include "sdk/cloud/rest/rest_handle_table.h"

#include <algorithm>
#include <charconv>

namespace vesk::cloud {

namespace {

// A timer set for the moment a query reaches its time-out may fire a hair early in floating point:
// that query counts as expired.
constexpr double kExpirySlackSeconds = 1e-6;

}  // namespace

void RestHandleTable::reset() {
    std::lock_guard lock(mutex_);
    entries_.clear();
    counter_ = 0;
}

RestHandleTable::Entry RestHandleTable::enter(std::string type, double sentAt) {
    std::lock_guard lock(mutex_);
    Entry entry;
    // Handles repeat every 256 entries: after reset(), the 257th enter() gets handle 0 again.
    entry.handle = static_cast<std::uint8_t>(counter_ & 0xFFu);
    Waiting waiting{std::move(type), sentAt, counter_};
    ++counter_;
    auto [it, inserted] = entries_.try_emplace(entry.handle, std::move(waiting));
    // The handle is still held by an unanswered query, whose type is returned as displaced while
    // the slot takes the new query, send time and order.
    if (!inserted) {
        entry.displaced = std::move(it->second.type);
        it->second = std::move(waiting);
    }
    return entry;
}

std::optional<std::string> RestHandleTable::take(std::uint8_t handle) {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(handle);
    if (it == entries_.end()) return std::nullopt;
    std::string type = std::move(it->second.type);
    entries_.erase(it);
    return type;
}

std::vector<RestHandleTable::Expired> RestHandleTable::expire(double now, double timeout) {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<std::uint32_t, Expired>> found;
    for (auto it = entries_.begin(); it != entries_.end();) {
        // With a 30 s time-out and a query sent at 100, a check at 129.9999995 already counts it
        // as expired.
        if (now - it->second.sentAt + kExpirySlackSeconds >= timeout) {
            found.push_back({it->second.order, {it->first, std::move(it->second.type)}});
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
    // Sorting by the counter value at entry restores send order, which handles lose once they wrap
    // past 255.
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Expired> out;
    out.reserve(found.size());
    for (auto& [order, expired] : found) out.push_back(std::move(expired));
    return out;
}

std::optional<double> RestHandleTable::oldestSentAt() const {
    std::lock_guard lock(mutex_);
    std::optional<double> oldest;
    for (const auto& [handle, waiting] : entries_) {
        if (!oldest || waiting.sentAt < *oldest) oldest = waiting.sentAt;
    }
    return oldest;
}

std::map<std::string, std::string> RestHandleTable::mapping() const {
    std::lock_guard lock(mutex_);
    std::map<std::string, std::string> out;
    for (const auto& [handle, waiting] : entries_)
        out.emplace(std::to_string(handle), waiting.type);
    return out;
}

std::int32_t RestHandleTable::counter() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::int32_t>(counter_ & 0x7FFFFFFFu);
}

std::optional<std::uint8_t> RestHandleTable::handleOfText(std::string_view text) {
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    // Values down to -128 wrap to the same byte, so "-1" maps to 255, matching handleText's signed
    // form.
    if (value < -128 || value > 255) return std::nullopt;
    return static_cast<std::uint8_t>(value);
}

}  // namespace vesk::cloud
