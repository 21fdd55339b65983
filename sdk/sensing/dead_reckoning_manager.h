// VeskDeadReckoningManager: the stand-alone dead reckoning that carries a walking position across
// the map from the phone's own sensors and posts it on the event bus once a second.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/motion/motion_manager.h"
#include "platform/runtime/runtime.h"
#include "sdk/services/common_delegate_protocol.h"
#include "sdk/services/event_bus.h"
#include "sdk/services/models/geometry.h"

namespace vesk::sensing {

// Speed tiers of the acceleration windows.
enum class VeskDeadReckoningSpeed : std::uint64_t { NORMAL = 0, SLOW = 1, VERY_SLOW = 2 };

// Everything the manager keeps. A new manager has every number 0, every flag false and every list
// empty, apart from `pedometerVelocity` and `originHeading`.
struct VeskDeadReckoningProperties {
    bool isDeadReckoning = false;
    // While false a moving tick ends the ticking instead of posting.
    bool shouldBeDeadReckoning = false;
    bool isInitialPointSet = false;
    bool isInitialHeadingAvailable = false;
    // The result of the last acceleration window.
    bool isMoving = false;
    double x = 0.0, y = 0.0;  // current position, map units (metres)
    // The start point; while the phone rests, the last smoothed position.
    double initialX = 0.0, initialY = 0.0;
    // Reference of getLocationForXAndY; the manager never sets it.
    services::Coordinate2D origin;
    // Compass heading (degrees) that the direction of travel is measured from; kNoHeading: none.
    double originHeading = -500.0;
    // Direction of travel at the start point, degrees from the x axis towards the y axis.
    double originalAngle = 0.0;
    // Current direction of travel, same measure, a multiple of 15 once computed.
    double angleOrientation = 0.0;
    // Heading at the last turn; 0 means none yet.
    double previousHeading = 0.0;
    // Stepping rule: 0 heading-based, 1 line of best fit; any other value makes no step once the
    // lists are long enough.
    std::uint64_t algorithmType = 0;
    // Points for the line of best fit; the manager reads and clears them, never adds to them.
    std::vector<double> xArray, yArray;
    bool isLineOfBestFitXDirectionPositive = false;
    // The first slope has already replaced originHeading.
    bool isFudgeAngleAvailable = false;
    double velocity = 0.0;  // metres per 1 s tick
    VeskDeadReckoningSpeed previousSpeed = VeskDeadReckoningSpeed::NORMAL;
    std::int32_t accCounter = 0;            // samples in the current window, 0 to 60
    std::int32_t movingCount = 0;           // moving samples in the current window
    std::uint64_t previousMotionCount = 0;  // moving samples of the previous window
    std::string previousOrientation;        // "Portrait" or "Landscape", recorded at start
    bool isOrientationChanged = false;
    std::int64_t steps = 0;          // pedometer, since start
    std::optional<double> distance;  // pedometer metres since start
    double previousDistance = 0.0;
    std::optional<double> previousTime;       // seconds since 1970 of the previous pedometer update
    double totalTime = 0.0;                   // seconds summed over pedometer updates
    double pedometerVelocity = 1.0;           // metres per second, running average
    std::deque<double> previousX, previousY;  // smoothing windows, at most 3 entries
};

// Nothing in the SDK creates one: an app creates it on the shared event bus, which makes it a bus
// listener (it then counts acceleration windows and follows headings), starts it and gives it a
// start point and direction; from then on a 1 s tick on its own queue steps the position while the
// phone moves, smooths it over the last three positions and posts it on the bus as the
// dead-reckoning location. It also follows the OS pedometer and motion activity.
//
// Thread-safe: acceleration samples, headings, pedometer and activity updates, orientation changes
// and ticks arrive on different threads; one lock guards every property, and bus posts run
// outside it.
class VeskDeadReckoningManager final
    : public services::VeskCommonDelegateProtocol,
      public std::enable_shared_from_this<VeskDeadReckoningManager> {
public:
    static constexpr double kNoHeading = -500.0;
    static constexpr double kTickInterval = 1.0;
    static constexpr double kTickLeeway = 0.1;
    static constexpr std::int32_t kWindowSamples = 60;
    static constexpr double kMovingThreshold = 0.1;  // g
    static constexpr double kTurnThreshold = 30.0;   // degrees
    static constexpr double kEarthRadius = 6378137.0;

    // A manager registered on `bus` (which holds it weakly). Without a factory the platform's
    // motion objects are used.
    static std::shared_ptr<VeskDeadReckoningManager> initWithVeskCommonDelegateManager(
        std::shared_ptr<services::VeskCommonDelegateManager> bus,
        platform::Runtime& runtime = platform::processRuntime(),
        platform::motion::MotionFactory factory = {});
    ~VeskDeadReckoningManager() override;

    void startDeadReckoning(const std::string& reason);
    void stopDeadReckoning(const std::string& reason);
    // The start (x, y), the point before it (px, py) and the compass heading at the start; starts
    // the 1 s tick, whose first tick comes at once.
    void setInitialLocationXAndYPreviousXAndPreviousYAndInitialHeading(double x, double y,
                                                                       double px, double py,
                                                                       double heading);

    // One step, one smoothing step, one heading update, one tick (public for tests).
    void updateLocation();
    double getAverageXWithCurrentX(double x);
    double getAverageYWithCurrentY(double y);
    void updatedHeading(double heading);
    void orientationChanged(platform::motion::DeviceOrientation orientation);
    // Creates and starts the 1 s tick (replacing a running one).
    void deadReckoning();

    // Latitude and longitude of a map point (metres, y growing southward) from `origin`, each
    // rounded to 5 decimal places.
    services::Coordinate2D getLocationForXAndY(double x, double y) const;

    // The least-squares line.
    static double meanX(const std::vector<double>& values);
    static double meanY(const std::vector<double>& values);
    static double slopeDividendForXArrayAndYArrayWhereMeanXAndMeanY(const std::vector<double>& xs,
                                                                    const std::vector<double>& ys,
                                                                    double meanX, double meanY);
    static double slopeDivisorForXArrayWhereMeanX(const std::vector<double>& xs, double meanX);
    static double slopeForXArrayAndYArrayWhereMeanXAndMeanY(const std::vector<double>& xs,
                                                            const std::vector<double>& ys,
                                                            double meanX, double meanY);
    static double yInterceptForXArrayAndYArrayWhereMeanXAndMeanYAndSlope(
        const std::vector<double>& xs, const std::vector<double>& ys, double meanX, double meanY,
        double slope);
    static double yOnLineOfBestFitWithSlopeAndInterceptGivenX(double slope, double intercept,
                                                              double x);

    // Every property at once, and a change of any of them under the lock.
    VeskDeadReckoningProperties properties() const;
    void setProperties(const std::function<void(VeskDeadReckoningProperties&)>& change);
    bool isMoving() const;
    double x() const;
    double y() const;
    double velocity() const;
    double pedometerVelocity() const;
    bool hasTimer() const;
    const std::shared_ptr<services::VeskCommonDelegateManager>& veskCommonDelegateManagerInstance()
        const {
        return bus_;
    }

    // Bus listener operations.
    void managerDidUpdateHeading(services::VeskCommonDelegateManager& manager,
                                 const services::VeskHeadingSample& heading) override;
    void managerDidUpdateLinearAccelerationData(services::VeskCommonDelegateManager& manager,
                                                double x, double y, double z) override;

    // The OS handlers (public for tests).
    void handlePedometer(const platform::motion::PedometerData* data,
                         const platform::motion::MotionError* error);
    void handleActivity(const platform::motion::MotionActivity& activity);

private:
    VeskDeadReckoningManager(std::shared_ptr<services::VeskCommonDelegateManager> bus,
                             platform::Runtime& runtime, platform::motion::MotionFactory factory);
    void updateLocationLocked();
    void lineOfBestFitStepLocked();
    double averageLocked(std::deque<double>& window, double value);
    void updatedHeadingLocked(double heading);
    void startTickLocked();
    void tick(std::uint64_t generation);
    void post(double x, double y);

    const std::shared_ptr<services::VeskCommonDelegateManager> bus_;
    platform::Runtime& runtime_;
    const platform::motion::MotionFactory factory_;

    mutable std::mutex mutex_;
    VeskDeadReckoningProperties p_;
    platform::QueuePtr timerQueue_;
    platform::TimerPtr timer_;
    std::uint64_t tickGeneration_ = 0;

    // OS objects, used under osMutex_ (taken before mutex_ when both are needed).
    std::mutex osMutex_;
    std::shared_ptr<platform::motion::Pedometer> pedometer_;
    std::shared_ptr<platform::motion::MotionActivityManager> activityManager_;
    std::shared_ptr<platform::motion::DeviceOrientationMonitor> orientation_;
    std::optional<platform::motion::DeviceOrientationMonitor::ObserverId> orientationObserver_;
};

}  // namespace vesk::sensing
