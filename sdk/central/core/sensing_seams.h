// The operations the central manager calls on the micro-location manager, the iBeacon transmitter
// and the proximity calculator. A manager made without stand-ins uses the sensing subsystem's
// managers behind them (sensing_defaults.h); tests put recording stand-ins in their place.
#pragma once

#include <nlohmann/json.hpp>

namespace vesk::central {

// Micro-location: proximity events for the organisation's omni beacons.
class MicroLocationSeam {
public:
    virtual ~MicroLocationSeam() = default;
    virtual void startMicroLocation() = 0;
    virtual void stopMicroLocation() = 0;
};

// The phone advertising itself as an iBeacon (asset tag).
class TransmitterSeam {
public:
    virtual ~TransmitterSeam() = default;
    virtual void startAdvertising() = 0;
    virtual void stopAdvertising() = 0;
};

// The proximity calculator: the distances of the current map's virtual beacons to a point.
class ProximitySeam {
public:
    virtual ~ProximitySeam() = default;
    // Replaces the virtual beacons (a list of their definitions).
    virtual void updateBeacons(const nlohmann::json& beacons) = 0;
    // Computes the proximity of every beacon to (x, y), metres on the map.
    virtual void startProximityWithLocation(double x, double y) = 0;
};

}  // namespace vesk::central
