/*
 * Ranges a list of beacon JSON objects against a 2D position and reports the results to a
 * delegate. initWithBeacons and updateBeacons store the list, turning a non-array into an empty
 * array. startProximityWithLocation posts compute to a high-priority global queue. compute
 * snapshots the list under the mutex, ranges each beacon, reports each result as it goes and then
 * reports the whole set. results_ is replaced by a fresh vector at the start of each run, so
 * beaconProximity returns what the latest run has gathered so far.
 */
#include "sdk/sensing/proximity.h"

#include <cmath>

#include "sdk/sensing/json_values.h"

namespace vesk::sensing {
namespace {

nlohmann::json pointJson(services::Point2D point) { return {{"x", point.x}, {"y", point.y}}; }

nlohmann::json arrayOrEmpty(const nlohmann::json& value) {
    return value.is_array() ? value : nlohmann::json::array();
}

}  // namespace

nlohmann::json VSKProximityResult::toJson() const {
    return {{"beaconDetail", beaconDetail},
            {"beaconLocation", pointJson(beaconLocation)},
            {"distance", distance},
            {"proximity", proximity},
            {"rssi", rssi},
            {"currentLocation", pointJson(currentLocation)}};
}

std::shared_ptr<VSKProximity> VSKProximity::initWithBeacons(
    const std::optional<nlohmann::json>& beacons, platform::Runtime& runtime) {
    std::optional<nlohmann::json> list;
    // An absent list stays absent, which compute treats as no beacons; a present non-array becomes
    // an empty array.
    if (beacons) list = arrayOrEmpty(*beacons);
    return std::shared_ptr<VSKProximity>(new VSKProximity(std::move(list), runtime));
}

VSKProximity::VSKProximity(std::optional<nlohmann::json> beacons, platform::Runtime& runtime)
    : runtime_(runtime), beacons_(std::move(beacons)) {}

std::optional<nlohmann::json> VSKProximity::beacons() const {
    std::lock_guard lock(mutex_);
    return beacons_;
}

std::vector<VSKProximityResult> VSKProximity::beaconProximity() const {
    std::lock_guard lock(mutex_);
    return *results_;
}

void VSKProximity::updateBeacons(const nlohmann::json& beacons) {
    {
        std::lock_guard lock(mutex_);
        beacons_ = arrayOrEmpty(beacons);
    }
    // The delegate gets `beacons` as passed, even when it was stored as an empty array, and is
    // called outside the lock.
    auto d = delegate();
    if (d && d->implements(VSKProximityDelegateOp::DidUpdatedBeacons))
        d->didUpdatedBeacons(beacons);
}

void VSKProximity::startProximityWithLocation(services::Point2D location) {
    runtime_.globalQueue(platform::GlobalPriority::High)
        ->post([self = shared_from_this(), location] { self->compute(location); });
}

void VSKProximity::compute(services::Point2D location) {
    auto results = std::make_shared<std::vector<VSKProximityResult>>();
    nlohmann::json beacons;
    {
        std::lock_guard lock(mutex_);
        // The shared vector is swapped in before ranging starts, so a concurrent beaconProximity
        // sees this run's results grow rather than the previous run's.
        results_ = results;
        if (beacons_) beacons = *beacons_;
    }
    auto d = delegate();
    for (const auto& beacon : beacons) {
        auto range = rangeBeaconWithCurrentLocation(beacon, location);
        if (!range) continue;
        VSKProximityResult result;
        result.beaconDetail = beacon;
        // Both values are present here, since rangeBeaconWithCurrentLocation returns nothing
        // without them.
        result.beaconLocation = {*floatValueAt(beacon, "x_m"), *floatValueAt(beacon, "y_m")};
        result.distance = range->distance;
        result.proximity = std::move(range->proximity);
        result.rssi = range->rssi;
        result.currentLocation = location;
        if (d &&
            d->implements(VSKProximityDelegateOp::DidDiscoverBeaconProximityInformationForLocation))
            d->didDiscoverBeaconProximityInformationForLocation(result, location);
        // Locked per push because beaconProximity may copy the same vector from another thread;
        // the per-beacon callback runs before the push and without the lock.
        std::lock_guard lock(mutex_);
        results->push_back(std::move(result));
    }
    if (d &&
        d->implements(VSKProximityDelegateOp::DidDiscoverBeaconsProximityInformationForLocation)) {
        std::vector<VSKProximityResult> all;
        {
            std::lock_guard lock(mutex_);
            all = *results;
        }
        d->didDiscoverBeaconsProximityInformationForLocation(all, location);
    }
}

std::optional<VSKBeaconRange> VSKProximity::rangeBeaconWithCurrentLocation(
    const nlohmann::json& beacon, services::Point2D location) {
    auto x = floatValueAt(beacon, "x_m");
    auto y = floatValueAt(beacon, "y_m");
    if (!x || !y) return std::nullopt;
    // A missing power counts as 0, giving a zone unit t of 1.
    const double power = intValueAt(beacon, "power").value_or(0);
    const double d = distanceBetweenPointAAndPointB({*x, *y}, location);
    // A position that is not finite (or so far off that the distance is not) has no range.
    if (!std::isfinite(d)) return std::nullopt;
    // The distance is clamped below at kMinimumDistance so log10 never sees zero, and divided by
    // 1000 before the log, in the form of a free-space path-loss formula.
    const double loss = 20.0 * std::log10(std::max(d, kMinimumDistance) / 1000.0) + kFrequencyTerm +
                        kPathLossConstant;
    const double t = std::pow(2.0, power / 6.0);
    VSKBeaconRange range;
    // Zones scale with t = 2^(power/6): for power 6, t = 2, so d = 1 is Immediate, 3 is Near
    // (below 4), 10 is Far (below 12) and 13 is Remote.
    range.proximity = d < t ? "Immediate" : d < 2.0 * t ? "Near" : d < 6.0 * t ? "Far" : "Remote";
    range.distance = static_cast<float>(d);
    // The estimated RSSI is the beacon's power minus the computed path loss.
    range.rssi = static_cast<float>(power - loss);
    return range;
}

double VSKProximity::distanceBetweenPointAAndPointB(services::Point2D a, services::Point2D b) {
    // hypot avoids overflow in the intermediate squares; an infinite or NaN coordinate yields a
    // non-finite result, which the caller rejects.
    return std::hypot(a.x - b.x, a.y - b.y);
}

}  // namespace vesk::sensing
