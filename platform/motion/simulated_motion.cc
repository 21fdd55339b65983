/*
 * Simulates the phone's motion sensors for tests and Linux. SimulatedMotionSensors holds a source
 * function that turns a time into a MotionReading, plus the unavailable streams, the rhythms, the
 * failures queued per stream and a count of running streams. The managers its factory makes read
 * that source on runtime timers and hand each reading to their handler; a Stream object in each
 * manager keeps the running count in step with its timer. motionFactory gives out the installed
 * factory when any maker is set, and otherwise the factory of the shared simulated sensors.
 * Orientation comes from the gravity of the reading, and it is polled on a timer only while
 * observers exist.
 */
#include "platform/motion/simulated_motion.h"

#include <algorithm>
#include <cmath>

namespace vesk::platform::motion {

namespace {

// The shortest interval a stream or poll of the simulated sensors runs at, seconds.
double atLeastAMillisecond(double seconds) { return std::max(seconds, 0.001); }

// A function-local static is built on its first call, so the lock exists before any static factory
// code uses it.
std::mutex& factoryMutex() {
    static std::mutex mutex;
    return mutex;
}

// Starts with every maker empty, which motionFactory treats as no factory installed.
MotionFactory& factorySlot() {
    static MotionFactory factory;
    return factory;
}

// One running stream of a simulated manager: a timer on the delivery queue.
class Stream {
public:
    // Destroying a manager stops its streams, so the running count on the sensors falls with it.
    ~Stream() { stop(); }
    // Stopping first makes a restart count once: two starts in a row give +1, −1, +1, so the count
    // is 1.
    void start(const std::shared_ptr<SimulatedMotionSensors>& sensors, TimerPtr timer) {
        stop();
        sensors_ = sensors;
        timer_ = std::move(timer);
        sensors->streamStarted();
    }
    // Without a timer this does nothing, so a second stop or the destructor after a stop does not
    // decrement twice.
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
    // The outer optional means a failure was queued and the inner one is its error. Queued with an
    // error, the handler gets (null, &error). Queued with none, it gets (null, null). Taking the
    // failure removes it, so only one delivery fails.
    if (auto failure = sensors.takeFailure(stream)) {
        handler(nullptr, *failure ? &**failure : nullptr);
        return;
    }
    // The source is read at the clock's now, but the sample is stamped with the monotonic time,
    // like the sensor's own clock.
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
        // For an unavailable stream no timer is made and the handler is never called.
        if (!isDeviceMotionAvailable()) return;
        std::lock_guard lock(mutex_);
        // The lambda holds this shared_ptr, so the sensors live as long as the timer. The interval
        // is read now: a later set call does not change a stream that is already running.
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
    // Without a handler there is nothing to deliver. The empty one-shot timer only makes the
    // Stream count as running, and accelerometerData gates its readings on the recorded start
    // time.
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
    // Gives nothing before any start or during the first interval. For example, with an interval
    // of 0.01 and a start at monotonic 5.000, a call at 5.004 gives nullopt and a call at 5.020
    // gives a reading. The lock is let go before the source is read.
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
        // Gravity is added back to user acceleration: user (0, 0, 0.1) plus gravity (0, 0, −1)
        // gives (0, 0, −0.9).
        return AccelerometerData{sensors_->runtime().clock().monotonic(),
                                 {a.x + g.x, a.y + g.y, a.z + g.z}};
    }

private:
    // A zero or negative interval becomes 0.001 s.
    void set(double& field, double seconds) {
        std::lock_guard lock(mutex_);
        field = atLeastAMillisecond(seconds);
    }

    const std::shared_ptr<SimulatedMotionSensors> sensors_;
    mutable std::mutex mutex_;
    // A default of 0.01 s, which is 100 deliveries a second, until a set call changes it.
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
        // The altitude at start is the zero point. With a base of 120 m and a later reading of
        // 123.5 m, the delivered relative altitude is 3.5.
        double base = sensors->read(sensors->runtime().clock().now()).altitude;
        stream_.start(sensors,
                      sensors->runtime().makeRepeatingTimer(
                          std::move(queue), sensors->interval(SensorRhythm::Altimeter), 0.0, false,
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

class SimulatedPedometer final : public Pedometer {
public:
    explicit SimulatedPedometer(std::shared_ptr<SimulatedMotionSensors> sensors)
        : sensors_(std::move(sensors)) {}
    ~SimulatedPedometer() override {
        std::lock_guard lock(mutex_);
        stream_.stop();
    }
    bool isStepCountingAvailable() const override {
        return sensors_->available(MotionStream::Pedometer);
    }
    bool isDistanceAvailable() const override {
        return sensors_->available(MotionStream::PedometerDistance);
    }
    void startPedometerUpdatesFromDate(double startDate, PedometerHandler handler) override {
        // Updates start if either step counting or distance is offered.
        if (!isStepCountingAvailable() && !isDistanceAvailable()) return;
        std::lock_guard lock(mutex_);
        auto sensors = sensors_;
        // Made once per pedometer and reused on every restart, so all deliveries run on this one
        // queue.
        if (!queue_) queue_ = sensors->runtime().makeQueue("sim.pedometer");
        // The baseline is read at startDate, not at now, so the counts are the source's growth
        // since that date.
        const MotionReading base = sensors->read(startDate);
        // The last counts delivered, so that only changes are delivered.
        auto last = std::make_shared<std::optional<std::pair<std::int64_t, double>>>();
        stream_.start(sensors,
                      sensors->runtime().makeRepeatingTimer(
                          queue_, sensors->interval(SensorRhythm::Pedometer), 0.0, false,
                          [sensors, handler, base, startDate, last] {
                              // Only failures queued for Pedometer apply here; a PedometerDistance
                              // failure is never taken.
                              if (auto failure = sensors->takeFailure(MotionStream::Pedometer)) {
                                  handler(nullptr, *failure ? &**failure : nullptr);
                                  return;
                              }
                              double now = sensors->runtime().clock().now();
                              MotionReading reading = sensors->read(now);
                              PedometerData data;
                              data.startDate = startDate;
                              data.endDate = now;
                              // Negative growth becomes 0 and fractions are floored: 40 steps at
                              // startDate and 57.8 now give 17.
                              data.numberOfSteps = static_cast<std::int64_t>(
                                  std::floor(std::max(0.0, reading.steps - base.steps)));
                              double distance =
                                  std::max(0.0, reading.walkedDistance - base.walkedDistance);
                              // Distance is reported only when its stream is offered, yet it still
                              // takes part in the change test below.
                              if (sensors->available(MotionStream::PedometerDistance))
                                  data.distance = distance;
                              std::pair<std::int64_t, double> counts{data.numberOfSteps, distance};
                              // A delivery goes out only when the counts change, and nothing goes
                              // out before the first step. Ticks with (0, 0), then (3, 2.1), then
                              // (3, 2.1) deliver only the middle one.
                              if (*last == counts || (!*last && counts.first == 0)) return;
                              *last = counts;
                              handler(&data, nullptr);
                          }));
    }
    void stopPedometerUpdates() override {
        std::lock_guard lock(mutex_);
        stream_.stop();
    }

private:
    const std::shared_ptr<SimulatedMotionSensors> sensors_;
    std::mutex mutex_;
    QueuePtr queue_;
    Stream stream_;
};

// Sets one flag for the kind, with High confidence; Unknown gets Low confidence instead. Walking
// gives walking true and High.
MotionActivity activityOf(ActivityKind kind, double startDate) {
    MotionActivity activity;
    activity.startDate = startDate;
    activity.confidence = ActivityConfidence::High;
    switch (kind) {
        case ActivityKind::Unknown:
            activity.unknown = true;
            activity.confidence = ActivityConfidence::Low;
            break;
        case ActivityKind::Stationary:
            activity.stationary = true;
            break;
        case ActivityKind::Walking:
            activity.walking = true;
            break;
        case ActivityKind::Running:
            activity.running = true;
            break;
        case ActivityKind::Automotive:
            activity.automotive = true;
            break;
        case ActivityKind::Cycling:
            activity.cycling = true;
            break;
    }
    return activity;
}

class SimulatedActivityManager final : public MotionActivityManager {
public:
    explicit SimulatedActivityManager(std::shared_ptr<SimulatedMotionSensors> sensors)
        : sensors_(std::move(sensors)) {}
    ~SimulatedActivityManager() override {
        std::lock_guard lock(mutex_);
        stream_.stop();
    }
    bool isActivityAvailable() const override {
        return sensors_->available(MotionStream::Activity);
    }
    void startActivityUpdatesToQueue(QueuePtr queue, MotionActivityHandler handler) override {
        if (!isActivityAvailable()) return;
        std::lock_guard lock(mutex_);
        auto sensors = sensors_;
        // Shared by every tick. It starts empty, so the first tick always delivers; after that
        // only a change of kind is delivered, dated at the tick that saw it.
        auto last = std::make_shared<std::optional<ActivityKind>>();
        stream_.start(sensors, sensors->runtime().makeRepeatingTimer(
                                   std::move(queue), sensors->interval(SensorRhythm::Activity), 0.0,
                                   true, [sensors, handler, last] {
                                       double now = sensors->runtime().clock().now();
                                       ActivityKind kind = sensors->read(now).activity;
                                       if (*last == kind) return;
                                       *last = kind;
                                       handler(activityOf(kind, now));
                                   }));
    }
    void stopActivityUpdates() override {
        std::lock_guard lock(mutex_);
        stream_.stop();
    }

private:
    const std::shared_ptr<SimulatedMotionSensors> sensors_;
    std::mutex mutex_;
    Stream stream_;
};

}  // namespace

// The largest absolute component of gravity picks the face or edge pointing down. Below 0.5 g, or
// NaN, which fails the >= test, the result is Unknown. On a tie z wins over y and y over x. For
// example, (0.1, −0.9, 0.3) gives Portrait.
DeviceOrientation orientationOfGravity(const Vector3& g) {
    const double ax = std::abs(g.x), ay = std::abs(g.y), az = std::abs(g.z);
    const double most = std::max({ax, ay, az});
    if (!(most >= 0.5)) return DeviceOrientation::Unknown;
    if (az == most) return g.z < 0.0 ? DeviceOrientation::FaceUp : DeviceOrientation::FaceDown;
    if (ay == most) {
        return g.y < 0.0 ? DeviceOrientation::Portrait : DeviceOrientation::PortraitUpsideDown;
    }
    return g.x < 0.0 ? DeviceOrientation::LandscapeLeft : DeviceOrientation::LandscapeRight;
}

MotionFactory motionFactory() {
    std::lock_guard lock(factoryMutex());
    // An installed factory is used as it is: a maker it leaves empty is a sensor the device lacks.
    const MotionFactory& f = factorySlot();
    // Any one set maker counts as installed. Setting an all-empty factory goes back to the
    // simulated sensors.
    if (f.motionManager || f.altimeter || f.pedometer || f.motionActivityManager ||
        f.deviceOrientation) {
        // Returns a copy made under the lock, so a later setMotionFactory does not touch it.
        return f;
    }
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
    // Built once, on the first call, with the process runtime; C++ makes this initialisation
    // thread-safe.
    static const auto sensors = create(processRuntime());
    return sensors;
}

MotionFactory SimulatedMotionSensors::factory() {
    // Needs the sensors to be owned by a shared_ptr, which create ensures. Each maker captures it,
    // so every object made keeps the sensors alive. The orientation maker returns the sensors
    // themselves, so every call gives the same monitor.
    auto self = shared_from_this();
    return {[self] { return std::make_shared<SimulatedMotionManager>(self); },
            [self] { return std::make_shared<SimulatedAltimeter>(self); },
            [self] { return std::make_shared<SimulatedPedometer>(self); },
            [self] { return std::make_shared<SimulatedActivityManager>(self); },
            [self] { return std::static_pointer_cast<DeviceOrientationMonitor>(self); }};
}

void SimulatedMotionSensors::setSource(MotionSource source) {
    std::lock_guard lock(mutex_);
    source_ = std::move(source);
}

// The source is copied under the lock and called outside it, so a slow source or one that calls
// back into the sensors does not run while mutex_ is held. With no source set, the reading is a
// default MotionReading.
MotionReading SimulatedMotionSensors::read(double now) const {
    MotionSource source;
    {
        std::lock_guard lock(mutex_);
        source = source_;
    }
    return source ? source(now) : MotionReading{};
}

// Every stream counts as available until it is marked otherwise.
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

void SimulatedMotionSensors::setInterval(SensorRhythm rhythm, double seconds) {
    std::lock_guard lock(mutex_);
    intervals_.at(static_cast<std::size_t>(rhythm)) = atLeastAMillisecond(seconds);
}

double SimulatedMotionSensors::interval(SensorRhythm rhythm) const {
    std::lock_guard lock(mutex_);
    return intervals_.at(static_cast<std::size_t>(rhythm));
}

// Worked out again from the source on every call; nothing is cached here.
DeviceOrientation SimulatedMotionSensors::orientation() const {
    return orientationOfGravity(read(runtime_.clock().now()).gravity);
}

SimulatedMotionSensors::ObserverId SimulatedMotionSensors::addOrientationObserver(
    Observer observer) {
    // Read before locking, because orientation() reads the source, which takes mutex_.
    DeviceOrientation now = orientation();
    std::lock_guard lock(mutex_);
    ObserverId id = nextObserver_++;
    observers_[id] = std::make_shared<const Observer>(std::move(observer));
    // Only the first observer starts the poll timer. Seeding lastOrientation_ means observers hear
    // only of changes after they were added.
    if (!orientationTimer_) {
        lastOrientation_ = now;
        // The callback holds the sensors weakly: the sensors own the timer, so a strong capture
        // would keep both alive forever.
        std::weak_ptr<SimulatedMotionSensors> weak = weak_from_this();
        orientationTimer_ = runtime_.makeRepeatingTimer(
            runtime_.makeQueue("sim.orientation"),
            intervals_[static_cast<std::size_t>(SensorRhythm::Orientation)], 0.0, false, [weak] {
                if (auto self = weak.lock()) self->pollOrientation();
            });
    }
    return id;
}

// The timer is cancelled only when the last observer leaves, and it is moved out under the lock
// and cancelled after the lock is released. An unknown id erases nothing.
void SimulatedMotionSensors::removeOrientationObserver(ObserverId id) {
    TimerPtr timer;
    {
        std::lock_guard lock(mutex_);
        observers_.erase(id);
        if (observers_.empty()) timer = std::move(orientationTimer_);
    }
    if (timer) timer->cancel();
}

// The observers are copied as shared_ptrs and called without the lock, so they can add or remove
// observers. One removed during a poll may still get that poll's call.
void SimulatedMotionSensors::pollOrientation() {
    DeviceOrientation now = orientation();
    std::vector<std::shared_ptr<const Observer>> observers;
    {
        std::lock_guard lock(mutex_);
        if (now == lastOrientation_) return;
        lastOrientation_ = now;
        for (const auto& [id, observer] : observers_) observers.push_back(observer);
    }
    for (const auto& observer : observers) (*observer)(now);
}

// One pending failure per stream; a second call replaces the first. A nullopt error makes the
// delivery carry neither data nor error.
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

// Raised and lowered only by Stream.start and Stream.stop, so it shows how many manager streams
// have live timers.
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
