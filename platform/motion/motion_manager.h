// The OS motion sensors: device motion, gyroscope, pulled accelerometer, the altimeter, and the
// makers of every motion object.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/motion/pedometer.h"
#include "platform/runtime/queue.h"

namespace vesk::platform::motion {

struct Vector3 {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
};

// A rotation as a unit quaternion.
struct Quaternion {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    double w = 1.0;
};

// One device-motion sample: the sensor fusion's view of the phone.
struct DeviceMotion {
    double timestamp = 0.0;    // seconds, the sensor's own clock
    Vector3 userAcceleration;  // g, gravity removed, device axes
    Vector3 gravity;           // g, device axes
    Vector3 rotationRate;      // radians per second, device axes
    Quaternion attitude;       // in the reference frame the updates were started with
};

struct AccelerometerData {
    double timestamp = 0.0;
    Vector3 acceleration;  // g, gravity included
};

struct GyroData {
    double timestamp = 0.0;
    Vector3 rotationRate;  // radians per second
};

struct AltitudeData {
    double timestamp = 0.0;
    double relativeAltitude = 0.0;  // metres since updates started
    double pressure = 0.0;          // kilopascals
};

// An error that the OS hands with a delivery instead of (or beside) its data.
struct MotionError {
    int code = 0;
    std::string message;
};

// The reference frame of the attitude: the X axis arbitrary (or pointing north), Z vertical.
enum class ReferenceFrame {
    XArbitraryZVertical,
    XArbitraryCorrectedZVertical,
    XMagneticNorthZVertical
};

// A delivery: data, or none, and possibly an error. Runs on the queue given at start.
template <class Data>
using MotionHandler = std::function<void(const Data* data, const MotionError* error)>;

// The OS motion manager. Each stream has its own update interval (seconds).
class MotionManager {
public:
    virtual ~MotionManager() = default;

    virtual bool isDeviceMotionAvailable() const = 0;
    virtual bool isGyroAvailable() const = 0;
    virtual bool isAccelerometerAvailable() const = 0;

    virtual void setDeviceMotionUpdateInterval(double seconds) = 0;
    virtual void setGyroUpdateInterval(double seconds) = 0;
    virtual void setAccelerometerUpdateInterval(double seconds) = 0;
    virtual void setMagnetometerUpdateInterval(double seconds) = 0;

    virtual void startDeviceMotionUpdates(QueuePtr queue, MotionHandler<DeviceMotion> handler) = 0;
    virtual void startDeviceMotionUpdatesUsingReferenceFrame(
        ReferenceFrame frame, QueuePtr queue, MotionHandler<DeviceMotion> handler) = 0;
    virtual void stopDeviceMotionUpdates() = 0;
    virtual void startGyroUpdates(QueuePtr queue, MotionHandler<GyroData> handler) = 0;
    virtual void stopGyroUpdates() = 0;
    // Without a handler: the latest reading is pulled from accelerometerData().
    virtual void startAccelerometerUpdates() = 0;
    virtual void stopAccelerometerUpdates() = 0;
    virtual std::optional<AccelerometerData> accelerometerData() const = 0;
};

// The OS altimeter: relative altitude and pressure at the sensor's own rate.
class Altimeter {
public:
    virtual ~Altimeter() = default;
    virtual bool isRelativeAltitudeAvailable() const = 0;
    virtual void startRelativeAltitudeUpdates(QueuePtr queue,
                                              MotionHandler<AltitudeData> handler) = 0;
    virtual void stopRelativeAltitudeUpdates() = 0;
};

// Makers of the OS objects. A maker left empty means the device has no such object.
struct MotionFactory {
    std::function<std::shared_ptr<MotionManager>()> motionManager;
    std::function<std::shared_ptr<Altimeter>()> altimeter;
    std::function<std::shared_ptr<Pedometer>()> pedometer;
    std::function<std::shared_ptr<MotionActivityManager>()> motionActivityManager;
    // The device's one orientation monitor.
    std::function<std::shared_ptr<DeviceOrientationMonitor>()> deviceOrientation;
};

// The platform's factory: the one set, as it is (a maker it leaves empty is a sensor the device
// lacks), or the simulated sensors (there are none on Linux) when none was set.
MotionFactory motionFactory();
void setMotionFactory(MotionFactory factory);

}  // namespace vesk::platform::motion
