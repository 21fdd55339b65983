// The OS pedometer and motion-activity classifier, and the device's orientation.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "platform/runtime/queue.h"

namespace vesk::platform::motion {

struct MotionError;

// Steps and distance counted from the date that updates were started from.
struct PedometerData {
    double startDate = 0.0;  // seconds since 1970
    double endDate = 0.0;
    std::int64_t numberOfSteps = 0;
    std::optional<double> distance;  // metres, when the device estimates it
};

// A delivery: data, or none and an error. Runs on the pedometer's own queue.
using PedometerHandler = std::function<void(const PedometerData* data, const MotionError* error)>;

class Pedometer {
public:
    virtual ~Pedometer() = default;
    virtual bool isStepCountingAvailable() const = 0;
    virtual bool isDistanceAvailable() const = 0;
    // Updates as the counts change, each counting from `startDate` (seconds since 1970).
    virtual void startPedometerUpdatesFromDate(double startDate, PedometerHandler handler) = 0;
    virtual void stopPedometerUpdates() = 0;
};

enum class ActivityConfidence { Low = 0, Medium = 1, High = 2 };

// The OS's guess of what the user is doing; several flags may be set, or none.
struct MotionActivity {
    double startDate = 0.0;
    bool unknown = false;
    bool stationary = false;
    bool walking = false;
    bool running = false;
    bool automotive = false;
    bool cycling = false;
    ActivityConfidence confidence = ActivityConfidence::Low;
};

using MotionActivityHandler = std::function<void(const MotionActivity& activity)>;

// The OS motion-activity manager: an update whenever the activity changes.
class MotionActivityManager {
public:
    virtual ~MotionActivityManager() = default;
    virtual bool isActivityAvailable() const = 0;
    virtual void startActivityUpdatesToQueue(QueuePtr queue, MotionActivityHandler handler) = 0;
    virtual void stopActivityUpdates() = 0;
};

// How the device is held; the OS's values.
enum class DeviceOrientation {
    Unknown = 0,
    Portrait = 1,
    PortraitUpsideDown = 2,
    LandscapeLeft = 3,
    LandscapeRight = 4,
    FaceUp = 5,
    FaceDown = 6
};

// The device's orientation and its change notification. Observers run on the thread that posts
// the notification.
class DeviceOrientationMonitor {
public:
    using ObserverId = std::uint64_t;
    using Observer = std::function<void(DeviceOrientation orientation)>;

    virtual ~DeviceOrientationMonitor() = default;
    virtual DeviceOrientation orientation() const = 0;
    virtual ObserverId addOrientationObserver(Observer observer) = 0;
    virtual void removeOrientationObserver(ObserverId id) = 0;
};

}  // namespace vesk::platform::motion
