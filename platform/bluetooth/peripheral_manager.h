// The OS Bluetooth peripheral role: the phone advertising itself, here as an iBeacon.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/bluetooth/advertisement.h"
#include "platform/bluetooth/central_manager.h"
#include "platform/runtime/queue.h"

namespace vesk::platform::bluetooth {

// The hardware state as a peripheral manager sees it; the same states as the central role's, with
// the OS's values 0 (unknown) to 5 (powered on).
using PeripheralManagerState = CentralManagerState;

// The calibrated power at 1 m that the OS puts into an iBeacon advertisement when the app gives
// none, dBm.
inline constexpr std::int8_t kDefaultMeasuredPower = -59;

// The advertisement that the OS derives from an iBeacon region (proximity UUID, major, minor): the
// iBeacon manufacturer payload with `measuredPower`, or the device's default calibration without
// one. Null when the UUID text is not a UUID.
std::optional<AdvertisementData> beaconPeripheralData(
    std::string_view proximityUUID, std::uint16_t major, std::uint16_t minor,
    std::optional<std::int8_t> measuredPower = std::nullopt);

class PeripheralManager;

// Receives a peripheral manager's callbacks, on the queue the manager was created with.
class PeripheralManagerDelegate {
public:
    virtual ~PeripheralManagerDelegate() = default;
    // The hardware state changed; read it from `peripheral.state()`. Also called once soon after
    // the manager is created.
    virtual void peripheralManagerDidUpdateState(PeripheralManager& peripheral) = 0;
};

// The OS Bluetooth peripheral role. Thread-safe; callbacks arrive on the manager's queue.
class PeripheralManager {
public:
    virtual ~PeripheralManager() = default;

    virtual PeripheralManagerState state() const = 0;
    virtual bool isAdvertising() const = 0;
    // Starts (or replaces) the advertisement. Ignored unless the state is powered on; the OS stops
    // advertising by itself when the state leaves powered on.
    virtual void startAdvertising(const AdvertisementData& advertisement) = 0;
    virtual void stopAdvertising() = 0;
};

using PeripheralManagerFactory = std::function<std::shared_ptr<PeripheralManager>(
    std::weak_ptr<PeripheralManagerDelegate> delegate, QueuePtr queue)>;

// Creates a peripheral manager with the process's factory. Without an installed factory the
// manager is a simulated one on SimulatedAdapter::shared().
std::shared_ptr<PeripheralManager> makePeripheralManager(
    std::weak_ptr<PeripheralManagerDelegate> delegate, QueuePtr queue);
// Installs the factory that makePeripheralManager uses; an empty one restores the default.
void setPeripheralManagerFactory(PeripheralManagerFactory factory);

}  // namespace vesk::platform::bluetooth
