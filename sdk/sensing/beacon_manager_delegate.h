// The scanner's delegate protocol and its optional operations.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/base/implemented_ops.h"
#include "sdk/services/bus_types.h"
#include "sdk/services/models/beacon.h"
#include "sdk/services/models/beacon_region.h"

namespace vesk::sensing {

class VeskBeaconManager;

enum class VeskBeaconManagerDelegateOp : std::uint8_t {
    DidUpdateBeaconInRegionAt,
    DidUpdateBluetoothStatus,
    RestartScan
};

// Bluetooth status values passed to managerDidUpdateBluetoothStatus.
inline constexpr unsigned kBluetoothStatusOther = 0;
inline constexpr unsigned kBluetoothStatusPoweredOn = 1;
inline constexpr unsigned kBluetoothStatusPoweredOff = 2;

// A set of delegate operations.
using VeskBeaconManagerDelegateOps = platform::ImplementedOps<VeskBeaconManagerDelegateOp, 3>;

// The scanner's listener (the central manager). Every operation is asked for with implements()
// before it is called, the required ones included. Held weakly by the scanner.
class VeskBeaconManagerDelegate {
public:
    virtual ~VeskBeaconManagerDelegate() = default;

    bool implements(VeskBeaconManagerDelegateOp op) const noexcept { return implemented_.has(op); }

    // The beacons accepted by one drain, a region named after the scanner's region name, and the
    // time the drain began. Called on the thread that drains.
    virtual void managerDidUpdateBeaconInRegionAt(
        VeskBeaconManager& /*manager*/, const std::vector<services::VSKBeacon>& /*beacons*/,
        const services::VSKBeaconRegion& /*region*/, services::VeskDate /*date*/) {}
    // 1 powered on, 2 powered off (from the restart timer), 0 otherwise.
    virtual void managerDidUpdateBluetoothStatus(VeskBeaconManager& /*manager*/,
                                                 unsigned /*status*/) {}
    // Sent after every scan restart: "Powered on".
    virtual void managerRestartScan(VeskBeaconManager& /*manager*/,
                                    const std::string& /*message*/) {}

protected:
    explicit VeskBeaconManagerDelegate(VeskBeaconManagerDelegateOps implemented)
        : implemented_(implemented) {}

private:
    VeskBeaconManagerDelegateOps implemented_;
};

// The operations that `Delegate` overrides, for its constructor:
//     MyDelegate() : VeskBeaconManagerDelegate(implementedBeaconManagerDelegateOps<MyDelegate>())
//     {}
template <class Delegate>
constexpr VeskBeaconManagerDelegateOps implementedBeaconManagerDelegateOps() {
    static_assert(std::is_base_of_v<VeskBeaconManagerDelegate, Delegate>);
    using B = VeskBeaconManagerDelegate;
    VeskBeaconManagerDelegateOps ops;
    if constexpr (!std::is_same_v<decltype(&Delegate::managerDidUpdateBeaconInRegionAt),
                                  decltype(&B::managerDidUpdateBeaconInRegionAt)>) {
        ops.add(VeskBeaconManagerDelegateOp::DidUpdateBeaconInRegionAt);
    }
    if constexpr (!std::is_same_v<decltype(&Delegate::managerDidUpdateBluetoothStatus),
                                  decltype(&B::managerDidUpdateBluetoothStatus)>) {
        ops.add(VeskBeaconManagerDelegateOp::DidUpdateBluetoothStatus);
    }
    if constexpr (!std::is_same_v<decltype(&Delegate::managerRestartScan),
                                  decltype(&B::managerRestartScan)>) {
        ops.add(VeskBeaconManagerDelegateOp::RestartScan);
    }
    return ops;
}

}  // namespace vesk::sensing
