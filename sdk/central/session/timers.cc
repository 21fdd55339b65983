// The app-state check, keep-alive and request timers, and the app's state.
#include "platform/storage/key_value_store.h"
#include "sdk/central/core/central_manager.h"
#include "sdk/sensing/sensor_manager.h"
#include "sdk/services/alerts/alert_mechanism.h"
#include "sdk/services/helpers/info_collector.h"
#include "sdk/services/logging/log_event.h"

namespace vesk::central {

namespace {

// Starts a repeating timer on a new serial queue of its own; its first tick runs at once.
template <class Tick>
platform::TimerPtr startTimer(CentralManager& m, const char* name, double interval, double leeway,
                              Tick tick) {
    std::weak_ptr<CentralManager> weak = m.weak_from_this();
    return m.runtime().makeRepeatingTimer(m.runtime().makeQueue(CentralManager::queueLabel(name)),
                                          interval, leeway, true, [weak, tick] {
                                              if (auto self = weak.lock()) tick(*self);
                                          });
}

void cancel(platform::TimerPtr timer) {
    if (timer) timer->cancel();
}

}  // namespace

// ---- App state ----

void Session::backgrounding() { setAppState(2); }
void Session::foregrounding() { setAppState(0); }

void Session::setAppState(std::int64_t state) {
    const auto defaults = platform::KeyValueStore::standard();
    defaults->set(services::VSKInfoCollector::kAppStateKey, state);
    (void)defaults->synchronize();
}

std::uint64_t Session::getAppState() {
    return static_cast<std::uint64_t>(services::VSKInfoCollector::getAppState());
}

void Session::observeAppState() {
    stopObservingAppState();
    std::weak_ptr<CentralManager> weak = m_.weak_from_this();
    const auto id = platform::Application::shared().addObserver([weak](platform::AppEvent event) {
        auto self = weak.lock();
        if (!self) return;
        if (event == platform::AppEvent::DidEnterBackground) self->session().backgrounding();
        if (event == platform::AppEvent::DidBecomeActive) self->session().foregrounding();
    });
    m_.fields().appStateObserver.set(id);
}

void Session::stopObservingAppState() {
    if (auto id = m_.fields().appStateObserver.exchange(std::nullopt)) {
        platform::Application::shared().removeObserver(*id);
    }
}

// ---- App-state check: every second ----

// A start swaps the new timer in and the old one out in one step, so of two starts at the same
// moment the later cancels the earlier's timer and no timer is left running unreferenced.
void Session::startCheckAppState() {
    cancel(m_.fields().checkAppStateTimer.exchange(
        startTimer(m_, "AppStateTimer", 1.0, 0.1,
                   [](CentralManager& m) { m.session().checkAppStateTick(); })));
}

void Session::stopCheckAppState() {
    // The cancelled timer stays referenced until the next start replaces it.
    if (auto timer = m_.fields().checkAppStateTimer.get()) timer->cancel();
}

void Session::checkAppStateTick() {
    auto& f = m_.fields();
    auto& process = CentralManager::process();
    switch (getAppState()) {
        case 2:
            if (f.shouldWorkInBackground) {
                m_.background().batteryOptimizationCheck();
            } else {
                stopServices();
            }
            break;
        case 1:
            break;
        default:
            process.backgroundComment.set("");
            if (!f.isServiceStarted) startServices();
            process.veskCentralManagerBackgroundState =
                VeskCentralManagerBackgroundStateNotYetThere;
            process.sendInBackgroundCounterInSeconds = 0;
            process.previousSendInBackgroundCounterInSeconds = 0;
            // A brief send asked for in the background ends with it: the next background period
            // sends for its full time.
            process.hasRequestedExtension = false;
            services::VeskLogEvent::logDebugMessage(
                "VeskCentralManagerBackgroundStateNotYetThere. App is in foreground",
                m_.logCaller());
            break;
    }
}

// ---- Keep-alive: every second ----

void Session::startKeepAlive() {
    cancel(m_.fields().keepAliveTimer.exchange(startTimer(
        m_, "KeepAliveTimer", 1.0, 1.0, [](CentralManager& m) { m.session().keepAliveTick(); })));
}

void Session::stopKeepAlive() { cancel(m_.fields().keepAliveTimer.exchange(nullptr)); }

void Session::keepAliveTick() {
    auto& f = m_.fields();
    if (f.shouldSendKeepAlive)
        services::VeskAlertMechanism::sendHeartBeatwithVeskID(f.uniqueID.get());
}

// ---- Location requests: every second ----

void Session::dispatchData() { startDispatchTimer(std::nullopt); }

void Session::dispatchDataInBackground() {
    // The start runs later on a background queue; a stop that comes first cancels it.
    const std::uint64_t generation = m_.fields().dispatchGeneration.load();
    std::weak_ptr<CentralManager> weak = m_.weak_from_this();
    m_.runtime().globalQueue(platform::GlobalPriority::Background)->post([weak, generation] {
        if (auto self = weak.lock()) self->session().startDispatchTimer(generation);
    });
}

void Session::startDispatchTimer(std::optional<std::uint64_t> onlyAtGeneration) {
    auto& f = m_.fields();
    std::lock_guard lock(f.dispatchMutex);
    if (onlyAtGeneration && *onlyAtGeneration != f.dispatchGeneration) return;
    stopDispatchDataLocked();
    const auto queue = m_.runtime().makeQueue(CentralManager::queueLabel("DispatchDataTimer"));
    std::weak_ptr<CentralManager> weak = m_.weak_from_this();
    f.dispatchTimer.set(m_.runtime().makeRepeatingTimer(queue, 1.0, 1.0, true, [weak, queue] {
        auto self = weak.lock();
        if (!self) return;
        self->session().dispatchTick();
        // The request itself runs after the tick on the same queue, so the next tick's
        // bookkeeping waits until it has been handed over.
        queue->post([weak] {
            if (auto manager = weak.lock()) manager->requestTick().newSend();
        });
    }));
    m_.siteData().resumeBeaconTimer();
}

void Session::stopDispatchData() {
    std::lock_guard lock(m_.fields().dispatchMutex);
    stopDispatchDataLocked();
}

void Session::stopDispatchDataLocked() {
    auto& f = m_.fields();
    ++f.dispatchGeneration;
    cancel(f.dispatchTimer.exchange(nullptr));
    m_.siteData().pauseBeaconTimer();
    f.isSendingLocationRequests = false;
}

void Session::dispatchTick() {
    auto& f = m_.fields();
    f.isSendingLocationRequests = true;
    ++f.counter;
    ++f.timeElapsed;
    m_.sensorManagerInstance()->collectData();
}

}  // namespace vesk::central
