// SimulatedMotionSensors: the phone's motion sensors played from a source of readings in time.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "platform/motion/motion_manager.h"
#include "platform/runtime/runtime.h"

namespace vesk::platform::motion {

// What the sensors measure at one instant.
struct MotionReading {
    Vector3 userAcceleration;         // g
    Vector3 gravity{0.0, 0.0, -1.0};  // g, device axes (flat, screen up)
    Vector3 rotationRate;             // radians per second
    Quaternion attitude;
    double pressure = 101.325;  // kilopascals
    double altitude = 0.0;      // metres; the altimeter reports it relative to its start
};

// Gives the reading at a wall time (seconds since 1970, the runtime's clock).
using MotionSource = std::function<MotionReading(double now)>;

enum class MotionStream { DeviceMotion, Gyro, Accelerometer, Altimeter };

// The phone's simulated motion hardware: which sensors exist, and what they measure. Every manager
// made on it delivers, on the runtime's timers at its own intervals, the source's reading of the
// moment. Thread-safe.
class SimulatedMotionSensors : public std::enable_shared_from_this<SimulatedMotionSensors> {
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
    // The altimeter's own delivery interval, seconds (1 by default).
    void setAltimeterInterval(double seconds);
    double altimeterInterval() const;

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

    Runtime& runtime_;
    mutable std::mutex mutex_;
    MotionSource source_;
    std::set<MotionStream> missing_;
    std::map<MotionStream, std::optional<MotionError>> failures_;
    double altimeterInterval_ = 1.0;
    int running_ = 0;
};

}  // namespace vesk::platform::motion
