/*
 * Builds the sensing subsystem's managers behind the central manager's seams, each at
 * construction, so every seam call goes directly to an existing manager.
 */
#include "sdk/central/core/sensing_defaults.h"

#include <utility>

namespace vesk::central {

SensingMicroLocation::SensingMicroLocation(std::shared_ptr<services::VeskCommonDelegateManager> bus)
    : manager_(
          sensing::VeskMicroLocationManager::initWithVeskCommonDelegateManager(std::move(bus))) {}

SensingTransmitter::SensingTransmitter(platform::Runtime& runtime,
                                       platform::bluetooth::PeripheralManagerFactory factory)
    : manager_(sensing::VeskBeaconTransmitManager::create(runtime, std::move(factory))) {
    // The transmitter is set up here so that later start and stop calls act on a ready manager.
    manager_->initBeaconTransmitter();
}

SensingProximity::SensingProximity(platform::Runtime& runtime,
                                   std::weak_ptr<sensing::VSKProximityDelegate> delegate)
    : calculator_(sensing::VSKProximity::initWithBeacons(std::nullopt, runtime)) {
    calculator_->setDelegate(std::move(delegate));
}

}  // namespace vesk::central
