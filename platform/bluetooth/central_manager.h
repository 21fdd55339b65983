// The Bluetooth central manager the scanner drives: state, scanning and its delegate.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/bluetooth/advertisement.h"
#include "platform/runtime/queue.h"

namespace vesk::platform::bluetooth {

// State of the phone's Bluetooth hardware as a central manager sees it.
enum class CentralManagerState {
    Unknown,
    Resetting,
    Unsupported,
    Unauthorized,
    PoweredOff,
    PoweredOn
};

class CentralManager;

// Receives a central manager's callbacks, on the queue the manager was created with.
class CentralManagerDelegate {
public:
    virtual ~CentralManagerDelegate() = default;

    // The hardware state changed; read it from `central.state()`. Also called once soon after the
    // manager is created.
    virtual void centralManagerDidUpdateState(CentralManager& central) = 0;
    // One received advertisement while scanning. `rssi` is in dBm.
    virtual void centralManagerDidDiscoverPeripheralAdvertisementDataRSSI(
        CentralManager& /*central*/, const Peripheral& /*peripheral*/,
        const AdvertisementData& /*advertisement*/, int /*rssi*/) {}
};

struct CentralManagerOptions {
    // Whether the OS may show its own "turn Bluetooth on" alert when the manager is created.
    bool showPowerAlert = true;
};

struct ScanOptions {
    // Deliver every received packet, not only the first of each peripheral.
    bool allowDuplicates = false;
};

// The OS Bluetooth central role: scanning for advertisements. Thread-safe; callbacks arrive on the
// manager's queue.
class CentralManager {
public:
    virtual ~CentralManager() = default;

    virtual CentralManagerState state() const = 0;
    virtual bool isScanning() const = 0;
    // Starts (or replaces) the scan. With `services` empty every peripheral is reported; otherwise
    // only those advertising one of the services. Ignored unless the state is powered on.
    virtual void scanForPeripheralsWithServices(const std::vector<std::uint16_t>& services,
                                                ScanOptions options) = 0;
    virtual void stopScan() = 0;
};

using CentralManagerFactory = std::function<std::shared_ptr<CentralManager>(
    std::weak_ptr<CentralManagerDelegate> delegate, QueuePtr queue, CentralManagerOptions options)>;

// Creates a central manager with the process's factory. Without an installed factory the manager
// is a simulated one on SimulatedAdapter::shared().
std::shared_ptr<CentralManager> makeCentralManager(std::weak_ptr<CentralManagerDelegate> delegate,
                                                   QueuePtr queue, CentralManagerOptions options);
// Installs the factory that makeCentralManager uses; an empty one restores the default.
void setCentralManagerFactory(CentralManagerFactory factory);

}  // namespace vesk::platform::bluetooth
