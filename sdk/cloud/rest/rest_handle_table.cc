#include "sdk/cloud/rest/rest_handle_table.h"

#include <charconv>

namespace vesk::cloud {

void RestHandleTable::reset() {
    std::lock_guard lock(mutex_);
    entries_.clear();
    counter_ = 0;
}

RestHandleTable::Entry RestHandleTable::enter(std::string type) {
    std::lock_guard lock(mutex_);
    Entry entry;
    entry.handle = static_cast<std::uint8_t>(counter_ & 0xFFu);
    ++counter_;
    auto [it, inserted] = entries_.try_emplace(entry.handle, std::move(type));
    if (!inserted) {
        entry.displaced = std::move(it->second);
        it->second = std::move(type);
    }
    return entry;
}

std::optional<std::string> RestHandleTable::take(std::uint8_t handle) {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(handle);
    if (it == entries_.end()) return std::nullopt;
    std::string type = std::move(it->second);
    entries_.erase(it);
    return type;
}

std::map<std::string, std::string> RestHandleTable::mapping() const {
    std::lock_guard lock(mutex_);
    std::map<std::string, std::string> out;
    for (const auto& [handle, type] : entries_) out.emplace(std::to_string(handle), type);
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
    if (value < -128 || value > 255) return std::nullopt;
    return static_cast<std::uint8_t>(value);
}

}  // namespace vesk::cloud
