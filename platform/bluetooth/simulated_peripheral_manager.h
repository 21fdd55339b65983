// SimulatedPeripheralManager: a peripheral manager on a SimulatedAdapter, advertising into its air.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "platform/bluetooth/peripheral_manager.h"

namespace vesk::platform::bluetooth {

class SimulatedAdapter;

// Keeps the advertisement it was asked to send; the adapter hands it to whatever carries the
// phone's packets (the simulated radio of another phone). Thread-safe.
class SimulatedPeripheralManager final
    : public PeripheralManager,
      public std::enable_shared_from_this<SimulatedPeripheralManager> {
public:
    SimulatedPeripheralManager(std::shared_ptr<SimulatedAdapter> adapter,
                               std::weak_ptr<PeripheralManagerDelegate> delegate, QueuePtr queue);

    PeripheralManagerState state() const override;
    bool isAdvertising() const override;
    void startAdvertising(const AdvertisementData& advertisement) override;
    void stopAdvertising() override;

    // What is on the air now: the advertisement while advertising, else nothing.
    std::optional<AdvertisementData> advertisement() const;
    // For tests: how often advertising began (starts while powered on) and how often a stop was
    // asked for.
    int advertisingStarts() const;
    int advertisingStops() const;

    // Called by the adapter.
    void stateChanged(PeripheralManagerState state);
    void announceState();

private:
    const std::weak_ptr<SimulatedAdapter> adapter_;
    const std::weak_ptr<PeripheralManagerDelegate> delegate_;
    const QueuePtr queue_;

    mutable std::mutex mutex_;
    std::optional<AdvertisementData> advertisement_;
    int starts_ = 0;
    int stops_ = 0;
};

}  // namespace vesk::platform::bluetooth
