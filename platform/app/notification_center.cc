/*
 * Keeps observers in a map ordered by id, guarded by one mutex. post copies the matching
 * observers' shared pointers out under the lock and calls them after releasing it, so an observer
 * removed mid-delivery still runs for that post and its function stays alive until the call ends.
 */
#include "platform/app/notification_center.h"

#include <memory>
#include <vector>

namespace vesk::platform {

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter center;
    return center;
}

NotificationCenter::ObserverId NotificationCenter::addObserver(std::string name,
                                                               Observer observer) {
    std::lock_guard lock(mutex_);
    // Ids start at 1 and only increase, so a removed id is never handed out again.
    ObserverId id = next_++;
    observers_.emplace(
        id, std::make_pair(std::move(name), std::make_shared<const Observer>(std::move(observer))));
    return id;
}

void NotificationCenter::removeObserver(ObserverId id) {
    std::lock_guard lock(mutex_);
    observers_.erase(id);
}

void NotificationCenter::post(const std::string& name, const std::any& object) {
    std::vector<std::shared_ptr<const Observer>> matching;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, entry] : observers_)
            if (entry.first == name) matching.push_back(entry.second);
    }
    // Runs in id order, which is registration order.
    for (const auto& observer : matching) (*observer)(object);
}

}  // namespace vesk::platform
