/*
 * Simulates one Bluetooth adapter shared by central and peripheral managers. The adapter keeps
 * weak lists of the managers it made, so it never extends their lifetime. setState pushes each new
 * power state to every live manager, and transmit hands each packet to every live central manager,
 * which filters it against its own scan. Managers hold the adapter weakly in turn and report
 * Unsupported once it is gone. Delegate callbacks are posted to each manager's queue rather than
 * made inline, and they are dropped if the manager or delegate has died by the time they run.
 */
#include "platform/bluetooth/simulated_central_manager.h"

#include <algorithm>

#include "platform/bluetooth/simulated_peripheral_manager.h"

namespace vesk::platform::bluetooth {

std::shared_ptr<SimulatedAdapter> SimulatedAdapter::create(CentralManagerState initial) {
    // Constructed with new because the constructor is private. The adapter must be owned by a
    // shared_ptr because its methods call shared_from_this.
    return std::shared_ptr<SimulatedAdapter>(new SimulatedAdapter(initial));
}

std::shared_ptr<SimulatedAdapter> SimulatedAdapter::shared() {
    // Created once, thread-safely, on first use, and kept for the life of the process.
    static const std::shared_ptr<SimulatedAdapter> adapter = create();
    return adapter;
}

std::shared_ptr<SimulatedCentralManager> SimulatedAdapter::makeCentralManager(
    std::weak_ptr<CentralManagerDelegate> delegate, QueuePtr queue, CentralManagerOptions options) {
    auto manager = std::make_shared<SimulatedCentralManager>(
        shared_from_this(), std::move(delegate), std::move(queue), options);
    {
        std::lock_guard lock(mutex_);
        // Expired entries are pruned on each registration, so the list holds only managers that
        // were alive at the last registration.
        std::erase_if(managers_, [](const auto& weak) { return weak.expired(); });
        managers_.push_back(manager);
    }
    // Called after registration and outside the adapter lock, so the new manager's delegate
    // receives one state callback, asynchronously on its queue.
    manager->announceState();
    return manager;
}

CentralManagerFactory SimulatedAdapter::factory() {
    // Holding the adapter weakly keeps an installed factory from keeping a test's adapter alive.
    // Once that adapter is destroyed, new managers are made on the shared adapter instead.
    std::weak_ptr<SimulatedAdapter> weak = shared_from_this();
    return [weak](std::weak_ptr<CentralManagerDelegate> delegate, QueuePtr queue,
                  CentralManagerOptions options) -> std::shared_ptr<CentralManager> {
        auto adapter = weak.lock();
        if (!adapter) adapter = SimulatedAdapter::shared();
        return adapter->makeCentralManager(std::move(delegate), std::move(queue), options);
    };
}

std::shared_ptr<SimulatedPeripheralManager> SimulatedAdapter::makePeripheralManager(
    std::weak_ptr<PeripheralManagerDelegate> delegate, QueuePtr queue) {
    auto manager = std::make_shared<SimulatedPeripheralManager>(
        shared_from_this(), std::move(delegate), std::move(queue));
    {
        std::lock_guard lock(mutex_);
        std::erase_if(peripherals_, [](const auto& weak) { return weak.expired(); });
        peripherals_.push_back(manager);
    }
    manager->announceState();
    return manager;
}

PeripheralManagerFactory SimulatedAdapter::peripheralFactory() {
    // Same weak capture and shared-adapter fallback as factory(), for peripheral managers.
    std::weak_ptr<SimulatedAdapter> weak = shared_from_this();
    return [weak](std::weak_ptr<PeripheralManagerDelegate> delegate,
                  QueuePtr queue) -> std::shared_ptr<PeripheralManager> {
        auto adapter = weak.lock();
        if (!adapter) adapter = SimulatedAdapter::shared();
        return adapter->makePeripheralManager(std::move(delegate), std::move(queue));
    };
}

CentralManagerState SimulatedAdapter::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

void SimulatedAdapter::setState(CentralManagerState state) {
    {
        // The state is written under the lock, but managers are notified only after the lock is
        // released and from snapshot copies. A manager's stateChanged takes its own mutex, so the
        // adapter's mutex is never held at the same time.
        std::lock_guard lock(mutex_);
        state_ = state;
    }
    for (const auto& manager : managers()) manager->stateChanged(state);
    for (const auto& manager : peripheralManagers()) manager->stateChanged(state);
}

void SimulatedAdapter::transmit(const Peripheral& peripheral,
                                const AdvertisementData& advertisement, int rssi) {
    // Only central managers receive packets; each one decides for itself whether its current scan
    // accepts the packet.
    for (const auto& manager : managers()) manager->deliver(peripheral, advertisement, rssi);
}

std::vector<std::shared_ptr<SimulatedCentralManager>> SimulatedAdapter::managers() const {
    std::vector<std::shared_ptr<SimulatedCentralManager>> live;
    std::lock_guard lock(mutex_);
    for (const auto& weak : managers_) {
        // Expired entries are skipped, not erased. The returned strong references let callers use
        // the managers after the lock is released, even if their owners drop them meanwhile.
        if (auto manager = weak.lock()) live.push_back(std::move(manager));
    }
    return live;
}

std::vector<std::shared_ptr<SimulatedPeripheralManager>> SimulatedAdapter::peripheralManagers()
    const {
    std::vector<std::shared_ptr<SimulatedPeripheralManager>> live;
    std::lock_guard lock(mutex_);
    for (const auto& weak : peripherals_) {
        if (auto manager = weak.lock()) live.push_back(std::move(manager));
    }
    return live;
}

std::vector<AdvertisementData> SimulatedAdapter::advertisements() const {
    std::vector<AdvertisementData> onAir;
    for (const auto& manager : peripheralManagers()) {
        // A peripheral manager that is not advertising contributes nothing, and neither does one
        // whose adapter is not powered on.
        if (auto advertisement = manager->advertisement())
            onAir.push_back(std::move(*advertisement));
    }
    return onAir;
}

SimulatedCentralManager::SimulatedCentralManager(std::shared_ptr<SimulatedAdapter> adapter,
                                                 std::weak_ptr<CentralManagerDelegate> delegate,
                                                 QueuePtr queue, CentralManagerOptions options)
    : adapter_(adapter),
      delegate_(std::move(delegate)),
      queue_(std::move(queue)),
      options_(options) {}

CentralManagerState SimulatedCentralManager::state() const {
    auto adapter = adapter_.lock();
    // After the adapter is destroyed, the manager reports Unsupported.
    return adapter ? adapter->state() : CentralManagerState::Unsupported;
}

bool SimulatedCentralManager::isScanning() const {
    std::lock_guard lock(mutex_);
    return scanning_;
}

void SimulatedCentralManager::scanForPeripheralsWithServices(
    const std::vector<std::uint16_t>& services, ScanOptions options) {
    // The power check reads the adapter before this manager's mutex is taken, so the two locks are
    // not held together here. A refused scan leaves the previous services, options and counters
    // untouched.
    if (state() != CentralManagerState::PoweredOn) return;  // the OS ignores a scan while off
    std::lock_guard lock(mutex_);
    scanning_ = true;
    services_ = services;
    scanOptions_ = options;
    // Starting or restarting a scan forgets which peripherals were already seen, so each one is
    // reported once more under the new scan.
    seen_.clear();
    ++scansStarted_;
}

void SimulatedCentralManager::stopScan() {
    std::lock_guard lock(mutex_);
    // Only a stop that ends a running scan is counted. A stop while idle is not, and neither is a
    // scan ended by a state change.
    if (scanning_) ++scansStopped_;
    scanning_ = false;
}

std::vector<std::uint16_t> SimulatedCentralManager::scanServices() const {
    std::lock_guard lock(mutex_);
    return services_;
}

ScanOptions SimulatedCentralManager::scanOptions() const {
    std::lock_guard lock(mutex_);
    return scanOptions_;
}

int SimulatedCentralManager::scansStarted() const {
    std::lock_guard lock(mutex_);
    return scansStarted_;
}

int SimulatedCentralManager::scansStopped() const {
    std::lock_guard lock(mutex_);
    return scansStopped_;
}

void SimulatedCentralManager::deliver(const Peripheral& peripheral,
                                      const AdvertisementData& advertisement, int rssi) {
    {
        std::lock_guard lock(mutex_);
        if (!scanning_) return;
        // An empty service list accepts every packet. Otherwise at least one listed service must
        // be advertised: with services {0x180F}, a packet advertising none of them is dropped.
        if (!services_.empty() &&
            std::none_of(services_.begin(), services_.end(), [&](std::uint16_t service) {
                return advertisement.advertises(service);
            })) {
            return;
        }
        // Without allowDuplicates, the second packet from the same identifier fails the set insert
        // and is dropped until the next scan clears seen_.
        if (!scanOptions_.allowDuplicates && !seen_.insert(peripheral.identifier).second) return;
    }
    std::weak_ptr<SimulatedCentralManager> self = weak_from_this();
    // Posted after the lock is released, with copies of the peripheral and advertisement so the
    // caller's objects need not outlive the call. The weak captures mean a manager or delegate
    // destroyed before the queue runs gets nothing.
    queue_->post([self, delegate = delegate_, peripheral, advertisement, rssi] {
        auto manager = self.lock();
        auto target = delegate.lock();
        if (manager && target) {
            target->centralManagerDidDiscoverPeripheralAdvertisementDataRSSI(*manager, peripheral,
                                                                             advertisement, rssi);
        }
    });
}

void SimulatedCentralManager::stateChanged(CentralManagerState state) {
    // Leaving powered on ends the scan but keeps seen_ and the counters; powered on leaves any
    // scan as it was. Every call is announced, even one repeating the current state.
    if (state != CentralManagerState::PoweredOn) {
        std::lock_guard lock(mutex_);
        scanning_ = false;
    }
    announceState();
}

void SimulatedCentralManager::announceState() {
    std::weak_ptr<SimulatedCentralManager> self = weak_from_this();
    queue_->post([self, delegate = delegate_] {
        auto manager = self.lock();
        auto target = delegate.lock();
        if (manager && target) target->centralManagerDidUpdateState(*manager);
    });
}

}  // namespace vesk::platform::bluetooth
