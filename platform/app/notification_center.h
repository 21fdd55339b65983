// NotificationCenter: the process's named notifications, each with an object, to observers.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace vesk::platform {

// Observers are called synchronously on the posting thread, outside the centre's lock, so an
// observer may post or (un)register from inside a call.
class NotificationCenter {
public:
    using ObserverId = std::uint64_t;
    using Observer = std::function<void(const std::any& object)>;

    static NotificationCenter& defaultCenter();

    ObserverId addObserver(std::string name, Observer observer);
    void removeObserver(ObserverId id);
    void post(const std::string& name, const std::any& object = {});

private:
    std::mutex mutex_;
    ObserverId next_ = 1;
    std::map<ObserverId, std::pair<std::string, std::shared_ptr<const Observer>>> observers_;
};

}  // namespace vesk::platform
