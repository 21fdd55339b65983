/*
 * Keeps at most one repeating timer in the process, together with the manager it serves, in a slot
 * guarded by a mutex. start installs a new timer or moves the timer to another manager. stop
 * clears the slot only for its owner. Each tick posts a read of the OS's remaining background time
 * to the main queue, where it is stored in the process state, and then runs the manager's
 * background tick. Replaced timers are cancelled only after the lock is released.
 */
#include "sdk/central/background/time_monitor.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>

#include "platform/app/application.h"
#include "sdk/central/core/central_manager.h"

namespace vesk::central {

namespace {

struct Slot {
    std::mutex mutex;
    platform::TimerPtr timer;
    // The owner is compared by address only and is never dereferenced here.
    const CentralManager* owner = nullptr;
};

Slot& slot() {
    // A function-local static is built once, on first use, and its initialisation is thread-safe.
    static Slot s;
    return s;
}

// Whole seconds, the OS's "very large" foreground value kept within range.
std::int64_t wholeSeconds(double seconds) {
    // NaN becomes 0. Values at or above the int32 maximum clamp to it, so 1e300 gives 2147483647.
    // Values at or below zero give 0. Everything else is rounded, so 29.5 gives 30.
    if (std::isnan(seconds)) return 0;
    constexpr double kMax = static_cast<double>(std::numeric_limits<std::int32_t>::max());
    if (seconds >= kMax) return static_cast<std::int64_t>(kMax);
    if (seconds <= 0.0) return 0;
    return std::llround(seconds);
}

}  // namespace

void BackgroundTimeMonitor::start(CentralManager& manager) {
    auto& s = slot();
    platform::TimerPtr previous;
    {
        std::lock_guard lock(s.mutex);
        // A second start for the same manager while its timer is active changes nothing.
        if (s.timer && s.timer->isActive() && s.owner == &manager) return;
        previous = std::move(s.timer);
        // The timer holds only a weak reference, so it never keeps the manager alive, and once the
        // manager is gone each tick returns at once.
        std::weak_ptr<CentralManager> weak = manager.weak_from_this();
        const auto main = manager.mainQueue();
        s.owner = &manager;
        s.timer = manager.runtime().makeRepeatingTimer(
            manager.runtime().globalQueue(platform::GlobalPriority::Default),
            manager.background().intervals().backgroundTimeMonitor, 0.0, true, [weak, main] {
                if (!weak.lock()) return;
                // The OS answers on the main thread only; the value tested is the latest stored.
                main->runOrPost([] {
                    // A monitor stopped since the tick leaves the value as the stop set it.
                    if (!BackgroundTimeMonitor::isRunning()) return;
                    CentralManager::process().backgroundTimeRemaining =
                        wholeSeconds(platform::Application::shared().backgroundTimeRemaining());
                });
                // The tick can run before the posted read has stored its value, so it may see the
                // value from an earlier tick.
                if (auto self = weak.lock()) self->background().backgroundTimeTick();
            });
    }
    // The old timer is cancelled once the lock has been released, so the slot's mutex is not held
    // while it is cancelled.
    if (previous) previous->cancel();
}

void BackgroundTimeMonitor::stop(const CentralManager& manager) {
    auto& s = slot();
    platform::TimerPtr timer;
    {
        std::lock_guard lock(s.mutex);
        // A stop from a manager the monitor does not serve leaves the timer running.
        if (s.owner != &manager) return;
        timer = std::move(s.timer);
        s.owner = nullptr;
    }
    if (timer) timer->cancel();
}

bool BackgroundTimeMonitor::isRunning() {
    auto& s = slot();
    std::lock_guard lock(s.mutex);
    // Running means a timer is present and it reports itself active. A timer that has been
    // cancelled but is still stored counts as not running.
    return s.timer && s.timer->isActive();
}

}  // namespace vesk::central
