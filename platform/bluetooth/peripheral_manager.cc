/*
 * Builds the advertisement for an iBeacon region and hands out peripheral managers through a
 * process-wide factory slot. The slot is a function-local static guarded by its own mutex.
 * setPeripheralManagerFactory writes the slot and makePeripheralManager copies it out, falling
 * back to the shared simulated adapter while the slot is empty.
 */
#include "platform/bluetooth/peripheral_manager.h"

#include <mutex>

#include "platform/bluetooth/advertisement_builders.h"
#include "platform/bluetooth/simulated_central_manager.h"
#include "platform/bluetooth/simulated_peripheral_manager.h"

namespace vesk::platform::bluetooth {
namespace {

std::mutex& peripheralFactoryMutex() {
    static std::mutex mutex;
    return mutex;
}

PeripheralManagerFactory& installedPeripheralFactory() {
    static PeripheralManagerFactory factory;
    return factory;
}

}  // namespace

std::optional<AdvertisementData> beaconPeripheralData(std::string_view proximityUUID,
                                                      std::uint16_t major, std::uint16_t minor,
                                                      std::optional<std::int8_t> measuredPower) {
    auto uuid = packets::parseUuid(proximityUUID);
    // UUID text that does not parse yields no advertisement at all, not one with a partial
    // payload.
    if (!uuid) return std::nullopt;
    AdvertisementData data;
    data.manufacturerData =
        packets::iBeaconPayload(*uuid, major, minor, measuredPower.value_or(kDefaultMeasuredPower));
    return data;
}

std::shared_ptr<PeripheralManager> makePeripheralManager(
    std::weak_ptr<PeripheralManagerDelegate> delegate, QueuePtr queue) {
    PeripheralManagerFactory factory;
    {
        // The factory is copied under the lock and called only after the lock is released. A
        // factory that itself calls makePeripheralManager or setPeripheralManagerFactory therefore
        // does not deadlock on this non-recursive mutex, and a concurrent replacement cannot
        // destroy the function while it runs.
        std::lock_guard lock(peripheralFactoryMutex());
        factory = installedPeripheralFactory();
    }
    if (factory) return factory(std::move(delegate), std::move(queue));
    return SimulatedAdapter::shared()->makePeripheralManager(std::move(delegate), std::move(queue));
}

void setPeripheralManagerFactory(PeripheralManagerFactory factory) {
    std::lock_guard lock(peripheralFactoryMutex());
    installedPeripheralFactory() = std::move(factory);
}

}  // namespace vesk::platform::bluetooth
