/*
 * A process-wide model of the host app: bundle facts held in Guarded values, a lifecycle state
 * whose changes become ordered notifications for observers, and background tasks with expiration
 * handlers. Observers and tasks live in maps under mutex_. They are copied out before any callback
 * runs, so callbacks run without the lock and may add or remove entries. When no SDK info has been
 * set, sdkInfo rereads Info.plist from the resources directory on every call.
 */
#include "platform/app/application.h"

#include <limits>
#include <vector>

#include "platform/storage/atomic_file.h"
#include "platform/storage/paths.h"
#include "platform/storage/plist_codec.h"

namespace vesk::platform {

Application& Application::shared() {
    static Application application;
    return application;
}

Application::Application() { reset(); }

void Application::reset() {
    name_.set("VeskHost");
    version_.set("1.0");
    build_.set("1");
    sdkInfo_.set(std::nullopt);
    state_.set(AppState::Active);
    backgroundTime_.set(std::numeric_limits<double>::max());
    // The id counters are not reset, so ids handed out before a reset are never reused.
    std::lock_guard lock(mutex_);
    observers_.clear();
    tasks_.clear();
}

std::string Application::name() const { return name_.get(); }
std::string Application::version() const { return version_.get(); }
std::string Application::build() const { return build_.get(); }
std::optional<nlohmann::json> Application::sdkInfo() const {
    // A set value wins; the file is not cached, so each call without one reads and parses it
    // again.
    if (auto info = sdkInfo_.get()) return info;
    const auto xml = readWholeFile(Paths::resourcesDirectory() / "Info.plist");
    if (!xml) return std::nullopt;
    auto info = fromXmlPropertyList(*xml);
    if (!info) return std::nullopt;
    return std::move(info).value();
}
void Application::setName(std::string name) { name_.set(std::move(name)); }
void Application::setVersion(std::string version) { version_.set(std::move(version)); }
void Application::setBuild(std::string build) { build_.set(std::move(build)); }
void Application::setSdkInfo(std::optional<nlohmann::json> info) { sdkInfo_.set(std::move(info)); }

AppState Application::state() const { return state_.get(); }

void Application::setState(AppState state) {
    // The exchange reads the old state and stores the new one in one step, so two concurrent moves
    // cannot both see the same starting state.
    const AppState from = state_.exchange(state);
    if (from == state) return;
    // The OS's order of notifications between the three states.
    if (from == AppState::Active) post(AppEvent::WillResignActive);
    if (state == AppState::Background) post(AppEvent::DidEnterBackground);
    if (from == AppState::Background) post(AppEvent::WillEnterForeground);
    if (state == AppState::Active) post(AppEvent::DidBecomeActive);
}

void Application::post(AppEvent event) {
    std::vector<std::shared_ptr<Observer>> snapshot;
    {
        std::lock_guard lock(mutex_);
        // The snapshot holds shared_ptrs, so an observer removed during a post still receives this
        // event and stays alive until it returns.
        for (const auto& entry : observers_) snapshot.push_back(entry.second);
    }
    for (const auto& observer : snapshot) (*observer)(event);
}

Application::ObserverId Application::addObserver(Observer observer) {
    std::lock_guard lock(mutex_);
    // Ids start at 1, so a task id never equals kInvalidBackgroundTask (0).
    const ObserverId id = nextObserver_++;
    observers_.emplace(id, std::make_shared<Observer>(std::move(observer)));
    return id;
}

void Application::removeObserver(ObserverId id) {
    std::lock_guard lock(mutex_);
    observers_.erase(id);
}

double Application::backgroundTimeRemaining() const { return backgroundTime_.get(); }

void Application::setBackgroundTimeRemaining(double seconds) { backgroundTime_.set(seconds); }

Application::BackgroundTaskId Application::beginBackgroundTask(std::string /*name*/,
                                                               std::function<void()> expiration) {
    std::lock_guard lock(mutex_);
    const BackgroundTaskId id = nextTask_++;
    tasks_.emplace(id, std::move(expiration));
    return id;
}

void Application::endBackgroundTask(BackgroundTaskId id) {
    std::lock_guard lock(mutex_);
    tasks_.erase(id);
}

void Application::expireBackgroundTasks() {
    std::map<BackgroundTaskId, std::function<void()>> expiring;
    {
        std::lock_guard lock(mutex_);
        // The handlers run on a copy, so a handler may call endBackgroundTask; tasks stay open
        // unless their handlers end them.
        expiring = tasks_;
    }
    for (auto& [id, handler] : expiring) {
        if (handler) handler();
    }
}

std::size_t Application::openBackgroundTasks() const {
    std::lock_guard lock(mutex_);
    return tasks_.size();
}

}  // namespace vesk::platform
