// VSKProximity: distance, free-space received power and proximity class of a list of beacons from
// a position on the map, reported to the app's proximity delegate.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/base/guarded.h"
#include "platform/base/implemented_ops.h"
#include "platform/runtime/runtime.h"
#include "sdk/services/models/geometry.h"

namespace vesk::sensing {

// One beacon ranged from a position.
struct VSKBeaconRange {
    std::string proximity;  // "Immediate", "Near", "Far" or "Remote"
    float distance = 0.0f;  // metres
    float rssi = 0.0f;      // dBm
};

// The result of one beacon in a computation.
struct VSKProximityResult {
    nlohmann::json beaconDetail;  // the beacon as listed
    services::Point2D beaconLocation;
    float distance = 0.0f;
    std::string proximity;
    float rssi = 0.0f;
    services::Point2D currentLocation;  // the position ranged from

    // {"beaconDetail", "beaconLocation", "distance", "proximity", "rssi", "currentLocation"}, the
    // points as {"x", "y"}.
    nlohmann::json toJson() const;
};

enum class VSKProximityDelegateOp : std::uint8_t {
    DidUpdatedBeacons,
    DidDiscoverBeaconProximityInformationForLocation,
    DidDiscoverBeaconsProximityInformationForLocation
};
using VSKProximityDelegateOps = platform::ImplementedOps<VSKProximityDelegateOp, 8>;

// The app's proximity delegate, held weakly. Every operation is optional; computations call it on
// a global queue, never under a lock, so it hands work to the main queue itself.
class VSKProximityDelegate {
public:
    virtual ~VSKProximityDelegate() = default;
    bool implements(VSKProximityDelegateOp op) const { return implemented_.has(op); }

    // The list just given to updateBeacons.
    virtual void didUpdatedBeacons(const nlohmann::json& /*beacons*/) {}
    // One beacon during a computation.
    virtual void didDiscoverBeaconProximityInformationForLocation(
        const VSKProximityResult& /*result*/, services::Point2D /*location*/) {}
    // Every result of a computation, at its end.
    virtual void didDiscoverBeaconsProximityInformationForLocation(
        const std::vector<VSKProximityResult>& /*results*/, services::Point2D /*location*/) {}

protected:
    explicit VSKProximityDelegate(VSKProximityDelegateOps implemented)
        : implemented_(implemented) {}

private:
    VSKProximityDelegateOps implemented_;
};

// The operations that `Delegate` overrides, for its constructor.
template <class Delegate>
VSKProximityDelegateOps implementedProximityDelegateOps() {
    static_assert(std::is_base_of_v<VSKProximityDelegate, Delegate>);
    using B = VSKProximityDelegate;
    VSKProximityDelegateOps ops;
#define VESK_DETECT(op, member)                                                       \
    if constexpr (!std::is_same_v<decltype(&Delegate::member), decltype(&B::member)>) \
    ops.add(VSKProximityDelegateOp::op)
    VESK_DETECT(DidUpdatedBeacons, didUpdatedBeacons);
    VESK_DETECT(DidDiscoverBeaconProximityInformationForLocation,
                didDiscoverBeaconProximityInformationForLocation);
    VESK_DETECT(DidDiscoverBeaconsProximityInformationForLocation,
                didDiscoverBeaconsProximityInformationForLocation);
#undef VESK_DETECT
    return ops;
}

// Ranges the beacons of a list from positions that the app passes. A beacon is a JSON object with
// its position on the map in metres ("x_m", "y_m", numbers read in single precision) and its
// transmit power ("power", dBm, read as an integer, 0 when missing); its other keys travel along
// unchanged. Each computation runs on the global queue of high priority; computations started close
// together run one after the other, each with its own results. Thread-safe: the instance lock
// guards the list and the latest results.
class VSKProximity : public std::enable_shared_from_this<VSKProximity> {
public:
    // Distances below this are taken as this inside the logarithm, metres.
    static constexpr double kMinimumDistance = 0.1;
    // 20 × log10(2.437), the frequency term of the free-space path loss at 2.437 GHz.
    static constexpr double kFrequencyTerm = 7.737110583694485;
    static constexpr double kPathLossConstant = 92.45;

    // A calculator with the list (an array; anything else leaves it empty) or none.
    static std::shared_ptr<VSKProximity> initWithBeacons(
        const std::optional<nlohmann::json>& beacons,
        platform::Runtime& runtime = platform::processRuntime());

    std::shared_ptr<VSKProximityDelegate> delegate() const { return delegate_.get().lock(); }
    void setDelegate(std::weak_ptr<VSKProximityDelegate> delegate) {
        delegate_.set(std::move(delegate));
    }

    // The list, or nothing before the first list.
    std::optional<nlohmann::json> beacons() const;
    // The results of the computation started last (so far, while it runs).
    std::vector<VSKProximityResult> beaconProximity() const;

    // Replaces the list (an array; anything else gives an empty list) and then tells the delegate.
    void updateBeacons(const nlohmann::json& beacons);
    // Starts a computation from `location` (metres) and returns at once.
    void startProximityWithLocation(services::Point2D location);

    // One beacon from a point: distance d, rssi = power − (20 log10(d / 1000 km) + 20 log10(2.437)
    // + 92.45) with d at least 0.1 m inside the logarithm, and the class by t = 2^(power / 6):
    // Immediate below t, Near below 2t, Far below 6t, else Remote. Nothing when the beacon has no
    // readable "x_m" or "y_m".
    static std::optional<VSKBeaconRange> rangeBeaconWithCurrentLocation(
        const nlohmann::json& beacon, services::Point2D location);
    static double distanceBetweenPointAAndPointB(services::Point2D a, services::Point2D b);

private:
    VSKProximity(std::optional<nlohmann::json> beacons, platform::Runtime& runtime);
    void compute(services::Point2D location);

    platform::Runtime& runtime_;
    platform::Guarded<std::weak_ptr<VSKProximityDelegate>> delegate_;

    mutable std::mutex mutex_;
    std::optional<nlohmann::json> beacons_;
    std::shared_ptr<std::vector<VSKProximityResult>> results_ =
        std::make_shared<std::vector<VSKProximityResult>>();
};

}  // namespace vesk::sensing
