// Walk: a seeded walk through a site file's paths that drives the simulated phone in virtual time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/location/simulated_location_manager.h"
#include "platform/motion/simulated_motion.h"
#include "platform/runtime/runtime.h"
#include "platform/sim/radio.h"
#include "tools/sim/site_file.h"

namespace vesk::sim {

// A path node of one map.
struct Waypoint {
    std::string mapId;
    std::string node;
};

struct WalkOptions {
    std::uint32_t seed = 1;
    // Where the walk goes. Empty: `legs` random nodes, each on another floor with chance
    // `floorChangeChance`; the start is `start` or a random node.
    std::vector<Waypoint> waypoints;
    std::optional<Waypoint> start;
    int legs = 6;
    double floorChangeChance = 0.3;
    double speed = 1.3;        // m/s
    double cadence = 1.8;      // steps per second
    double pauseChance = 0.3;  // of a pause at each waypoint
    double pauseMin = 2.0;     // seconds
    double pauseMax = 8.0;
    double turnSeconds = 0.8;  // a change of direction takes this long
    // Sensor imperfections.
    double accelerationNoise = 0.02;  // g
    double rotationNoise = 0.01;      // rad/s
    double rotationBias = 0.005;      // rad/s, at most, per axis
    double pressureNoise = 0.0015;    // kPa (about 12 cm)
    double headingNoise = 3.0;        // degrees
    double declination = 3.0;         // degrees, magnetic north east of true north
    double siteAltitude = 520.0;      // metres above sea level of the lowest floor
    // OS location and heading.
    double fixInterval = 1.0;   // seconds
    double fixAccuracy = 12.0;  // metres
    double headingInterval = 0.2;
    double listenerInterval = 0.1;  // how often the radio learns the phone's position
};

// Where the phone truly is.
struct TruePosition {
    std::string mapId;
    int level = 0;
    Point position;         // metres on the map
    double heading = 0.0;   // degrees clockwise from the map's up (north)
    double altitude = 0.0;  // metres above the lowest floor
    bool walking = false;   // taking steps
    bool changingFloor = false;
};

// A planned walk: its whole course is fixed at planning from the seed, so the same site, options
// and seed give the same walk, readings and fixes. Times are seconds from the walk's start; after
// the end the phone rests where the walk ended.
class Walk : public std::enable_shared_from_this<Walk> {
public:
    static Result<std::shared_ptr<Walk>> plan(const SiteFile& site, WalkOptions options);
    ~Walk();
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;

    double duration() const { return duration_; }
    TruePosition at(double t) const;
    // The motion sensors' reading at `t`: step oscillation while walking, turns in the attitude and
    // rotation rate, pressure by altitude, with seeded noise and bias; the steps taken and metres
    // walked since the start, and the activity (walking, or running above 2.5 m/s, while taking
    // steps; stationary otherwise).
    platform::motion::MotionReading motionAt(double t) const;
    // The OS's coarse fix and compass sample at `t`.
    platform::location::Location fixAt(double t) const;
    platform::location::Heading headingAt(double t) const;
    const std::vector<Waypoint>& route() const { return route_; }

    // Drives the simulated phone from the runtime's present moment on: the motion sensors' source,
    // the radio's listener, OS fixes and headings, until stop() or the Walk's end of life. Any of
    // the three may be null; the radio must outlive the drive (until stop() or the Walk's end).
    void drive(platform::Runtime& runtime, platform::sim::SimulatedRadio* radio,
               std::shared_ptr<platform::motion::SimulatedMotionSensors> sensors,
               std::shared_ptr<platform::location::SimulatedLocationService> location);
    void stop();
    // Seconds since drive() began, and the true position now.
    double elapsed() const;
    TruePosition now() const { return at(elapsed()); }

private:
    enum class Kind { Walk, Pause, Connector };
    struct Segment {
        Kind kind = Kind::Walk;
        double start = 0.0, end = 0.0;
        std::string mapId, toMapId;  // toMapId: a connector's arrival map
        int level = 0, toLevel = 0;
        Point from, to;
        double heading = 0.0;   // degrees, direction of travel
        double turnFrom = 0.0;  // heading before the turn at the segment's start
        double altitude = 0.0, toAltitude = 0.0;
        bool steps = true;  // stairs take steps, a lift does not
        // Totals at the segment's start: metres walked and seconds spent taking steps.
        double walkedBefore = 0.0, steppingBefore = 0.0;
    };
    Walk() = default;
    const Segment& segmentAt(double t) const;
    double headingDuring(const Segment& segment, double t) const;
    double noise(std::uint64_t channel, double t) const;

    WalkOptions options_;
    std::vector<Segment> segments_;
    std::vector<Waypoint> route_;
    double duration_ = 0.0;
    double bias_[3] = {0.0, 0.0, 0.0};
    std::map<std::string, Floor::Corners> corners_;

    // Driving.
    platform::Runtime* runtime_ = nullptr;
    double startWall_ = 0.0;
    std::vector<platform::TimerPtr> timers_;
    std::shared_ptr<platform::motion::SimulatedMotionSensors> sensors_;
};

}  // namespace vesk::sim
