#include "platform/motion/simulated_motion.h"

#include <algorithm>

namespace vesk::platform::motion {

namespace {

std::mutex& factoryMutex() {
    static std::mutex mutex;
    return mutex;
}

MotionFactory& factorySlot() {
    static MotionFactory factory;
    return factory;
}

// One running stream of a simulated manager: a timer on the delivery queue.
class Stream {
public:
    ~Stream() { stop(); }
    void start(const std::shared_ptr<SimulatedMotionSensors>& sensors, TimerPtr timer) {
        stop();
        sensors_ = sensors;
        timer_ = std::move(timer);
        sensors->streamStarted();
    }
    void stop() {
        if (!timer_) return;
        timer_->cancel();
        timer_.reset();
        if (auto sensors = sensors_.lock()) sensors->streamStopped();
    }
    bool running() const { return static_cast<bool>(timer_); }

private:
    std::weak_ptr<SimulatedMotionSensors> sensors_;
    TimerPtr timer_;
};

// Delivers one reading to `handler`, or the failure the sensors hold for the stream.
template <class Data, class Make>
void deliver(SimulatedMotionSensors& sensors, MotionStream stream,
             const MotionHandler<Data>& handler, Make&& make) {
    if (auto failure = sensors.takeFailure(stream)) {
        handler(nullptr, *failure ? &**failure : nullptr);
        return;
    }
    double now = sensors.runtime().clock().now();
    Data data = make(sensors.read(now), sensors.runtime().clock().monotonic());
    handler(&data, nullptr);
}

class SimulatedMotionManager final : public MotionManager {
public:
    explicit SimulatedMotionManager(std::shared_ptr<SimulatedMotionSensors> sensors)
        : sensors_(std::move(sensors)) {}
    ~SimulatedMotionManager() override {
        std::lock_guard lock(mutex_);
        deviceMotion_.stop();
        gyro_.stop();
        accelerometer_.stop();
    }

    bool isDeviceMotionAvailable() const override {
        return sensors_->available(MotionStream::DeviceMotion);
    }
    bool isGyroAvailable() const override { return sensors_->available(MotionStream::Gyro); }
    bool isAccelerometerAvailable() const override {
        return sensors_->available(MotionStream::Accelerometer);
    }
    void setDeviceMotionUpdateInterval(double seconds) override { set(deviceInterval_, seconds); }
    void setGyroUpdateInterval(double seconds) override { set(gyroInterval_, seconds); }
    void setAccelerometerUpdateInterval(double seconds) override {
        set(accelerometerInterval_, seconds);
    }
    void setMagnetometerUpdateInterval(double) override {}

    void startDeviceMotionUpdates(QueuePtr queue, MotionHandler<DeviceMotion> handler) override {
        startDeviceMotionUpdatesUsingReferenceFrame(ReferenceFrame::XArbitraryZVertical,
                                                    std::move(queue), std::move(handler));
    }
    void startDeviceMotionUpdatesUsingReferenceFrame(ReferenceFrame, QueuePtr queue,
                                                     MotionHandler<DeviceMotion> handler) override {
        if (!isDeviceMotionAvailable()) return;
        std::lock_guard lock(mutex_);
        auto sensors = sensors_;
        deviceMotion_.start(sensors,
                            sensors->runtime().makeRepeatingTimer(
                                std::move(queue), deviceInterval_, 0.0, false, [sensors, handler] {
                                    deliver<DeviceMotion>(
                                        *sensors, MotionStream::DeviceMotion, handler,
                                        [](const MotionReading& r, double t) {
                                            return DeviceMotion{t, r.userAcceleration, r.gravity,
                                                                r.rotationRate, r.attitude};
                                        });
                                }));
    }
    void stopDeviceMotionUpdates() override {
        std::lock_guard lock(mutex_);
        deviceMotion_.stop();
    }
    void startGyroUpdates(QueuePtr queue, MotionHandler<GyroData> handler) override {
        if (!isGyroAvailable()) return;
        std::lock_guard lock(mutex_);
        auto sensors = sensors_;
        gyro_.start(sensors, sensors->runtime().makeRepeatingTimer(
                                 std::move(queue), gyroInterval_, 0.0, false, [sensors, handler] {
                                     deliver<GyroData>(*sensors, MotionStream::Gyro, handler,
                                                       [](const MotionReading& r, double t) {
                                                           return GyroData{t, r.rotationRate};
                                                       });
                                 }));
    }
    void stopGyroUpdates() override {
        std::lock_guard lock(mutex_);
        gyro_.stop();
    }
    void startAccelerometerUpdates() override {
        if (!isAccelerometerAvailable()) return;
        std::lock_guard lock(mutex_);
        // No handler: the timer only marks when the first reading exists.
        accelerometerStart_ = sensors_->runtime().clock().monotonic();
        accelerometer_.start(sensors_,
                             sensors_->runtime().makeOneShotTimer(
                                 sensors_->runtime().globalQueue(GlobalPriority::Background),
                                 accelerometerInterval_, [] {}));
    }
    void stopAccelerometerUpdates() override {
        std::lock_guard lock(mutex_);
        accelerometer_.stop();
    }
    std::optional<AccelerometerData> accelerometerData() const override {
        double since;
        {
            std::lock_guard lock(mutex_);
            if (!accelerometerStart_) return std::nullopt;
            since = *accelerometerStart_;
            if (sensors_->runtime().clock().monotonic() - since < accelerometerInterval_)
                return std::nullopt;
        }
        auto reading = sensors_->read(sensors_->runtime().clock().now());
        const auto& a = reading.userAcceleration;
        const auto& g = reading.gravity;
        return AccelerometerData{sensors_->runtime().clock().monotonic(),
                                 {a.x + g.x, a.y + g.y, a.z + g.z}};
    }

private:
    void set(double& field, double seconds) {
        std::lock_guard lock(mutex_);
        field = std::max(seconds, 0.001);
    }

    const std::shared_ptr<SimulatedMotionSensors> sensors_;
    mutable std::mutex mutex_;
    double deviceInterval_ = 0.01;
    double gyroInterval_ = 0.01;
    double accelerometerInterval_ = 0.01;
    Stream deviceMotion_, gyro_, accelerometer_;
    std::optional<double> accelerometerStart_;  // monotonic time of the last start
};

class SimulatedAltimeter final : public Altimeter {
public:
    explicit SimulatedAltimeter(std::shared_ptr<SimulatedMotionSensors> sensors)
        : sensors_(std::move(sensors)) {}
    ~SimulatedAltimeter() override {
        std::lock_guard lock(mutex_);
        stream_.stop();
    }
    bool isRelativeAltitudeAvailable() const override {
        return sensors_->available(MotionStream::Altimeter);
    }
    void startRelativeAltitudeUpdates(QueuePtr queue,
                                      MotionHandler<AltitudeData> handler) override {
        if (!isRelativeAltitudeAvailable()) return;
        std::lock_guard lock(mutex_);
        auto sensors = sensors_;
        double base = sensors->read(sensors->runtime().clock().now()).altitude;
        stream_.start(sensors,
                      sensors->runtime().makeRepeatingTimer(
                          std::move(queue), sensors->altimeterInterval(), 0.0, false,
                          [sensors, handler, base] {
                              deliver<AltitudeData>(
                                  *sensors, MotionStream::Altimeter, handler,
                                  [base](const MotionReading& r, double t) {
                                      return AltitudeData{t, r.altitude - base, r.pressure};
                                  });
                          }));
    }
    void stopRelativeAltitudeUpdates() override {
        std::lock_guard lock(mutex_);
        stream_.stop();
    }

private:
    const std::shared_ptr<SimulatedMotionSensors> sensors_;
    std::mutex mutex_;
    Stream stream_;
};

}  // namespace

MotionFactory motionFactory() {
    std::lock_guard lock(factoryMutex());
    if (factorySlot().motionManager && factorySlot().altimeter) return factorySlot();
    return SimulatedMotionSensors::shared()->factory();
}

void setMotionFactory(MotionFactory factory) {
    std::lock_guard lock(factoryMutex());
    factorySlot() = std::move(factory);
}

std::shared_ptr<SimulatedMotionSensors> SimulatedMotionSensors::create(Runtime& runtime) {
    return std::shared_ptr<SimulatedMotionSensors>(new SimulatedMotionSensors(runtime));
}

std::shared_ptr<SimulatedMotionSensors> SimulatedMotionSensors::shared() {
    static const auto sensors = create(processRuntime());
    return sensors;
}

MotionFactory SimulatedMotionSensors::factory() {
    auto self = shared_from_this();
    return {[self] { return std::make_shared<SimulatedMotionManager>(self); },
            [self] { return std::make_shared<SimulatedAltimeter>(self); }};
}

void SimulatedMotionSensors::setSource(MotionSource source) {
    std::lock_guard lock(mutex_);
    source_ = std::move(source);
}

MotionReading SimulatedMotionSensors::read(double now) const {
    MotionSource source;
    {
        std::lock_guard lock(mutex_);
        source = source_;
    }
    return source ? source(now) : MotionReading{};
}

void SimulatedMotionSensors::setAvailable(MotionStream stream, bool isAvailable) {
    std::lock_guard lock(mutex_);
    if (isAvailable) {
        missing_.erase(stream);
    } else {
        missing_.insert(stream);
    }
}

bool SimulatedMotionSensors::available(MotionStream stream) const {
    std::lock_guard lock(mutex_);
    return !missing_.count(stream);
}

void SimulatedMotionSensors::setAltimeterInterval(double seconds) {
    std::lock_guard lock(mutex_);
    altimeterInterval_ = std::max(seconds, 0.001);
}

double SimulatedMotionSensors::altimeterInterval() const {
    std::lock_guard lock(mutex_);
    return altimeterInterval_;
}

void SimulatedMotionSensors::failNextDelivery(MotionStream stream,
                                              std::optional<MotionError> error) {
    std::lock_guard lock(mutex_);
    failures_[stream] = std::move(error);
}

std::optional<std::optional<MotionError>> SimulatedMotionSensors::takeFailure(MotionStream stream) {
    std::lock_guard lock(mutex_);
    auto it = failures_.find(stream);
    if (it == failures_.end()) return std::nullopt;
    auto failure = std::move(it->second);
    failures_.erase(it);
    return failure;
}

int SimulatedMotionSensors::runningStreams() const {
    std::lock_guard lock(mutex_);
    return running_;
}

void SimulatedMotionSensors::streamStarted() {
    std::lock_guard lock(mutex_);
    ++running_;
}

void SimulatedMotionSensors::streamStopped() {
    std::lock_guard lock(mutex_);
    --running_;
}

}  // namespace vesk::platform::motion
