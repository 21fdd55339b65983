// Test-lab beacons: after a 30 s delay the scanner produces test-lab sightings of the
// organisation's beacons for a number of minutes.
#include <limits>
#include <memory>

#include "sdk/central/core/central_manager.h"
#include "sdk/central/field_tests/field_tests.h"
#include "sdk/sensing/beacon_manager.h"
#include "sdk/sensing/filter_list_manager.h"
#include "sdk/services/logging/log_event.h"

namespace vesk::central {

using services::VeskLogEvent;

namespace {

// The delay timer counts this many ticks and starts the test on the tick after, so with one-second
// ticks the start comes about 30 ticks after the timer begins.
constexpr std::int64_t kStartDelayTicks = 30;
const char* const kQueueName = "TestLabTimer";

// A repeating one-second timer whose tick sees its own handle (to cancel itself) and a count.
struct CountingTick {
    // Ticks counted so far; each tick that does not act adds one.
    std::int64_t count = 0;
    // Held weakly: the timer owns the closure, the closure owns this state, so a strong handle
    // here would keep the timer alive through itself.
    std::weak_ptr<platform::Timer> timer;
};

}  // namespace

// Arms a delay timer kept in testLabTimer2; when it fires it calls startTestsNowForDurationInMins,
// cancels itself and empties that field.
void FieldTests::startTestsForDurationInMins(std::int64_t minutes) {
    // Zero and negative durations are only logged; no timer is made.
    if (minutes <= 0) {
        VeskLogEvent::logVerboseMessage(
            "Test Lab needs a duration of at least one minute, not " + std::to_string(minutes),
            m_.logCaller());
        return;
    }
    auto state = std::make_shared<CountingTick>();
    // The closure keeps only a weak handle on the manager, so ticks after the manager is gone do
    // nothing.
    std::weak_ptr<CentralManager> weak = m_.weak_from_this();
    auto& runtime = m_.runtime();
    auto timer = runtime.makeRepeatingTimer(
        runtime.makeQueue(CentralManager::queueLabel(kQueueName)), 1.0, 0.1, true,
        [weak, state, minutes] {
            const auto self = weak.lock();
            if (!self) return;
            // Counting ticks return early; only the tick that finds count equal to 30 goes on, and
            // the count stops moving after that.
            if (state->count != kStartDelayTicks) {
                ++state->count;
                return;
            }
            self->fieldTests().startTestsNowForDurationInMins(minutes);
            if (const auto own = state->timer.lock()) own->cancel();
            // The field is emptied only while it still holds this timer, so a timer stored by a
            // later call is not dropped.
            self->fields().testLabTimer2.with([&](platform::TimerPtr& held) {
                if (held == state->timer.lock()) held.reset();
            });
        });
    // Set after creation; the handle is only needed on the firing tick, which comes after the 30
    // counting ticks.
    state->timer = timer;
    m_.fields().testLabTimer2.set(std::move(timer));
}

// Refuses when the lab is already on, and starts only when the filter manager gives a non-empty
// qBLE list.
void FieldTests::startTestsNowForDurationInMins(std::int64_t minutes) {
    auto& f = m_.fields();
    if (f.isInTestingLab) {
        VeskLogEvent::logVerboseMessage("Test Lab beacons are already on", m_.logCaller());
        return;
    }
    const auto filters = m_.veskFilterListManager();
    // A missing filter manager counts the same as an absent list.
    const auto qBLEs = filters ? filters->listOfQBLEs() : std::nullopt;
    if (qBLEs && !qBLEs->empty()) {
        VeskLogEvent::logVerboseMessage(
            "Starting test lab beacons for " + std::to_string(minutes) + " mins", m_.logCaller());
        startTestsWithMinorArrayForDurationInMins(minutes);
    } else {
        f.isInTestingLab = false;
        VeskLogEvent::logVerboseMessage("Test Lab is unable to start as the qBLE list is empty",
                                        m_.logCaller());
    }
}

// Turns the lab on, hands the qBLE list to the scanner and arms a stop timer held in testLabTimer
// that undoes both after the duration.
void FieldTests::startTestsWithMinorArrayForDurationInMins(std::int64_t minutes) {
    auto& f = m_.fields();
    f.isInTestingLab = true;
    VeskLogEvent::logVerboseMessage("Starting Test Lab beacons", m_.logCaller());
    const auto filters = m_.veskFilterListManager();
    if (const auto scanner = m_.beaconManagerInstance()) {
        // The list is read again here rather than passed in from the caller's check.
        scanner->setTestLabParametersArray(filters ? filters->listOfQBLEs() : std::nullopt);
    }
    // One tick per second: 5 minutes gives 300 ticks; minutes above max/60 would overflow the
    // product, so the count is clamped to the largest int64.
    const std::int64_t ticks = minutes > std::numeric_limits<std::int64_t>::max() / 60
                                   ? std::numeric_limits<std::int64_t>::max()
                                   : minutes * 60;
    auto state = std::make_shared<CountingTick>();
    std::weak_ptr<CentralManager> weak = m_.weak_from_this();
    auto& runtime = m_.runtime();
    auto timer = runtime.makeRepeatingTimer(
        runtime.makeQueue(CentralManager::queueLabel(kQueueName)), 1.0, 0.1, true,
        [weak, state, ticks] {
            const auto self = weak.lock();
            if (!self) return;
            // The stop happens on the tick after `ticks` counted ticks.
            if (state->count != ticks) {
                ++state->count;
                return;
            }
            VeskLogEvent::logVerboseMessage("Stopping Test Lab beacons", self->logCaller());
            if (const auto own = state->timer.lock()) own->cancel();
            // As with the delay timer, the field is emptied only if it still holds this timer.
            self->fields().testLabTimer.with([&](platform::TimerPtr& held) {
                if (held == state->timer.lock()) held.reset();
            });
            if (const auto scanner = self->beaconManagerInstance()) {
                // An absent list clears the scanner's test-lab parameters.
                scanner->setTestLabParametersArray(std::nullopt);
            }
            // Cleared last, so a new start is refused until the beacons are off.
            self->fields().isInTestingLab = false;
        });
    state->timer = timer;
    f.testLabTimer.set(std::move(timer));
}

}  // namespace vesk::central
