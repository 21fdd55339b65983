/*
 * Plans a simulated person's walk over a site's path graphs and replays it as sensor and location
 * readings. Walk::plan takes or draws a start and targets, routes between them by shortest paths
 * on each floor and by stairs or lifts between floors, and records the result as a time-ordered
 * list of Walk, Connector and Pause segments with running totals of distance walked and time spent
 * stepping. at, motionAt, fixAt and headingAt read that list at t seconds into the walk and add
 * noise hashed from the seed, a channel and the millisecond, so the same t always gives the same
 * reading. drive attaches a planned walk to a runtime through a sensor source and repeating
 * timers, all holding weak pointers; stop, also run by the destructor, detaches them.
 */
#include "tools/sim/walk.h"

#include <algorithm>
#include <boost/random/mersenne_twister.hpp>
#include <boost/random/uniform_int_distribution.hpp>
#include <boost/random/uniform_real_distribution.hpp>
#include <cmath>
#include <limits>
#include <map>
#include <queue>

namespace vesk::sim {

using platform::makeError;
namespace motion = platform::motion;
namespace loc = platform::location;

namespace {

constexpr double kPi = 3.14159265358979323846;
// Metres in one degree of latitude; fixAt scales it by cos(latitude) to get metres per degree of
// longitude.
constexpr double kMetresPerDegree = 111320.0;

// std::fmod keeps the sign of its first argument, so negatives are shifted up: -30 gives 330. The
// result is in [0, 360).
double wrap360(double degrees) {
    double d = std::fmod(degrees, 360.0);
    return d < 0.0 ? d + 360.0 : d;
}

// The signed smallest turn from `a` to `b`, degrees in (-180, 180].
double turn(double a, double b) {
    // Example: from 350 to 10 gives wrap360(-340) = 20, a right turn of 20; from 10 to 350 gives
    // 340, so -20.
    double d = wrap360(b - a);
    return d > 180.0 ? d - 360.0 : d;
}

// Standard atmosphere: pressure in kilopascals at an altitude in metres.
double pressureAt(double altitude) {
    // At altitude 0 this gives 101.325 kPa, and pressure falls as altitude rises.
    return 101.325 * std::pow(1.0 - 2.25577e-5 * altitude, 5.25588);
}

// The splitmix64 mixing step: a stateless hash that noise uses to turn seed, channel and time into
// well-spread bits.
std::uint64_t splitmix(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

double distance(const Point& a, const Point& b) { return std::hypot(b.x - a.x, b.y - a.y); }

// Shortest node path on one map's graph; empty when `to` cannot be reached.
std::vector<std::string> shortestPath(const PathGraph& graph, const std::string& from,
                                      const std::string& to, double* length = nullptr) {
    // Dijkstra's search with lazy deletion: a node may be queued several times, and stale entries
    // are skipped when popped.
    std::map<std::string, double> best;
    std::map<std::string, std::string> previous;
    using Item = std::pair<double, std::string>;
    std::priority_queue<Item, std::vector<Item>, std::greater<>> open;
    best[from] = 0.0;
    open.emplace(0.0, from);
    while (!open.empty()) {
        auto [cost, node] = open.top();
        open.pop();
        // Every queued node already has an entry in best, so this lookup never adds one.
        if (cost > best[node]) continue;
        // A popped target's cost is final, so the search can stop here.
        if (node == to) break;
        for (const auto& next : graph.neighbours(node)) {
            double c = cost + distance(graph.nodes.at(node), graph.nodes.at(next));
            auto it = best.find(next);
            if (it == best.end() || c < it->second) {
                best[next] = c;
                previous[next] = node;
                open.emplace(c, next);
            }
        }
    }
    // When from equals to, the result is just {to} with length 0, which yields no segments.
    if (!best.count(to)) return {};
    if (length) *length = best[to];
    std::vector<std::string> path{to};
    while (path.back() != from) path.push_back(previous[path.back()]);
    std::reverse(path.begin(), path.end());
    return path;
}

}  // namespace

// The generator is drawn from in a fixed order (biases, start, legs, pause chances and lengths),
// so the same seed and options give the same walk; adding or reordering draws changes every walk
// for a seed.
Result<std::shared_ptr<Walk>> Walk::plan(const SiteFile& site, WalkOptions options) {
    std::shared_ptr<Walk> walk(new Walk());
    walk->options_ = options;
    boost::random::mt19937 random(options.seed);
    auto uniform = [&](double a, double b) {
        return boost::random::uniform_real_distribution<double>(a, b)(random);
    };
    auto pick = [&](std::size_t n) {
        return boost::random::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    // One constant gyro offset per axis, added to every rotationRate reading.
    for (double& bias : walk->bias_) bias = uniform(-options.rotationBias, options.rotationBias);

    // Only floors with path nodes can hold a start or a target; corners are copied so fixAt can
    // geo-reference without the site.
    std::vector<const Floor*> floors;
    for (const auto& floor : site.floors()) {
        if (!floor.paths.nodes.empty()) floors.push_back(&floor);
        if (floor.corners) walk->corners_[floor.mapId] = *floor.corners;
    }
    if (floors.empty()) return makeError("walk: the site has no path nodes");
    auto nodeOf = [](const Waypoint& w, const SiteFile& s) -> const Point* {
        const Floor* floor = s.floor(w.mapId);
        if (!floor) return nullptr;
        auto it = floor->paths.nodes.find(w.node);
        return it == floor->paths.nodes.end() ? nullptr : &it->second;
    };
    auto randomNode = [&](const Floor& floor) {
        auto it = floor.paths.nodes.begin();
        std::advance(it, static_cast<long>(pick(floor.paths.nodes.size())));
        return Waypoint{floor.mapId, it->first};
    };

    // A random start draws a floor uniformly, then a node on it uniformly.
    Waypoint current = options.start ? *options.start : randomNode(*floors[pick(floors.size())]);
    std::vector<Waypoint> targets = options.waypoints;
    if (targets.empty()) {
        Waypoint at = current;
        // A leg that lands on the node it starts from is dropped, so there may be fewer targets
        // than legs.
        for (int i = 0; i < options.legs; ++i) {
            const Floor* floor = site.floor(at.mapId);
            // A floor change only draws among floors with nodes, and the loop redraws until a
            // different floor comes up.
            if (floors.size() > 1 && uniform(0.0, 1.0) < options.floorChangeChance) {
                const Floor* other = floor;
                while (other == floor) other = floors[pick(floors.size())];
                floor = other;
            }
            Waypoint next = randomNode(*floor);
            if (next.mapId == at.mapId && next.node == at.node) continue;
            targets.push_back(next);
            at = next;
        }
    }
    // Checked after generation so that given waypoints and a given start are validated; drawn
    // nodes always exist.
    for (const auto& w : targets)
        if (!nodeOf(w, site))
            return makeError("walk: no path node \"" + w.node + "\" on map \"" + w.mapId + "\"");
    if (!nodeOf(current, site))
        return makeError("walk: no path node \"" + current.node + "\" on map \"" + current.mapId +
                         "\"");

    // t accumulates the seconds of all segments so far; heading carries the last direction walked
    // into the next segment's turnFrom.
    double t = 0.0;
    double heading = 0.0;
    walk->route_.push_back(current);
    auto walkNodes = [&](const Floor& floor, const std::vector<std::string>& nodes) {
        for (std::size_t i = 1; i < nodes.size(); ++i) {
            Point a = floor.paths.nodes.at(nodes[i - 1]);
            Point b = floor.paths.nodes.at(nodes[i]);
            double length = distance(a, b);
            // A zero-length edge adds no segment, so the heading stays unchanged.
            if (length <= 0.0) continue;
            Segment s;
            s.kind = Kind::Walk;
            s.start = t;
            // Duration is length over speed: 6 m at 1.2 m/s takes 5 s.
            s.end = t += length / options.speed;
            s.mapId = s.toMapId = floor.mapId;
            s.level = s.toLevel = floor.level;
            s.from = a;
            s.to = b;
            s.turnFrom = heading;
            // atan2(dx, -dy) measures clockwise from the map's up direction, as y grows downward:
            // moving up gives 0, moving right gives 90.
            s.heading = heading = wrap360(std::atan2(b.x - a.x, -(b.y - a.y)) * 180.0 / kPi);
            s.altitude = s.toAltitude = floor.altitude;
            walk->segments_.push_back(s);
        }
    };
    for (const auto& target : targets) {
        const Floor* from = site.floor(current.mapId);
        const Floor* to = site.floor(target.mapId);
        // Floor pointers come from the same site, so equal pointers mean the same map.
        if (from == to) {
            auto nodes = shortestPath(from->paths, current.node, target.node);
            if (nodes.empty())
                return makeError("walk: no path from " + current.node + " to " + target.node);
            walkNodes(*from, nodes);
        } else {
            // The stairs or lift with the shortest walk to it and from it.
            const Connector* best = nullptr;
            std::string fromStop, toStop;
            double bestLength = std::numeric_limits<double>::infinity();
            // Picks the connector with the least walking to its stop on the start floor plus from
            // its stop on the target floor; ride time is not counted, and on a tie the earlier
            // connector stays.
            for (const auto& connector : site.connectors()) {
                std::optional<std::string> a, b;
                for (const auto& stop : connector.stops) {
                    // If a connector lists the same map twice, its last stop there is used.
                    if (stop.mapId == from->mapId) a = stop.node;
                    if (stop.mapId == to->mapId) b = stop.node;
                }
                if (!a || !b) continue;
                double l1 = 0.0, l2 = 0.0;
                if (shortestPath(from->paths, current.node, *a, &l1).empty() ||
                    shortestPath(to->paths, *b, target.node, &l2).empty())
                    continue;
                if (l1 + l2 < bestLength) {
                    bestLength = l1 + l2;
                    best = &connector;
                    fromStop = *a;
                    toStop = *b;
                }
            }
            if (!best)
                return makeError("walk: no stairs or lift from " + from->mapId + " to " +
                                 to->mapId);
            walkNodes(*from, shortestPath(from->paths, current.node, fromStop));
            Segment s;
            s.kind = Kind::Connector;
            s.start = t;
            // Seconds per floor times the level difference, at least one floor: 10 s per floor
            // from level 0 to level 3 gives 30 s.
            s.end = t += best->secondsPerFloor * std::max(1, std::abs(to->level - from->level));
            s.mapId = from->mapId;
            s.toMapId = to->mapId;
            s.level = from->level;
            s.toLevel = to->level;
            s.from = from->paths.nodes.at(fromStop);
            s.to = to->paths.nodes.at(toStop);
            s.heading = s.turnFrom = heading;
            s.altitude = from->altitude;
            s.toAltitude = to->altitude;
            // Stairs count as stepping for steps and walking; a lift does not.
            s.steps = best->kind == ConnectorKind::Stairs;
            walk->segments_.push_back(s);
            walkNodes(*to, shortestPath(to->paths, toStop, target.node));
        }
        current = target;
        walk->route_.push_back(current);
        // The pause draw happens once per target reached; its length is only drawn when a pause is
        // taken.
        if (uniform(0.0, 1.0) < options.pauseChance) {
            Segment s;
            s.kind = Kind::Pause;
            s.start = t;
            s.end = t += uniform(options.pauseMin, options.pauseMax);
            s.mapId = s.toMapId = to->mapId;
            s.level = s.toLevel = to->level;
            s.from = s.to = to->paths.nodes.at(target.node);
            s.heading = s.turnFrom = heading;
            s.altitude = s.toAltitude = to->altitude;
            walk->segments_.push_back(s);
        }
    }
    // This happens when there are no targets or every route had zero length; a zero-length pause
    // at the start keeps segmentAt valid and the duration at 0.
    if (walk->segments_.empty()) {
        // Nowhere to go: stand at the start.
        const Floor* floor = site.floor(current.mapId);
        Segment s;
        s.kind = Kind::Pause;
        s.mapId = s.toMapId = floor->mapId;
        s.level = s.toLevel = floor->level;
        s.from = s.to = floor->paths.nodes.at(current.node);
        s.altitude = s.toAltitude = floor->altitude;
        walk->segments_.push_back(s);
    }
    // Running totals, so motionAt gets distance and stepping time without scanning earlier
    // segments.
    double walked = 0.0, stepping = 0.0;
    for (auto& s : walk->segments_) {
        s.walkedBefore = walked;
        s.steppingBefore = stepping;
        if (s.kind == Kind::Walk) walked += distance(s.from, s.to);
        if (s.kind != Kind::Pause && s.steps) stepping += s.end - s.start;
    }
    walk->duration_ = t;
    return walk;
}

// upper_bound on start times finds the last segment starting at or before t. Times before 0 map to
// the first segment and times past the end to the last; this relies on plan appending segments in
// time order.
const Walk::Segment& Walk::segmentAt(double t) const {
    auto it = std::upper_bound(segments_.begin(), segments_.end(), t,
                               [](double value, const Segment& s) { return value < s.start; });
    if (it == segments_.begin()) return segments_.front();
    return *std::prev(it);
}

// The turn is the shortest one, spread linearly over turnSeconds: turnFrom 350, heading 10,
// turnSeconds 2 and 1 s in give 350 + 20 × 0.5 = 360, which wraps to 0.
double Walk::headingDuring(const Segment& s, double t) const {
    double into = t - s.start;
    if (s.kind != Kind::Walk || into >= options_.turnSeconds || options_.turnSeconds <= 0.0)
        return s.heading;
    double change = turn(s.turnFrom, s.heading);
    return wrap360(s.turnFrom + change * std::max(0.0, into) / options_.turnSeconds);
}

TruePosition Walk::at(double t) const {
    const Segment& s = segmentAt(t);
    double span = s.end - s.start;
    // A zero-length segment counts as finished.
    double f = span > 0.0 ? std::clamp((t - s.start) / span, 0.0, 1.0) : 1.0;
    TruePosition p;
    // On a connector the map and level switch halfway through the ride, together with the position
    // jump.
    bool arrived = f >= 0.5;
    p.mapId = s.kind == Kind::Connector && !arrived ? s.mapId : s.toMapId;
    p.level = s.kind == Kind::Connector && !arrived ? s.level : s.toLevel;
    if (s.kind == Kind::Walk) {
        p.position = {s.from.x + (s.to.x - s.from.x) * f, s.from.y + (s.to.y - s.from.y) * f};
    } else {
        p.position = arrived ? s.to : s.from;
    }
    p.altitude = s.altitude + (s.toAltitude - s.altitude) * f;
    // Past the end the final heading is used, whatever turn was under way.
    p.heading = t >= duration_ ? s.heading : headingDuring(s, t);
    bool inside = t >= s.start && t < s.end;
    // walking and changingFloor need t strictly before the segment end, so both are false at the
    // very end of the walk.
    p.walking = inside && (s.kind == Kind::Walk || (s.kind == Kind::Connector && s.steps));
    p.changingFloor = inside && s.kind == Kind::Connector;
    return p;
}

// Box–Muller gives a standard normal value from two 53-bit uniforms taken from the hash. The same
// channel and t rounded to the millisecond always give the same value, and each channel number is
// tied to one quantity.
double Walk::noise(std::uint64_t channel, double t) const {
    auto key = static_cast<std::uint64_t>(std::llround(t * 1000.0));
    std::uint64_t h = splitmix(splitmix(options_.seed ^ (channel << 40)) ^ key);
    // Adding 1 keeps u1 above 0, so the logarithm stays finite.
    double u1 = (static_cast<double>(h >> 11) + 1.0) / 9007199254740993.0;
    double u2 = static_cast<double>(splitmix(h) >> 11) / 9007199254740992.0;
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * kPi * u2);
}

motion::MotionReading Walk::motionAt(double t) const {
    const Segment& s = segmentAt(t);
    TruePosition p = at(t);
    motion::MotionReading r;
    const double an = options_.accelerationNoise;
    r.userAcceleration = {an * noise(1, t), an * noise(2, t), an * noise(3, t)};
    if (p.walking) {
        // The step sway oscillates at the cadence in steps per second, mainly vertically.
        double phase = 2.0 * kPi * options_.cadence * t;
        r.userAcceleration.z += 0.25 * std::sin(phase);
        r.userAcceleration.y += 0.08 * std::sin(phase + kPi / 2.0);
        r.userAcceleration.x += 0.04 * std::sin(phase / 2.0);
    } else if (p.changingFloor) {
        // A lift: a push as it sets off and as it stops, up or down.
        double sign = s.toAltitude >= s.altitude ? 1.0 : -1.0;
        // Stairs set walking, so this branch runs only for lifts: an extra push for the first 1.5
        // s and a counter-push for the last 1.5 s, signed by the direction of travel.
        if (t - s.start < 1.5) r.userAcceleration.z += 0.05 * sign;
        if (s.end - t < 1.5) r.userAcceleration.z -= 0.05 * sign;
    }
    // Turning changes the yaw; the rotation about the device's z axis (out of the screen, the
    // phone held flat with its top ahead) is counter-clockwise positive.
    double yawRate = 0.0;
    // The yaw rate is constant over the turn window, matching headingDuring's linear turn; it is
    // negated because headings run clockwise while the rotation is counter-clockwise positive.
    if (s.kind == Kind::Walk && t - s.start < options_.turnSeconds && t >= s.start)
        yawRate = turn(s.turnFrom, s.heading) / options_.turnSeconds;
    const double rn = options_.rotationNoise;
    r.rotationRate = {bias_[0] + rn * noise(4, t), bias_[1] + rn * noise(5, t),
                      -yawRate * kPi / 180.0 + bias_[2] + rn * noise(6, t)};
    if (p.walking) r.rotationRate.x += 0.05 * std::sin(2.0 * kPi * options_.cadence * t);
    // A quaternion for a pure rotation of -heading about z, in the same sign convention as the yaw
    // rate.
    double yaw = -p.heading * kPi / 180.0;
    r.attitude = {0.0, 0.0, std::sin(yaw / 2.0), std::cos(yaw / 2.0)};
    r.altitude = p.altitude + 0.1 * noise(7, t);
    // Pressure follows the absolute altitude: the site's altitude plus the floor altitude.
    r.pressure =
        pressureAt(options_.siteAltitude + p.altitude) + options_.pressureNoise * noise(8, t);
    // into is clamped to the segment, so readings outside the walk's time span do not extrapolate.
    double into = std::clamp(t - s.start, 0.0, s.end - s.start);
    double span = s.end - s.start;
    r.walkedDistance = s.walkedBefore;
    if (s.kind == Kind::Walk && span > 0.0)
        r.walkedDistance += distance(s.from, s.to) * into / span;
    // Steps are the cadence times the seconds spent walking or on stairs so far.
    r.steps =
        options_.cadence * (s.steppingBefore + (s.kind != Kind::Pause && s.steps ? into : 0.0));
    // Above 2.5 m/s the activity is reported as running.
    r.activity = !p.walking             ? motion::ActivityKind::Stationary
                 : options_.speed > 2.5 ? motion::ActivityKind::Running
                                        : motion::ActivityKind::Walking;
    return r;
}

loc::Location Walk::fixAt(double t) const {
    TruePosition p = at(t);
    loc::Location fix;
    fix.timestamp = startWall_ + t;
    auto it = corners_.find(p.mapId);
    if (it == corners_.end()) return fix;  // no geo-reference: an invalid fix
    const Floor::Corners& c = it->second;
    // Half the stated accuracy is used as the standard deviation of the east and south offsets in
    // metres.
    double sigma = options_.fixAccuracy / 2.0;
    double east = sigma * noise(9, t), south = sigma * noise(10, t);
    // Linear between the corners is exact enough over a building.
    double widthDeg = c.lngBottomRight - c.lngTopLeft;
    double heightDeg = c.latBottomRight - c.latTopLeft;
    // Longitude degrees shrink with latitude: at latitude 60 one degree is about 55,660 m.
    double metresPerLng = kMetresPerDegree * std::cos(c.latTopLeft * kPi / 180.0);
    double widthM = std::abs(widthDeg) * metresPerLng;
    double heightM = std::abs(heightDeg) * kMetresPerDegree;
    // The fraction of the image height is mapped onto the corners' latitude span; heightDeg keeps
    // its sign, so with the bottom south of the top the latitude falls as y grows.
    fix.coordinate.latitude =
        c.latTopLeft + (heightM > 0 ? (p.position.y + south) / heightM : 0.0) * heightDeg;
    fix.coordinate.longitude =
        c.lngTopLeft + (widthM > 0 ? (p.position.x + east) / widthM : 0.0) * widthDeg;
    fix.horizontalAccuracy = options_.fixAccuracy;
    fix.verticalAccuracy = 2.0 * options_.fixAccuracy;
    fix.altitude = options_.siteAltitude + p.altitude;
    // A course of -1 when not walking.
    fix.course = p.walking ? p.heading : -1.0;
    fix.speed = p.walking ? options_.speed : 0.0;
    return fix;
}

loc::Heading Walk::headingAt(double t) const {
    TruePosition p = at(t);
    loc::Heading h;
    h.timestamp = startWall_ + t;
    // The magnetic heading is the noisy true heading minus the declination.
    h.trueHeading = wrap360(p.heading + options_.headingNoise * noise(11, t));
    h.magneticHeading = wrap360(h.trueHeading - options_.declination);
    h.headingAccuracy = 2.0 * options_.headingNoise;
    double m = h.magneticHeading * kPi / 180.0;
    // A field whose horizontal part turns with the magnetic heading, with a fixed vertical part.
    h.x = -20.0 * std::sin(m);
    h.y = 20.0 * std::cos(m);
    h.z = -43.0;
    return h;
}

void Walk::drive(platform::Runtime& runtime, platform::sim::SimulatedRadio* radio,
                 std::shared_ptr<motion::SimulatedMotionSensors> sensors,
                 std::shared_ptr<loc::SimulatedLocationService> location) {
    // stop first, so calling drive again replaces the earlier hooks instead of adding to them.
    stop();
    runtime_ = &runtime;
    // The start time makes elapsed and the sensor source count walk time from this call.
    startWall_ = runtime.clock().now();
    // Weak pointers keep the timers and the sensor source from holding the walk alive; once it is
    // gone they do nothing or give an empty reading.
    std::weak_ptr<const Walk> weak = weak_from_this();
    sensors_ = std::move(sensors);
    if (sensors_) {
        sensors_->setSource([weak](double now) {
            auto self = weak.lock();
            // The sensors pass runtime clock time, which is turned into walk time here.
            return self ? self->motionAt(now - self->startWall_) : motion::MotionReading{};
        });
    }
    auto queue = runtime.makeQueue("sim.walk");
    if (radio) {
        auto place = [weak, radio] {
            if (auto self = weak.lock()) {
                TruePosition p = self->now();
                radio->setListener(p.position.x, p.position.y, p.level);
            }
        };
        // Placed once at once so the radio has a listener position before the first timer tick.
        place();
        timers_.push_back(
            runtime.makeRepeatingTimer(queue, options_.listenerInterval, 0.0, false, place));
    }
    if (location) {
        timers_.push_back(
            runtime.makeRepeatingTimer(queue, options_.fixInterval, 0.0, false, [weak, location] {
                if (auto self = weak.lock()) {
                    auto fix = self->fixAt(self->elapsed());
                    // fixAt sets horizontalAccuracy to fixAccuracy only on a map with corners, and
                    // only fixes with a non-negative accuracy are delivered.
                    if (fix.horizontalAccuracy >= 0.0) location->deliverLocations({fix});
                }
            }));
        timers_.push_back(runtime.makeRepeatingTimer(
            queue, options_.headingInterval, 0.0, false, [weak, location] {
                if (auto self = weak.lock())
                    location->deliverHeading(self->headingAt(self->elapsed()));
            }));
    }
}

// Cancels timers and the sensor source before the walk's state is freed.
Walk::~Walk() { stop(); }

void Walk::stop() {
    for (auto& timer : timers_) timer->cancel();
    timers_.clear();
    // An empty source detaches the sensors from this walk.
    if (sensors_) sensors_->setSource({});
    sensors_.reset();
}

// Before drive there is no runtime, so elapsed is 0.
double Walk::elapsed() const { return runtime_ ? runtime_->clock().now() - startWall_ : 0.0; }

}  // namespace vesk::sim
