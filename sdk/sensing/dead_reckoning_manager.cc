/*
 * Carries a position across the map from the phone's own sensors. Acceleration samples from the
 * bus are counted in 60-sample windows that decide whether the phone moves and at what velocity,
 * and compass headings turn the direction of travel in 15° steps. After startDeadReckoning and
 * setInitialLocation…, a repeating 1 s timer steps x and y, either along that direction or along a
 * line of best fit, smooths them over the last three positions and posts them on the bus. All
 * state in `p_` is guarded by `mutex_` and the OS objects by `osMutex_`, which is always taken
 * first. Each timer carries a generation number, so ticks of a replaced or stopped timer do
 * nothing.
 */
#include "sdk/sensing/dead_reckoning_manager.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "sdk/sensing/sensing_log.h"

namespace vesk::sensing {
namespace {

constexpr const char* kDeadReckoningTag = "VeskDeadReckoningManager";
constexpr double kPi = 3.14159265358979323846;
// 180/π, turning radians into degrees.
constexpr double kDegreesPerRadian = 57.29577951308232;
namespace motion = platform::motion;

// "Portrait" when the phone is upright or lies flat, "Landscape" when on its side or unknown.
std::string orientationClass(motion::DeviceOrientation orientation) {
    switch (orientation) {
        case motion::DeviceOrientation::Portrait:
        case motion::DeviceOrientation::PortraitUpsideDown:
        case motion::DeviceOrientation::FaceUp:
        case motion::DeviceOrientation::FaceDown:
            return "Portrait";
        // Any other value, Unknown included, counts as Landscape; a change from upright to flat
        // therefore stays within one class.
        default:
            return "Landscape";
    }
}

// The nearest multiple of 15 degrees, halves up.
double roundTo15(double degrees) { return std::floor(degrees / 15.0 + 0.5) * 15.0; }

// The line-of-best-fit step reaches this only with more than three values.
double mean(const std::vector<double>& values) {
    return std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}

// Half away from zero, at 5 decimal places.
double round5(double value) { return std::round(value * 100000.0) / 100000.0; }

}  // namespace

// The constructor is private, so the manager is built with new; it is registered on the bus only
// once it is owned by a shared_ptr.
std::shared_ptr<VeskDeadReckoningManager>
VeskDeadReckoningManager::initWithVeskCommonDelegateManager(
    std::shared_ptr<services::VeskCommonDelegateManager> bus, platform::Runtime& runtime,
    motion::MotionFactory factory) {
    std::shared_ptr<VeskDeadReckoningManager> manager(
        new VeskDeadReckoningManager(bus, runtime, std::move(factory)));
    // With a null bus the manager receives no acceleration or headings, and post drops every
    // position.
    if (bus) bus->addDelegate(manager);
    return manager;
}

VeskDeadReckoningManager::VeskDeadReckoningManager(
    std::shared_ptr<services::VeskCommonDelegateManager> bus, platform::Runtime& runtime,
    motion::MotionFactory factory)
    : VeskCommonDelegateProtocol(
          services::implementedCommonDelegateOps<VeskDeadReckoningManager>()),
      bus_(std::move(bus)),
      runtime_(runtime),
      factory_(factory.motionManager ? std::move(factory) : motion::motionFactory()) {}

// Keeps the osMutex_-then-mutex_ order; the OS callbacks hold only weak pointers, so any that
// arrive later find no manager.
VeskDeadReckoningManager::~VeskDeadReckoningManager() {
    std::lock_guard os(osMutex_);
    if (orientation_ && orientationObserver_)
        orientation_->removeOrientationObserver(*orientationObserver_);
    if (pedometer_) pedometer_->stopPedometerUpdates();
    if (activityManager_) activityManager_->stopActivityUpdates();
    std::lock_guard lock(mutex_);
    if (timer_) timer_->cancel();
}

// Resets the motion state and starts the OS updates but not the tick; setInitialLocation… starts
// that.
void VeskDeadReckoningManager::startDeadReckoning(const std::string& reason) {
    log::write(log::Level::Debug, kDeadReckoningTag, "Dead Reckoning started. Reason: " + reason);
    // OS callbacks capture this weak pointer so they never keep the manager alive.
    std::weak_ptr<VeskDeadReckoningManager> weak = weak_from_this();
    std::lock_guard os(osMutex_);
    if (!orientation_ && factory_.deviceOrientation) orientation_ = factory_.deviceOrientation();
    // The orientation observer is added once per manager; later starts reuse it.
    if (orientation_ && !orientationObserver_) {
        orientationObserver_ =
            orientation_->addOrientationObserver([weak](motion::DeviceOrientation orientation) {
                if (auto self = weak.lock()) self->orientationChanged(orientation);
            });
    }
    // Without a monitor, Unknown is recorded, which counts as "Landscape".
    const auto current =
        orientation_ ? orientation_->orientation() : motion::DeviceOrientation::Unknown;
    {
        std::lock_guard lock(mutex_);
        p_.isDeadReckoning = true;
        p_.shouldBeDeadReckoning = true;
        // 1 metre per tick until an acceleration window or an activity update changes it.
        p_.velocity = 1.0;
        p_.pedometerVelocity = 1.0;
        // The pedometer counts again from this start, so its bookkeeping starts again too.
        p_.steps = 0;
        p_.distance.reset();
        p_.previousDistance = 0.0;
        p_.previousTime.reset();
        p_.totalTime = 0.0;
        p_.previousOrientation = orientationClass(current);
        p_.isOrientationChanged = false;
        // The next bus heading becomes the reference, unless setInitialLocation… sets one first.
        p_.originHeading = kNoHeading;
    }
    if (!pedometer_ && factory_.pedometer) pedometer_ = factory_.pedometer();
    // Either ability is enough; counting starts from now.
    if (pedometer_ &&
        (pedometer_->isStepCountingAvailable() || pedometer_->isDistanceAvailable())) {
        pedometer_->startPedometerUpdatesFromDate(
            runtime_.clock().now(),
            [weak](const motion::PedometerData* data, const motion::MotionError* error) {
                if (auto self = weak.lock()) self->handlePedometer(data, error);
            });
    }
    // The activity manager is rebuilt at each start, after the old one's updates are stopped.
    if (activityManager_) activityManager_->stopActivityUpdates();
    activityManager_ = factory_.motionActivityManager ? factory_.motionActivityManager() : nullptr;
    if (activityManager_ && activityManager_->isActivityAvailable()) {
        auto main = runtime_.mainQueue();
        // Updates arrive on a private queue and are reposted to the main queue before
        // handleActivity takes the lock.
        activityManager_->startActivityUpdatesToQueue(
            runtime_.makeQueue("com.vesk.sdk.MotionActivity"),
            [weak, main](const motion::MotionActivity& activity) {
                main->post([weak, activity] {
                    if (auto self = weak.lock()) self->handleActivity(activity);
                });
            });
    }
}

void VeskDeadReckoningManager::stopDeadReckoning(const std::string& reason) {
    platform::TimerPtr timer;
    {
        std::lock_guard lock(mutex_);
        // A second stop returns here and does not touch the OS updates again.
        if (!p_.isDeadReckoning) return;
        p_.shouldBeDeadReckoning = false;
        p_.isInitialPointSet = false;
        p_.previousX.clear();
        p_.previousY.clear();
        p_.isDeadReckoning = false;
        p_.isInitialHeadingAvailable = false;
        // The timer is taken out under the lock and cancelled outside it; the generation bump
        // makes any tick already fired return without effect.
        timer = std::move(timer_);
        ++tickGeneration_;
    }
    log::write(log::Level::Debug, kDeadReckoningTag, "Dead Reckoning stopped. Reason: " + reason);
    if (timer) timer->cancel();
    // Taken only after mutex_ is released, so the lock order holds.
    std::lock_guard os(osMutex_);
    if (pedometer_) pedometer_->stopPedometerUpdates();
    if (activityManager_) activityManager_->stopActivityUpdates();
}

void VeskDeadReckoningManager::setInitialLocationXAndYPreviousXAndPreviousYAndInitialHeading(
    double x, double y, double px, double py, double heading) {
    log::write(
        log::Level::Verbose, kDeadReckoningTag,
        log::format("Setting initial x %f, y %f previousX %f previousY %f initial heading %f", x, y,
                    px, py, heading));
    // Holds the replaced timer so it can be cancelled after the lock is released.
    platform::TimerPtr old;
    {
        std::lock_guard lock(mutex_);
        p_.isInitialPointSet = false;
        p_.isInitialHeadingAvailable = false;
        p_.previousX.clear();
        p_.previousY.clear();
        old = std::move(timer_);
        ++tickGeneration_;
        p_.isMoving = false;
        p_.x = x;
        p_.y = y;
        p_.originHeading = heading;
        // The direction from the point before to the start, in all four quadrants. When the two
        // points coincide, the compass heading gives it: the map's y axis points south, so a
        // heading h (clockwise from north) is the direction h − 90 from the x axis.
        double angle =
            (x == px && y == py) ? heading - 90.0 : std::atan2(y - py, x - px) * kDegreesPerRadian;
        // Brings the angle into (−180, 180]; for example, heading 300 at a coincident point gives
        // 210, which becomes −150.
        if (angle > 180.0) angle -= 360.0;
        if (angle <= -180.0) angle += 360.0;
        p_.originalAngle = angle;
        // Travel starts in that direction (a turn changes it later).
        p_.angleOrientation = roundTo15(angle);
        p_.initialX = x;
        p_.initialY = y;
        p_.isInitialPointSet = true;
        p_.isInitialHeadingAvailable = true;
        // The new timer gets a fresh generation, so ticks of the old one, cancelled below, are
        // ignored.
        startTickLocked();
    }
    if (old) old->cancel();
}

// Restarts the tick without touching the position or the direction.
void VeskDeadReckoningManager::deadReckoning() {
    platform::TimerPtr old;
    {
        std::lock_guard lock(mutex_);
        old = std::move(timer_);
        startTickLocked();
    }
    if (old) old->cancel();
}

// Caller holds mutex_. The timer queue is made once and reused. Example: a current generation of 5
// becomes 6 here, and a pending tick carrying 5 returns at once.
void VeskDeadReckoningManager::startTickLocked() {
    if (!timerQueue_) timerQueue_ = runtime_.makeQueue("com.vesk.sdk.DeadReckoningTimer");
    const std::uint64_t generation = ++tickGeneration_;
    std::weak_ptr<VeskDeadReckoningManager> weak = weak_from_this();
    timer_ = runtime_.makeRepeatingTimer(timerQueue_, kTickInterval, kTickLeeway, true,
                                         [weak, generation] {
                                             if (auto self = weak.lock()) self->tick(generation);
                                         });
}

// A moving tick steps and smooths the position; a resting tick only smooths it. Each call pushes
// one entry into each smoothing window, so the posted point lags: a window [0,1] with x = 2 posts
// 1.
void VeskDeadReckoningManager::tick(std::uint64_t generation) {
    std::optional<services::Point2D> smoothed;
    platform::TimerPtr ended;
    {
        std::lock_guard lock(mutex_);
        if (generation != tickGeneration_) return;  // a tick of a timer that was replaced
        if (p_.isMoving) {
            updateLocationLocked();
            services::Point2D point{averageLocked(p_.previousX, p_.x),
                                    averageLocked(p_.previousY, p_.y)};
            if (p_.shouldBeDeadReckoning) {
                smoothed = point;
            } else {
                // Once stop has cleared shouldBeDeadReckoning, the next moving tick ends the
                // ticking without posting.
                ended = std::move(timer_);
                ++tickGeneration_;
            }
        } else {
            services::Point2D point{averageLocked(p_.previousX, p_.x),
                                    averageLocked(p_.previousY, p_.y)};
            // While resting, the start point follows the smoothed position, which reaches x after
            // three equal entries.
            p_.initialX = point.x;
            p_.initialY = point.y;
            smoothed = point;
        }
    }
    if (ended) ended->cancel();
    // Posted outside the lock, so bus listeners may call back into the manager.
    if (smoothed) post(smoothed->x, smoothed->y);
}

void VeskDeadReckoningManager::post(double x, double y) {
    if (bus_) bus_->updatedDeadReckoningLocationXAndY(x, y);
}

void VeskDeadReckoningManager::updateLocation() {
    std::lock_guard lock(mutex_);
    updateLocationLocked();
}

void VeskDeadReckoningManager::updateLocationLocked() {
    // With a non-zero algorithm and more than three points, type 1 fits a line and any other type
    // makes no step; otherwise the heading step runs, and only once a start point is set.
    if (p_.algorithmType != 0 && p_.xArray.size() > 3 && p_.yArray.size() > 3) {
        if (p_.algorithmType == 1) lineOfBestFitStepLocked();
        return;
    }
    if (!p_.isInitialPointSet) return;
    // Example: angle 90 and velocity 0.5 leave x unchanged and add 0.5 to y, moving south.
    p_.x += p_.velocity * std::cos(p_.angleOrientation * kPi / 180.0);
    p_.y += p_.velocity * std::sin(p_.angleOrientation * kPi / 180.0);
}

// Direction in x comes from the last two points. Example: xs 0,1,2,3 and ys 0,2,4,6 give dividend
// 10, divisor 5, slope 2, intercept 0; from x = 3 at velocity 1 the step goes to (4, 8).
void VeskDeadReckoningManager::lineOfBestFitStepLocked() {
    const auto& xs = p_.xArray;
    const auto& ys = p_.yArray;
    p_.isLineOfBestFitXDirectionPositive = xs.back() > xs[xs.size() - 2];
    const double mx = meanX(xs);
    const double my = meanY(ys);
    const double divisor = slopeDivisorForXArrayWhereMeanX(xs, mx);
    if (divisor == 0.0) {
        // Every x is the same: the line runs along the y axis, in the direction of the last y
        // change, and has no slope to take a heading from.
        p_.y += ys.back() > ys[ys.size() - 2] ? p_.velocity : -p_.velocity;
        return;
    }
    const double slope =
        slopeDividendForXArrayAndYArrayWhereMeanXAndMeanY(xs, ys, mx, my) / divisor;
    // Only the first slope replaces the reference heading; slope 1 gives 45°.
    if (!p_.isFudgeAngleAvailable) {
        p_.isFudgeAngleAvailable = true;
        p_.originHeading = std::atan(slope) * kDegreesPerRadian;
    }
    const double intercept =
        yInterceptForXArrayAndYArrayWhereMeanXAndMeanYAndSlope(xs, ys, mx, my, slope);
    p_.x += p_.isLineOfBestFitXDirectionPositive ? p_.velocity : -p_.velocity;
    p_.y = yOnLineOfBestFitWithSlopeAndInterceptGivenX(slope, intercept, p_.x);
}

// Pushes x into the window, so each call changes later averages.
double VeskDeadReckoningManager::getAverageXWithCurrentX(double x) {
    std::lock_guard lock(mutex_);
    return averageLocked(p_.previousX, x);
}

double VeskDeadReckoningManager::getAverageYWithCurrentY(double y) {
    std::lock_guard lock(mutex_);
    return averageLocked(p_.previousY, y);
}

// Example: [1,2,3] with 6 becomes [2,3,6], averaging 11/3 ≈ 3.67.
double VeskDeadReckoningManager::averageLocked(std::deque<double>& window, double value) {
    if (window.size() >= 3) window.pop_front();
    window.push_back(value);
    return std::accumulate(window.begin(), window.end(), 0.0) / static_cast<double>(window.size());
}

void VeskDeadReckoningManager::managerDidUpdateHeading(services::VeskCommonDelegateManager&,
                                                       const services::VeskHeadingSample& heading) {
    const double h = static_cast<float>(heading.magneticHeading);
    // The reference heading is set only while none exists, that is, between start and
    // setInitialLocation….
    if (!std::isfinite(h)) return;  // a glitch of the compass: the direction stays
    std::lock_guard lock(mutex_);
    if (p_.originHeading == kNoHeading) p_.originHeading = h;
    updatedHeadingLocked(h);
}

void VeskDeadReckoningManager::updatedHeading(double heading) {
    std::lock_guard lock(mutex_);
    updatedHeadingLocked(heading);
}

void VeskDeadReckoningManager::updatedHeadingLocked(double h) {
    if (!std::isfinite(h)) return;
    // The first finite heading is only recorded; it turns nothing.
    if (p_.previousHeading == 0.0) {
        p_.previousHeading = h;
        return;
    }
    // The change along the shorter arc: 350° to 5° is a turn of 15°.
    const double change = std::fmod(std::abs(p_.previousHeading - h), 360.0);
    // Turns of 30° or less are ignored, and previousHeading stays at the last turn, so a slow
    // drift counts once it adds up to more than 30°.
    if (std::min(change, 360.0 - change) <= kTurnThreshold) return;
    // Example: reference 90, originalAngle 0, heading 180 gives 90. The cleared lists restart the
    // line fit after a turn.
    p_.angleOrientation = roundTo15((h - p_.originHeading) + p_.originalAngle);
    p_.xArray.clear();
    p_.yArray.clear();
    p_.previousHeading = h;
}

void VeskDeadReckoningManager::managerDidUpdateLinearAccelerationData(
    services::VeskCommonDelegateManager&, double x, double y, double z) {
    // Magnitude in g, compared with kMovingThreshold.
    const double magnitude = std::sqrt(x * x + y * y + z * z);
    std::lock_guard lock(mutex_);
    ++p_.accCounter;
    if (magnitude >= kMovingThreshold) ++p_.movingCount;
    if (p_.accCounter != kWindowSamples) return;

    const auto c = static_cast<std::uint64_t>(p_.movingCount);
    // A tier applies only if this window has at least as many moving samples as the previous one
    // and the orientation class has not changed; for example, 40 then 35 means not moving.
    const bool tierMayApply = p_.previousMotionCount <= c && !p_.isOrientationChanged;
    using Speed = VeskDeadReckoningSpeed;
    auto apply = [&](Speed speed, double velocity) {
        p_.isMoving = true;
        p_.velocity = velocity;
        p_.previousSpeed = speed;
    };
    if (tierMayApply && c >= 30) {
        apply(Speed::NORMAL, 1.0);
    } else if (tierMayApply && c >= 15) {
        // A repeated SLOW window leaves isMoving, velocity and previousSpeed as they were; the
        // same holds for VERY_SLOW below.
        if (p_.previousSpeed != Speed::SLOW) apply(Speed::SLOW, 0.5);
    } else if (tierMayApply && c >= 1) {
        if (p_.previousSpeed != Speed::VERY_SLOW) apply(Speed::VERY_SLOW, 0.15);
    } else {
        p_.isMoving = false;
    }
    // The count is kept for the next window's comparison.
    p_.accCounter = 0;
    p_.previousMotionCount = c;
    p_.movingCount = 0;
}

// Compared with the class recorded at start, so turning back clears the flag.
void VeskDeadReckoningManager::orientationChanged(motion::DeviceOrientation orientation) {
    std::lock_guard lock(mutex_);
    p_.isOrientationChanged = orientationClass(orientation) != p_.previousOrientation;
}

void VeskDeadReckoningManager::handlePedometer(const motion::PedometerData* data,
                                               const motion::MotionError* error) {
    if (error) {
        log::write(log::Level::Error, kDeadReckoningTag, "Pedometer isn't working");
        return;
    }
    if (!data) return;
    const double now = runtime_.clock().now();
    std::lock_guard lock(mutex_);
    p_.steps = data->numberOfSteps;
    p_.distance = data->distance;
    // Running average: (old velocity × old time + distance gained) / new time. Example: v = 1, t =
    // 10, total 12, distance 10 → 14 gives 14/12 ≈ 1.17.
    const double v = p_.pedometerVelocity;
    const double t = p_.totalTime;
    // The first update only records the time.
    if (p_.previousTime) {
        p_.totalTime += now - *p_.previousTime;
    } else {
        p_.totalTime = 0.0;
    }
    p_.previousTime = now;
    const double d = data->distance.value_or(0.0);
    const double previous = p_.previousDistance;
    // A distance of 0 counts as no baseline: the first distance is stored and no velocity is
    // computed.
    if (previous == 0.0) {
        p_.previousDistance = d;
        return;
    }
    // Skipped when no time has passed, avoiding a division by zero.
    if (p_.totalTime > 0.0) p_.pedometerVelocity = (v * t + (d - previous)) / p_.totalTime;
    p_.previousDistance = d;
}

void VeskDeadReckoningManager::handleActivity(const motion::MotionActivity& activity) {
    std::lock_guard lock(mutex_);
    // Walking wins when both flags are set; other activities leave the velocity unchanged until
    // the next acceleration window.
    if (activity.walking) {
        p_.velocity = 1.0;
    } else if (activity.running) {
        p_.velocity = 1.5;
    }
}

services::Coordinate2D VeskDeadReckoningManager::getLocationForXAndY(double x, double y) const {
    services::Coordinate2D origin;
    {
        std::lock_guard lock(mutex_);
        origin = p_.origin;
    }
    // One degree is about 111,319 m at this radius; positive y lowers the latitude.
    const double latitude = origin.latitude - (y / kEarthRadius) * kDegreesPerRadian;
    // East distance is scaled by 1/cos(latitude); at 60° each metre counts double.
    const double longitude = origin.longitude + (x / kEarthRadius) * kDegreesPerRadian /
                                                    std::cos(origin.latitude * kPi / 180.0);
    return {round5(latitude), round5(longitude)};
}

double VeskDeadReckoningManager::meanX(const std::vector<double>& values) { return mean(values); }

double VeskDeadReckoningManager::meanY(const std::vector<double>& values) { return mean(values); }

// Sum of products of deviations, the numerator of the least-squares slope.
double VeskDeadReckoningManager::slopeDividendForXArrayAndYArrayWhereMeanXAndMeanY(
    const std::vector<double>& xs, const std::vector<double>& ys, double mx, double my) {
    const std::size_t n = std::min(xs.size(), ys.size());
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) sum += (xs[i] - mx) * (ys[i] - my);
    return sum;
}

// Zero when all x are equal; the step checks for that before dividing.
double VeskDeadReckoningManager::slopeDivisorForXArrayWhereMeanX(const std::vector<double>& xs,
                                                                 double mx) {
    double sum = 0.0;
    for (double x : xs) sum += (x - mx) * (x - mx);
    return sum;
}

// Divides without a zero check; the step computes both parts itself instead.
double VeskDeadReckoningManager::slopeForXArrayAndYArrayWhereMeanXAndMeanY(
    const std::vector<double>& xs, const std::vector<double>& ys, double mx, double my) {
    return slopeDividendForXArrayAndYArrayWhereMeanXAndMeanY(xs, ys, mx, my) /
           slopeDivisorForXArrayWhereMeanX(xs, mx);
}

// Uses only the means, since the fitted line passes through (meanX, meanY).
double VeskDeadReckoningManager::yInterceptForXArrayAndYArrayWhereMeanXAndMeanYAndSlope(
    const std::vector<double>&, const std::vector<double>&, double mx, double my, double slope) {
    return my - slope * mx;
}

double VeskDeadReckoningManager::yOnLineOfBestFitWithSlopeAndInterceptGivenX(double slope,
                                                                             double intercept,
                                                                             double x) {
    return slope * x + intercept;
}

VeskDeadReckoningProperties VeskDeadReckoningManager::properties() const {
    std::lock_guard lock(mutex_);
    return p_;
}

// `change` runs under the lock, so it must not call any member that takes mutex_.
void VeskDeadReckoningManager::setProperties(
    const std::function<void(VeskDeadReckoningProperties&)>& change) {
    std::lock_guard lock(mutex_);
    change(p_);
}

bool VeskDeadReckoningManager::isMoving() const {
    std::lock_guard lock(mutex_);
    return p_.isMoving;
}

double VeskDeadReckoningManager::x() const {
    std::lock_guard lock(mutex_);
    return p_.x;
}

double VeskDeadReckoningManager::y() const {
    std::lock_guard lock(mutex_);
    return p_.y;
}

double VeskDeadReckoningManager::velocity() const {
    std::lock_guard lock(mutex_);
    return p_.velocity;
}

double VeskDeadReckoningManager::pedometerVelocity() const {
    std::lock_guard lock(mutex_);
    return p_.pedometerVelocity;
}

// False after a stop or an ended tick, both of which move the timer out.
bool VeskDeadReckoningManager::hasTimer() const {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(timer_);
}

}  // namespace vesk::sensing
