// Simulated Bluetooth hardware: an adapter, the air, and central managers on it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/bluetooth/central_manager.h"

namespace vesk::platform::bluetooth {

class SimulatedCentralManager;

// The phone's simulated Bluetooth hardware: one power state for every central manager made on it,
// and the air through which advertisements reach them. Tests make adapters of their own; the
// simulated radio and the default factory use the shared one. Thread-safe.
class SimulatedAdapter : public std::enable_shared_from_this<SimulatedAdapter> {
public:
    static std::shared_ptr<SimulatedAdapter> create(
        CentralManagerState initial = CentralManagerState::PoweredOn);
    static std::shared_ptr<SimulatedAdapter> shared();

    std::shared_ptr<SimulatedCentralManager> makeCentralManager(
        std::weak_ptr<CentralManagerDelegate> delegate, QueuePtr queue,
        CentralManagerOptions options);
    // A factory for setCentralManagerFactory() that makes managers on this adapter.
    CentralManagerFactory factory();

    CentralManagerState state() const;
    // Changes the hardware state and tells every manager's delegate. Leaving the powered-on state
    // ends every scan.
    void setState(CentralManagerState state);

    // One packet on the air: delivered to every manager whose scan accepts it.
    void transmit(const Peripheral& peripheral, const AdvertisementData& advertisement, int rssi);

    // The managers still alive, oldest first.
    std::vector<std::shared_ptr<SimulatedCentralManager>> managers() const;

private:
    explicit SimulatedAdapter(CentralManagerState initial) : state_(initial) {}

    mutable std::mutex mutex_;
    CentralManagerState state_;
    std::vector<std::weak_ptr<SimulatedCentralManager>> managers_;
};

// A central manager on a SimulatedAdapter.
class SimulatedCentralManager final : public CentralManager,
                                      public std::enable_shared_from_this<SimulatedCentralManager> {
public:
    SimulatedCentralManager(std::shared_ptr<SimulatedAdapter> adapter,
                            std::weak_ptr<CentralManagerDelegate> delegate, QueuePtr queue,
                            CentralManagerOptions options);

    CentralManagerState state() const override;
    bool isScanning() const override;
    void scanForPeripheralsWithServices(const std::vector<std::uint16_t>& services,
                                        ScanOptions options) override;
    void stopScan() override;

    // What the owner asked for, for tests and the simulator.
    const CentralManagerOptions& options() const { return options_; }
    std::vector<std::uint16_t> scanServices() const;
    ScanOptions scanOptions() const;
    int scansStarted() const;
    int scansStopped() const;

    // Called by the adapter.
    void deliver(const Peripheral& peripheral, const AdvertisementData& advertisement, int rssi);
    void stateChanged(CentralManagerState state);
    void announceState();

private:
    const std::weak_ptr<SimulatedAdapter> adapter_;
    const std::weak_ptr<CentralManagerDelegate> delegate_;
    const QueuePtr queue_;
    const CentralManagerOptions options_;

    mutable std::mutex mutex_;
    bool scanning_ = false;
    std::vector<std::uint16_t> services_;
    ScanOptions scanOptions_;
    std::set<std::string> seen_;
    int scansStarted_ = 0;
    int scansStopped_ = 0;
};

}  // namespace vesk::platform::bluetooth
