// The operations the central manager calls on the micro-location manager and the iBeacon
// transmitter, which the sensing subsystem does not offer yet.
#pragma once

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

}  // namespace vesk::central
