/*
 * Turns the platform's motion deliveries into samples for a weakly held delegate and the event
 * bus, and keeps a capped buffer of accelerometer readings. start() resets the motion test and
 * calls startSensorMonitoring(). That call makes the OS objects under osMutex_ and starts each
 * available stream with a callback that holds only a weak pointer, so deliveries after destruction
 * are dropped. Each handler fetches the delegate afresh and calls only the operations it
 * implements. collectData() adds one reading to the buffer under mutex_, getSensorInformation()
 * drains it, and stop() halts the streams and clears it; the two mutexes are never held together.
 */
#include "sdk/sensing/sensor_manager.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "sdk/sensing/sensing_log.h"

namespace vesk::sensing {

namespace motion = platform::motion;
using nlohmann::json;
using Op = VeskSensorManagerDelegateOp;

namespace {

constexpr const char* kSensorTag = "VeskSensorManager";

// Rounded to two places, written "%0.2f" and read back as a single-precision number.
float twoPlaces(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%0.2f", VeskSensorManager::roundNumber(value, 2));
    return std::strtof(text, nullptr);
}

}  // namespace

json LinearAccelerationSample::toJson() const {
    return {{"Time", time}, {"X", x}, {"Y", y}, {"Z", z}};
}

json AttitudeSample::toJson() const {
    return {{"Time", time}, {"X", x}, {"Y", y}, {"Z", z}, {"W", w}};
}

json RotationRateSample::toJson() const { return {{"Time", time}, {"X", x}, {"Y", y}, {"Z", z}}; }

json PressureSample::toJson() const { return {{"Pressure", pressure}}; }

json AccelerometerSample::toJson() const {
    if (!value) return json::object();
    return {{"X", (*value)[0]}, {"Y", (*value)[1]}, {"Z", (*value)[2]}};
}

std::shared_ptr<VeskSensorManager> VeskSensorManager::create(platform::Runtime& runtime,
                                                             motion::MotionFactory factory) {
    // The constructor is private, so make_shared cannot reach it; ownership through shared_ptr is
    // what lets startSensorMonitoring take weak_from_this.
    return std::shared_ptr<VeskSensorManager>(new VeskSensorManager(runtime, std::move(factory)));
}

VeskSensorManager::VeskSensorManager(platform::Runtime& runtime, motion::MotionFactory factory)
    : runtime_(runtime), factory_(std::move(factory)) {
    if (!factory_.motionManager && !factory_.altimeter) factory_ = motion::motionFactory();
}

VeskSensorManager::~VeskSensorManager() { stopSensorMonitoring(); }

void VeskSensorManager::setDelegate(std::weak_ptr<VeskSensorManagerDelegate> delegate) {
    delegate_.set(std::move(delegate));
}

std::shared_ptr<VeskSensorManagerDelegate> VeskSensorManager::delegate() const {
    return delegate_.get().lock();
}

void VeskSensorManager::setVeskCommonDelegateManager(
    std::shared_ptr<services::VeskCommonDelegateManager> bus) {
    bus_.set(std::move(bus));
}

void VeskSensorManager::makeOsObjects() {
    auto configure = [](motion::MotionManager& manager) {
        manager.setAccelerometerUpdateInterval(kUpdateInterval);
        manager.setGyroUpdateInterval(kUpdateInterval);
        manager.setDeviceMotionUpdateInterval(kUpdateInterval);
        manager.setMagnetometerUpdateInterval(kUpdateInterval);
    };
    // Each object is made only while it is absent. A repeated start therefore reuses the existing
    // objects, and a maker that returned null is tried again. Of the two motion managers, the
    // first feeds device motion, gyroscope and accelerometer; the second feeds only the attitude
    // in its own reference frame.
    if (factory_.motionManager) {
        if (!motionManager_ && (motionManager_ = factory_.motionManager()))
            configure(*motionManager_);
        if (!quaternionMotionManager_ && (quaternionMotionManager_ = factory_.motionManager()))
            configure(*quaternionMotionManager_);
    }
    if (!altimeter_ && factory_.altimeter) altimeter_ = factory_.altimeter();
    if (!deviceMotionQueue_) deviceMotionQueue_ = runtime_.makeQueue("com.vesk.sdk.deviceMotion");
    if (!gyroQueue_) gyroQueue_ = runtime_.makeQueue("com.vesk.sdk.gyro");
    if (!altimeterQueue_) altimeterQueue_ = runtime_.makeQueue("com.vesk.sdk.altimeter");
}

// ---- start and stop ----

void VeskSensorManager::start() {
    log::write(log::Level::Verbose, kSensorTag, "Starting VeskSensorManager");
    holdOver_ = kHoldOver;
    startSensorMonitoring();
}

void VeskSensorManager::startSensorMonitoring() {
    std::weak_ptr<VeskSensorManager> weak = weak_from_this();
    std::lock_guard lock(osMutex_);
    makeOsObjects();
    // Each sensor the platform lacks is skipped; the others start.
    if (motionManager_ && quaternionMotionManager_) startMotionStreams(weak);
    // The altimeter depends only on its own availability, so it starts even when the motion
    // managers are missing.
    if (altimeter_ && altimeter_->isRelativeAltitudeAvailable()) {
        log::write(log::Level::Verbose, kSensorTag, "Altimeter is available. Starting.");
        altimeter_->startRelativeAltitudeUpdates(
            altimeterQueue_, [weak](const motion::AltitudeData* a, const motion::MotionError* e) {
                if (auto self = weak.lock()) self->handleAltitude(a, e);
            });
    }
}

void VeskSensorManager::startMotionStreams(const std::weak_ptr<VeskSensorManager>& weak) {
    auto& mm = *motionManager_;
    // Device motion starts only when both managers offer it; both of its streams then deliver on
    // deviceMotionQueue_.
    if (mm.isDeviceMotionAvailable() && quaternionMotionManager_->isDeviceMotionAvailable()) {
        log::write(log::Level::Verbose, kSensorTag, "Device Motion is available. Starting.");
        mm.setDeviceMotionUpdateInterval(kUpdateInterval);
        mm.startDeviceMotionUpdates(deviceMotionQueue_, [weak](const motion::DeviceMotion* d,
                                                               const motion::MotionError* e) {
            if (auto self = weak.lock()) self->handleDeviceMotion(d, e);
        });
        quaternionMotionManager_->startDeviceMotionUpdatesUsingReferenceFrame(
            motion::ReferenceFrame::XArbitraryZVertical, deviceMotionQueue_,
            [weak](const motion::DeviceMotion* d, const motion::MotionError* e) {
                if (auto self = weak.lock()) self->handleAttitude(d, e);
            });
    } else {
        log::write(log::Level::Warn, kSensorTag, "Device Motion is unavailable");
    }
    if (mm.isGyroAvailable()) {
        log::write(log::Level::Verbose, kSensorTag, "Gyroscope is available. Starting.");
        mm.setGyroUpdateInterval(kUpdateInterval);
        mm.startGyroUpdates(gyroQueue_,
                            [weak](const motion::GyroData* g, const motion::MotionError* e) {
                                if (auto self = weak.lock()) self->handleGyro(g, e);
                            });
    } else {
        log::write(log::Level::Warn, kSensorTag, "Gyroscope is unavailable");
    }
    // The accelerometer is started without a handler; aggregateSensorData() pulls its readings.
    if (mm.isAccelerometerAvailable()) mm.startAccelerometerUpdates();
    // Device motion alone also marks the sensor available, so collectData() may then buffer
    // samples with no value.
    if (mm.isAccelerometerAvailable() || mm.isDeviceMotionAvailable()) sensorAvailable_ = true;
}

void VeskSensorManager::stop() {
    log::write(log::Level::Verbose, kSensorTag, "Stopping VeskSensorManager");
    stopSensorMonitoring();
    // The buffer is cleared only after sensorAvailable_ has gone false. A collectData() running
    // alongside stop then finds the flag false under mutex_ and adds nothing after the clear.
    std::lock_guard lock(mutex_);
    aggregate_.clear();
}

void VeskSensorManager::stopSensorMonitoring() {
    {
        std::lock_guard lock(osMutex_);
        // Each object is checked, so this does nothing on a manager never started; the objects are
        // kept for the next start.
        if (motionManager_) {
            motionManager_->stopAccelerometerUpdates();
            motionManager_->stopDeviceMotionUpdates();
            motionManager_->stopGyroUpdates();
        }
        if (quaternionMotionManager_) quaternionMotionManager_->stopDeviceMotionUpdates();
        if (altimeter_) altimeter_->stopRelativeAltitudeUpdates();
    }
    sensorAvailable_ = false;
}

// ---- deliveries ----

void VeskSensorManager::handleDeviceMotion(const motion::DeviceMotion* motion,
                                           const motion::MotionError* error) {
    if (!motion || error) return;  // nothing measured: no sample, no zeros
    const auto& a = motion->userAcceleration;
    // The delegate is fetched once per delivery, and the bus gets the acceleration whether or not
    // a delegate exists.
    auto target = delegate();
    if (target && target->implements(Op::DidUpdateLinearAcceleration))
        target->managerDidUpdateLinearAcceleration(
            *this, LinearAccelerationSample{runtime_.clock().now(), a.x, a.y, a.z});
    if (auto bus = bus_.get()) bus->setUpdatedLinearAccelerationData(a.x, a.y, a.z);
    // The motion test runs only when the delegate implements DetectedDeviceMotion, so without that
    // operation the hold-over state never advances.
    if (target && target->implements(Op::DetectedDeviceMotion))
        target->managerDetectedDeviceMotion(*this, isDetectingMotion(a.x, a.y, a.z));
}

void VeskSensorManager::handleAttitude(const motion::DeviceMotion* motion,
                                       const motion::MotionError* error) {
    if (!motion || error) return;
    auto target = delegate();
    if (!target || !target->implements(Op::DidUpdatedQuaternionData)) return;
    const auto& q = motion->attitude;
    target->managerDidUpdatedQuaternionData(
        *this, AttitudeSample{runtime_.clock().now(), q.x, q.y, q.z, q.w});
}

void VeskSensorManager::handleGyro(const motion::GyroData* gyro, const motion::MotionError* error) {
    // compassOff_ drops only gyroscope deliveries; device motion, attitude and pressure go on.
    if (compassOff_ || !gyro || error) return;
    auto target = delegate();
    if (!target || !target->implements(Op::DidUpdateGyroscope)) return;
    const auto& r = gyro->rotationRate;
    target->managerDidUpdateGyroscope(
        *this,
        RotationRateSample{runtime_.clock().now(), twoPlaces(r.x), twoPlaces(r.y), twoPlaces(r.z)});
}

void VeskSensorManager::handleAltitude(const motion::AltitudeData* altitude,
                                       const motion::MotionError* error) {
    if (!altitude || error) return;
    auto target = delegate();
    if (!target || !target->implements(Op::DidUpdateAltimeter)) return;
    // Multiplying by ten gives hectopascals, so the reading arrives in kilopascals: 101.325
    // becomes 1013.25.
    target->managerDidUpdateAltimeter(*this, PressureSample{altitude->pressure * 10.0});
}

// ---- the accelerometer buffer ----

AccelerometerSample VeskSensorManager::aggregateSensorData() const {
    std::shared_ptr<motion::MotionManager> manager;
    {
        std::lock_guard lock(osMutex_);
        // Only the pointer is copied under osMutex_ and the reading is taken outside it, so
        // collectData() never holds both mutexes.
        manager = motionManager_;
    }
    AccelerometerSample sample;
    auto data = manager ? manager->accelerometerData() : std::nullopt;
    if (data) {
        const auto& a = data->acceleration;
        sample.value = std::array<float, 3>{twoPlaces(a.x), twoPlaces(a.y), twoPlaces(a.z)};
    }
    return sample;
}

void VeskSensorManager::collectData() {
    if (!sensorAvailable_) return;
    AccelerometerSample sample = aggregateSensorData();
    std::lock_guard lock(mutex_);
    if (!sensorAvailable_) return;  // stopped meanwhile
    // At 600 samples the oldest is dropped, so after 601 calls the buffer holds samples 2 to 601.
    if (aggregate_.size() >= kAggregateCapacity) aggregate_.pop_front();
    aggregate_.push_back(sample);
}

std::vector<AccelerometerSample> VeskSensorManager::getSensorInformation() {
    std::lock_guard lock(mutex_);
    std::vector<AccelerometerSample> samples(aggregate_.begin(), aggregate_.end());
    aggregate_.clear();
    return samples;
}

// ---- the motion test ----

bool VeskSensorManager::isDetectingMotion(double x, double y, double z) {
    double magnitude = std::sqrt(x * x + y * y + z * z);
    // The test is strictly above 0.1 g, so a magnitude of exactly 0.1 counts as quiet.
    if (magnitude > kMotionThreshold) {
        // The counter is not reloaded: a hold-over under way keeps only what is left of it.
        previousMotion_ = true;
        return true;
    }
    std::int32_t counter = holdOver_;
    bool previous = previousMotion_;
    // Trace after a moving sample with the counter at 3. The first quiet sample finds previous
    // true and 3, leaves 2 and reports moving. The next two find previous false with 2 and then 1,
    // leave 1 and then 0, and report moving. The fourth finds 0, reloads 3 and reports not moving.
    if ((previous && counter >= 1 && counter <= 3) ||
        (!previous && (counter == 1 || counter == 2))) {
        holdOver_ = counter - 1;
        previousMotion_ = false;
        return true;
    }
    if (counter <= 0) {
        // The hold-over is used up, also when a moving sample came right after its last quiet
        // sample: not moving, and the counter reloaded for the next one.
        holdOver_ = kHoldOver;
        previousMotion_ = false;
        return false;
    }
    // Reached only with previous false and the counter at 3, as after start or a reload: not
    // moving, and the state is unchanged.
    return false;
}

double VeskSensorManager::roundNumber(double value, std::int32_t places) {
    std::int64_t factor = 1;
    // Builds 10^places by repeated multiplication; zero or negative places leave the factor at 1
    // and round to a whole number. Example: 0.125 with 2 places gives 12.5, which rounds away from
    // zero to 13, so the result is 0.13.
    for (std::int32_t i = 0; i < places; ++i) factor *= 10;
    return std::round(value * static_cast<double>(factor)) / static_cast<double>(factor);
}

}  // namespace vesk::sensing
