// Registry: the named values served on the management socket.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace vesk::utils::statsock {

// Returns a value's current state as JSON; called from the socket's connection threads.
using ValueFn = std::function<nlohmann::json()>;

// Named values served on the management socket. Names are never removed. The lock is held
// only while the map is read or changed, so value functions may use the registry.
class Registry {
public:
    // Registers or replaces the function under the name.
    void Publish(const std::string& name, ValueFn fn);
    // The function under the name; empty when none is registered.
    ValueFn value(const std::string& name) const;
    // Every registered name once.
    std::vector<std::string> keys() const;

private:
    mutable std::mutex lock_;
    std::map<std::string, ValueFn> entries_;
};

// The process-wide registry, usable at any time from any thread.
Registry& processRegistry();
void Publish(const std::string& name, ValueFn fn);

}  // namespace vesk::utils::statsock
