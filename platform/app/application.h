// The host app as the OS describes it: bundle facts, lifecycle state and background tasks.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/base/guarded.h"

namespace vesk::platform {

enum class AppState { Active = 0, Inactive = 1, Background = 2 };

// The app-lifecycle notifications the OS posts around state changes.
enum class AppEvent {
    WillResignActive,
    DidEnterBackground,
    WillEnterForeground,
    DidBecomeActive,
    WillTerminate
};

// The host app as the OS describes it: bundle facts, lifecycle state and its notifications, and
// background tasks. Values are settable so that tests and the simulator can play the OS.
class Application {
public:
    static Application& shared();

    using ObserverId = std::uint64_t;
    using Observer = std::function<void(AppEvent)>;

    // Bundle facts of the app: "CFBundleName", "CFBundleShortVersionString", "CFBundleVersion".
    std::string name() const;
    std::string version() const;
    std::string build() const;
    // The SDK's own information dictionary: the one set by setSdkInfo(), else the property list
    // "Info.plist" in the resources directory (Paths), if the SDK ships one.
    std::optional<nlohmann::json> sdkInfo() const;

    AppState state() const;
    // Moves the app to `state`, posting the notifications of the transition to every observer, on
    // the calling thread (the OS posts them on the main thread).
    void setState(AppState state);
    void post(AppEvent event);

    ObserverId addObserver(Observer observer);
    void removeObserver(ObserverId id);

    // Background execution: the time the OS still grants, and background tasks.
    double backgroundTimeRemaining() const;
    void setBackgroundTimeRemaining(double seconds);
    using BackgroundTaskId = std::uint64_t;
    static constexpr BackgroundTaskId kInvalidBackgroundTask = 0;
    BackgroundTaskId beginBackgroundTask(std::string name, std::function<void()> expiration);
    void endBackgroundTask(BackgroundTaskId id);
    // Runs the expiration handlers of every open background task, as the OS does when time runs
    // out.
    void expireBackgroundTasks();
    std::size_t openBackgroundTasks() const;

    void setName(std::string name);
    void setVersion(std::string version);
    void setBuild(std::string build);
    void setSdkInfo(std::optional<nlohmann::json> info);
    // Back to an active app with the default facts, no observers and no tasks.
    void reset();

private:
    Application();

    Guarded<std::string> name_, version_, build_;
    Guarded<std::optional<nlohmann::json>> sdkInfo_;
    Guarded<AppState> state_{AppState::Active};
    Guarded<double> backgroundTime_;
    // Guards the observers and the background tasks with their counters.
    mutable std::mutex mutex_;
    std::map<ObserverId, std::shared_ptr<Observer>> observers_;
    ObserverId nextObserver_ = 1;
    std::map<BackgroundTaskId, std::function<void()>> tasks_;
    BackgroundTaskId nextTask_ = 1;
};

}  // namespace vesk::platform
