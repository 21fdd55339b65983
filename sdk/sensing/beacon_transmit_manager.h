// VeskBeaconTransmitManager: the phone advertising itself as an iBeacon (an asset tag).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/base/guarded.h"
#include "platform/bluetooth/peripheral_manager.h"
#include "platform/location/location_manager.h"
#include "platform/runtime/runtime.h"

namespace vesk::sensing {

// Advertises the region of the device UUID (major 123, minor 456, identifier "VeskSDKAsset")
// through the OS peripheral manager. A start while Bluetooth is not powered on is remembered and
// carried out when the OS reports power; a loss of power stops the OS advertising and remembers it,
// so advertising resumes when power returns. A start after a stop builds the transmitter again.
//
// Every operation runs on the main queue (posted there from another thread), where the OS
// peripheral manager reports too; the getters may be read from any thread.
class VeskBeaconTransmitManager final
    : public platform::bluetooth::PeripheralManagerDelegate,
      public std::enable_shared_from_this<VeskBeaconTransmitManager> {
public:
    static constexpr std::uint16_t kMajor = 123;
    static constexpr std::uint16_t kMinor = 456;
    static constexpr const char* kIdentifier = "VeskSDKAsset";

    // Without a factory the platform's peripheral manager is used.
    static std::shared_ptr<VeskBeaconTransmitManager> create(
        platform::Runtime& runtime = platform::processRuntime(),
        platform::bluetooth::PeripheralManagerFactory factory = {});

    // Builds the region, its advertisement and the OS peripheral manager, first stopping what an
    // earlier build left.
    void initBeaconTransmitter();
    void startAdvertising();
    void stopAdvertising();
    // Stops the OS advertising and drops the peripheral manager, the advertisement and the region.
    void stopLocalBeacon();
    void beginAdvertising();

    // The OS peripheral manager's report (main queue).
    void peripheralManagerDidUpdateState(
        platform::bluetooth::PeripheralManager& peripheral) override;

    std::optional<platform::location::BeaconRegion> localBeacon() const { return region_.get(); }
    std::optional<platform::bluetooth::AdvertisementData> beaconPeripheralData() const {
        return data_.get();
    }
    bool hasPeripheralManager() const { return static_cast<bool>(peripheral_.get()); }
    bool isPeripheralManagerPoweredOn() const { return poweredOn_; }
    bool shouldStartAdvertising() const { return shouldStart_; }
    bool isAlreadyAdvertising() const { return advertising_; }

private:
    VeskBeaconTransmitManager(platform::Runtime& runtime,
                              platform::bluetooth::PeripheralManagerFactory factory);
    // Runs `task` at once on the main queue, else posts it there.
    void onMain(std::function<void(VeskBeaconTransmitManager&)> task);
    void build();
    void stopLocal();
    void begin();

    platform::Runtime& runtime_;
    const platform::QueuePtr main_;
    const platform::bluetooth::PeripheralManagerFactory factory_;

    platform::Guarded<std::optional<platform::location::BeaconRegion>> region_;
    platform::Guarded<std::optional<platform::bluetooth::AdvertisementData>> data_;
    platform::Guarded<std::shared_ptr<platform::bluetooth::PeripheralManager>> peripheral_;
    std::atomic<bool> poweredOn_{false};
    std::atomic<bool> shouldStart_{false};
    std::atomic<bool> advertising_{false};
};

}  // namespace vesk::sensing
