/*
 * Keeps the advertisement a simulated peripheral manager was asked to send, so its adapter can
 * read it through advertisement(). Power state is read from the adapter on each call. Losing power
 * drops the stored advertisement, and every state change is posted to the delegate on the
 * manager's queue.
 */
#include "platform/bluetooth/simulated_peripheral_manager.h"

#include "platform/bluetooth/simulated_central_manager.h"

namespace vesk::platform::bluetooth {

SimulatedPeripheralManager::SimulatedPeripheralManager(
    std::shared_ptr<SimulatedAdapter> adapter, std::weak_ptr<PeripheralManagerDelegate> delegate,
    QueuePtr queue)
    : adapter_(adapter), delegate_(std::move(delegate)), queue_(std::move(queue)) {}

PeripheralManagerState SimulatedPeripheralManager::state() const {
    auto adapter = adapter_.lock();
    return adapter ? adapter->state() : PeripheralManagerState::Unsupported;
}

bool SimulatedPeripheralManager::isAdvertising() const {
    std::lock_guard lock(mutex_);
    return advertisement_.has_value();
}

void SimulatedPeripheralManager::startAdvertising(const AdvertisementData& advertisement) {
    // A start while not powered on keeps any earlier advertisement and is not counted in starts_.
    if (state() != PeripheralManagerState::PoweredOn) return;  // the OS refuses while off
    std::lock_guard lock(mutex_);
    advertisement_ = advertisement;
    ++starts_;
}

void SimulatedPeripheralManager::stopAdvertising() {
    std::lock_guard lock(mutex_);
    advertisement_.reset();
    // Every call is counted, even one made while nothing was advertising.
    ++stops_;
}

std::optional<AdvertisementData> SimulatedPeripheralManager::advertisement() const {
    // Power is checked again here because the adapter's state changes before this manager's
    // stateChanged clears the advertisement. In that gap, and after the adapter is gone, nothing
    // is reported as on the air.
    if (state() != PeripheralManagerState::PoweredOn) return std::nullopt;
    std::lock_guard lock(mutex_);
    return advertisement_;
}

int SimulatedPeripheralManager::advertisingStarts() const {
    std::lock_guard lock(mutex_);
    return starts_;
}

int SimulatedPeripheralManager::advertisingStops() const {
    std::lock_guard lock(mutex_);
    return stops_;
}

void SimulatedPeripheralManager::stateChanged(PeripheralManagerState state) {
    // Any state other than powered on drops the advertisement, so a later return to powered on
    // needs a fresh startAdvertising.
    if (state != PeripheralManagerState::PoweredOn) {
        std::lock_guard lock(mutex_);
        advertisement_.reset();
    }
    announceState();
}

void SimulatedPeripheralManager::announceState() {
    // The weak captures drop the callback if this manager or its delegate has died before the
    // queue runs it.
    std::weak_ptr<SimulatedPeripheralManager> self = weak_from_this();
    queue_->post([self, delegate = delegate_] {
        auto manager = self.lock();
        auto target = delegate.lock();
        if (manager && target) target->peripheralManagerDidUpdateState(*manager);
    });
}

}  // namespace vesk::platform::bluetooth
