// SimulatedMotionSensors: the phone's motion sensors played from a source of readings in time.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "platform/motion/motion_manager.h"
#include "platform/runtime/runtime.h"

namespace vesk::platform::motion {

// What the user is doing, as the simulated activity classifier reports it.
enum class ActivityKind { Unknown, Stationary, Walking, Running, Automotive, Cycling };

// What the sensors measure at one instant.
struct MotionReading {
    Vector3 userAcceleration;         // g
    Vector3 gravity{0.0, 0.0, -1.0};  // g, device axes (flat, screen up)
    Vector3 rotationRate;             // radians per second
    Quaternion attitude;
    double pressure = 101.325;  // kilopascals
    double altitude = 0.0;      // metres; the altimeter reports it relative to its start
    // Totals since some fixed start, which the pedometer counts from the date it is started from.
    double steps = 0.0;
    double walkedDistance = 0.0;  // metres
    ActivityKind activity = ActivityKind::Stationary;
};

// The orientation class of a device whose gravity vector (g, device axes) is `gravity`: the axis
// that gravity mostly points along, Unknown when it is weak (below 0.5 g) on every axis.
DeviceOrientation orientationOfGravity(const Vector3& gravity);

// Gives the reading at a wall time (seconds since 1970, the runtime's clock).
using MotionSource = std::function<MotionReading(double now)>;

enum class MotionStream {
    DeviceMotion,
    Gyro,
    Accelerometer,
    Altimeter,
    Pedometer,  // step counting
    PedometerDistance,
    Activity
};

// The polling and delivery rhythms of the sensors themselves (a motion manager's own streams take
// the intervals the manager is asked for).
enum class SensorRhythm {
    Altimeter,    // the altimeter's deliveries (1 s by default)
    Pedometer,    // the pedometer looking for new counts (2.5 s, about the phone's rhythm)
    Activity,     // the activity manager looking for a new activity (1 s)
    Orientation,  // the orientation monitor looking for a new orientation (0.1 s)
};

// The phone's simulated motion hardware: which sensors exist, and what they measure. Every manager
// made on it delivers, on the runtime's timers at its own intervals, the source's reading of the
// moment. The pedometer delivers the counts since its start date while they change, the activity
// manager each change of the reading's activity, and the orientation monitor (the sensors
// themselves) a notification whenever the class of the reading's gravity changes. Thread-safe.
class SimulatedMotionSensors : public DeviceOrientationMonitor,
                               public std::enable_shared_from_this<SimulatedMotionSensors> {
public:
    static std::shared_ptr<SimulatedMotionSensors> create(Runtime& runtime);
    // The sensors behind the platform's default factory, on the process runtime.
    static std::shared_ptr<SimulatedMotionSensors> shared();

    MotionFactory factory();
    Runtime& runtime() const { return runtime_; }

    // At rest when no source is set.
    void setSource(MotionSource source);
    MotionReading read(double now) const;
    void setAvailable(MotionStream stream, bool available);
    bool available(MotionStream stream) const;
    // The interval of `rhythm`, seconds (at least a millisecond); read when its stream starts.
    void setInterval(SensorRhythm rhythm, double seconds);
    double interval(SensorRhythm rhythm) const;

    // DeviceOrientationMonitor: the class of the gravity read now. The monitor looks for changes
    // only while it has observers.
    DeviceOrientation orientation() const override;
    ObserverId addOrientationObserver(Observer observer) override;
    void removeOrientationObserver(ObserverId id) override;

    // The next delivery of `stream` carries `error` and no data (or, without an error, nothing).
    void failNextDelivery(MotionStream stream, std::optional<MotionError> error);
    // Internal: whether this delivery fails, and how (consumes the failure).
    std::optional<std::optional<MotionError>> takeFailure(MotionStream stream);

    // Streams running on managers made here (tests: everything stops on stop).
    int runningStreams() const;
    void streamStarted();
    void streamStopped();

private:
    explicit SimulatedMotionSensors(Runtime& runtime) : runtime_(runtime) {}
    void pollOrientation();

    Runtime& runtime_;
    mutable std::mutex mutex_;
    MotionSource source_;
    std::set<MotionStream> missing_;
    std::map<MotionStream, std::optional<MotionError>> failures_;
    std::array<double, 4> intervals_{1.0, 2.5, 1.0, 0.1};  // by SensorRhythm
    int running_ = 0;

    // The orientation monitor.
    std::map<ObserverId, std::shared_ptr<const Observer>> observers_;
    ObserverId nextObserver_ = 1;
    DeviceOrientation lastOrientation_ = DeviceOrientation::Unknown;
    TimerPtr orientationTimer_;
};

}  // namespace vesk::platform::motion
