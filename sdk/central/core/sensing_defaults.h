// The sensing subsystem's micro-location manager, iBeacon transmitter and proximity calculator
// behind the central manager's seams: what a manager made without stand-ins uses.
#pragma once

#include <memory>

#include "platform/bluetooth/peripheral_manager.h"
#include "platform/runtime/runtime.h"
#include "sdk/central/core/sensing_seams.h"
#include "sdk/sensing/beacon_transmit_manager.h"
#include "sdk/sensing/micro_location_manager.h"
#include "sdk/sensing/proximity.h"

namespace vesk::central {

// A VeskMicroLocationManager registered on the bus, with events off.
class SensingMicroLocation final : public MicroLocationSeam {
public:
    explicit SensingMicroLocation(std::shared_ptr<services::VeskCommonDelegateManager> bus);
    void startMicroLocation() override { manager_->startMicroLocation(); }
    void stopMicroLocation() override { manager_->stopMicroLocation(); }
    const std::shared_ptr<sensing::VeskMicroLocationManager>& manager() const { return manager_; }

private:
    const std::shared_ptr<sensing::VeskMicroLocationManager> manager_;
};

// A VeskBeaconTransmitManager, built (initBeaconTransmitter) at creation. Without a factory the
// platform's peripheral manager is used.
class SensingTransmitter final : public TransmitterSeam {
public:
    SensingTransmitter(platform::Runtime& runtime,
                       platform::bluetooth::PeripheralManagerFactory factory = {});
    void startAdvertising() override { manager_->startAdvertising(); }
    void stopAdvertising() override { manager_->stopAdvertising(); }
    const std::shared_ptr<sensing::VeskBeaconTransmitManager>& manager() const { return manager_; }

private:
    const std::shared_ptr<sensing::VeskBeaconTransmitManager> manager_;
};

// A VSKProximity made with no list, reporting to `delegate`.
class SensingProximity final : public ProximitySeam {
public:
    SensingProximity(platform::Runtime& runtime,
                     std::weak_ptr<sensing::VSKProximityDelegate> delegate);
    void updateBeacons(const nlohmann::json& beacons) override {
        calculator_->updateBeacons(beacons);
    }
    void startProximityWithLocation(double x, double y) override {
        calculator_->startProximityWithLocation({x, y});
    }
    const std::shared_ptr<sensing::VSKProximity>& calculator() const { return calculator_; }

private:
    const std::shared_ptr<sensing::VSKProximity> calculator_;
};

}  // namespace vesk::central
