// VeskSensorManager: the motion sensor sampler (linear acceleration, attitude, rotation, pressure).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <type_traits>
#include <vector>

#include "platform/base/guarded.h"
#include "platform/base/implemented_ops.h"
#include "platform/motion/motion_manager.h"
#include "platform/runtime/runtime.h"
#include "sdk/services/event_bus.h"

namespace vesk::sensing {

class VeskSensorManager;

// The samples. "Time" is the wall time at which the sampler handled the delivery.
struct LinearAccelerationSample {  // {"Time", "X", "Y", "Z"}: g, gravity removed
    double time = 0.0, x = 0.0, y = 0.0, z = 0.0;
    nlohmann::json toJson() const;
};
struct AttitudeSample {  // {"Time", "X", "Y", "Z", "W"}: the attitude quaternion
    double time = 0.0, x = 0.0, y = 0.0, z = 0.0, w = 0.0;
    nlohmann::json toJson() const;
};
struct RotationRateSample {  // {"Time", "X", "Y", "Z"}: rad/s rounded to two places, single
                             // precision
    double time = 0.0;
    float x = 0.0f, y = 0.0f, z = 0.0f;
    nlohmann::json toJson() const;
};
struct PressureSample {  // {"Pressure"}: hectopascals
    double pressure = 0.0;
    nlohmann::json toJson() const;
};
// {"X", "Y", "Z"}: the raw accelerometer (g) rounded to two places, single precision; {} while the
// accelerometer has no reading.
struct AccelerometerSample {
    std::optional<std::array<float, 3>> value;
    nlohmann::json toJson() const;
};

enum class VeskSensorManagerDelegateOp : std::uint8_t {
    DidUpdateLinearAcceleration,
    DidUpdateGyroscope,
    DetectedDeviceMotion,
    DidUpdateAltimeter,
    DidUpdatedQuaternionData
};
using VeskSensorManagerDelegateOps = platform::ImplementedOps<VeskSensorManagerDelegateOp, 8>;

// The sampler's listener (the central manager), held weakly; called on the delivery's queue, each
// operation only when implements() says the listener has it.
class VeskSensorManagerDelegate {
public:
    virtual ~VeskSensorManagerDelegate() = default;
    bool implements(VeskSensorManagerDelegateOp op) const { return implemented_.has(op); }

    virtual void managerDidUpdateLinearAcceleration(VeskSensorManager&,
                                                    const LinearAccelerationSample&) {}
    virtual void managerDidUpdateGyroscope(VeskSensorManager&, const RotationRateSample&) {}
    virtual void managerDetectedDeviceMotion(VeskSensorManager&, bool /*moving*/) {}
    virtual void managerDidUpdateAltimeter(VeskSensorManager&, const PressureSample&) {}
    virtual void managerDidUpdatedQuaternionData(VeskSensorManager&, const AttitudeSample&) {}

protected:
    explicit VeskSensorManagerDelegate(VeskSensorManagerDelegateOps implemented)
        : implemented_(implemented) {}

private:
    VeskSensorManagerDelegateOps implemented_;
};

template <class Delegate>
VeskSensorManagerDelegateOps implementedSensorManagerDelegateOps() {
    static_assert(std::is_base_of_v<VeskSensorManagerDelegate, Delegate>);
    using B = VeskSensorManagerDelegate;
    VeskSensorManagerDelegateOps ops;
#define VESK_DETECT(op, member)                                                       \
    if constexpr (!std::is_same_v<decltype(&Delegate::member), decltype(&B::member)>) \
    ops.add(VeskSensorManagerDelegateOp::op)
    VESK_DETECT(DidUpdateLinearAcceleration, managerDidUpdateLinearAcceleration);
    VESK_DETECT(DidUpdateGyroscope, managerDidUpdateGyroscope);
    VESK_DETECT(DetectedDeviceMotion, managerDetectedDeviceMotion);
    VESK_DETECT(DidUpdateAltimeter, managerDidUpdateAltimeter);
    VESK_DETECT(DidUpdatedQuaternionData, managerDidUpdatedQuaternionData);
#undef VESK_DETECT
    return ops;
}

// Samples the motion sensors while the location session runs: hands each delivery to the delegate
// as a sample, posts every user acceleration to the bus, tells the delegate whether the phone is
// moving, and keeps a bounded buffer of accelerometer samples that collectData() fills.
// Thread-safe; deliveries that carry an error or no data are skipped.
class VeskSensorManager : public std::enable_shared_from_this<VeskSensorManager> {
public:
    static constexpr double kUpdateInterval = 0.016;
    static constexpr std::int32_t kHoldOver = 3;
    static constexpr double kMotionThreshold = 0.1;  // g
    // The aggregate buffer keeps at most this many samples (ten minutes of one a second), the
    // oldest dropped first.
    static constexpr std::size_t kAggregateCapacity = 600;

    // The sensors come from `factory` as given, a sensor it cannot make being skipped; an empty
    // factory (neither maker) stands for the platform's.
    static std::shared_ptr<VeskSensorManager> create(platform::Runtime& runtime,
                                                     platform::motion::MotionFactory factory = {});
    ~VeskSensorManager();

    std::shared_ptr<VeskSensorManagerDelegate> delegate() const;
    void setDelegate(std::weak_ptr<VeskSensorManagerDelegate> delegate);
    std::shared_ptr<services::VeskCommonDelegateManager> veskCommonDelegateManager() const {
        return bus_.get();
    }
    void setVeskCommonDelegateManager(std::shared_ptr<services::VeskCommonDelegateManager> bus);
    // A plain property for the app; the sampler itself neither sets nor reads it.
    bool isDeviceMotionAvailable() const { return deviceMotionAvailable_; }
    void setIsDeviceMotionAvailable(bool available) { deviceMotionAvailable_ = available; }
    bool shouldCompassBeTurnedOff() const { return compassOff_; }
    void setShouldCompassBeTurnedOff(bool off) { compassOff_ = off; }

    void start();
    void stop();
    void startSensorMonitoring();
    void stopSensorMonitoring();
    void collectData();
    AccelerometerSample aggregateSensorData() const;
    std::vector<AccelerometerSample> getSensorInformation();
    // The motion test on a user acceleration (g): moving above 0.1 g, and for up to three quiet
    // samples after the last moving one. A moving sample does not reload the hold-over counter,
    // so a hold-over after it only uses what is left; a quiet sample that finds it used up reports
    // not moving and reloads it.
    bool isDetectingMotion(double x, double y, double z);
    static double roundNumber(double value, std::int32_t places);

    bool isSensorAvailable() const { return sensorAvailable_; }
    bool isPreviousDeviceMotion() const { return previousMotion_; }
    std::int32_t motionExtensionCounter() const { return holdOver_; }

    // The handlers of the OS deliveries (public for tests and benchmarks).
    void handleDeviceMotion(const platform::motion::DeviceMotion* motion,
                            const platform::motion::MotionError* error);
    void handleAttitude(const platform::motion::DeviceMotion* motion,
                        const platform::motion::MotionError* error);
    void handleGyro(const platform::motion::GyroData* gyro,
                    const platform::motion::MotionError* error);
    void handleAltitude(const platform::motion::AltitudeData* altitude,
                        const platform::motion::MotionError* error);

private:
    VeskSensorManager(platform::Runtime& runtime, platform::motion::MotionFactory factory);
    void makeOsObjects();
    // Device motion, attitude, gyroscope and accelerometer of the motion manager (osMutex_ held).
    void startMotionStreams(const std::weak_ptr<VeskSensorManager>& weak);

    platform::Runtime& runtime_;
    platform::motion::MotionFactory factory_;
    // OS objects and queues, made on first start, used under osMutex_.
    mutable std::mutex osMutex_;
    std::shared_ptr<platform::motion::MotionManager> motionManager_;
    std::shared_ptr<platform::motion::MotionManager> quaternionMotionManager_;
    std::shared_ptr<platform::motion::Altimeter> altimeter_;
    platform::QueuePtr deviceMotionQueue_, gyroQueue_, altimeterQueue_;

    platform::Guarded<std::weak_ptr<VeskSensorManagerDelegate>> delegate_;
    platform::Guarded<std::shared_ptr<services::VeskCommonDelegateManager>> bus_;
    std::atomic<bool> compassOff_{false};
    std::atomic<bool> sensorAvailable_{false};
    std::atomic<bool> deviceMotionAvailable_{false};
    // The motion test's state: written by device-motion deliveries (which never overlap) and by
    // start; atomics so that readers on other queues see whole values.
    std::atomic<bool> previousMotion_{false};
    std::atomic<std::int32_t> holdOver_{0};

    mutable std::mutex mutex_;  // the aggregate buffer
    std::deque<AccelerometerSample> aggregate_;
};

}  // namespace vesk::sensing
