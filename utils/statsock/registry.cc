/*
 * Stores value functions by name under one mutex, locked only for each map access; value hands
 * back a copy, so callers run it unlocked. The free Publish forwards to the process-wide registry.
 */
#include "utils/statsock/registry.h"

namespace vesk::utils::statsock {

void Registry::Publish(const std::string& name, ValueFn fn) {
    const std::lock_guard<std::mutex> lock(lock_);
    entries_[name] = std::move(fn);
}

ValueFn Registry::value(const std::string& name) const {
    const std::lock_guard<std::mutex> lock(lock_);
    const auto it = entries_.find(name);
    return it == entries_.end() ? ValueFn() : it->second;
}

std::vector<std::string> Registry::keys() const {
    const std::lock_guard<std::mutex> lock(lock_);
    std::vector<std::string> names;
    names.reserve(entries_.size());
    for (const auto& [name, fn] : entries_) names.push_back(name);
    return names;
}

Registry& processRegistry() {
    // Never deleted, so no destructor runs at exit.
    static auto* registry = new Registry();
    return *registry;
}

void Publish(const std::string& name, ValueFn fn) {
    processRegistry().Publish(name, std::move(fn));
}

}  // namespace vesk::utils::statsock
