// SimulatedRadio: a site's transmitters heard by one listener through a seeded path-loss model.
#pragma once

#include <boost/random/mersenne_twister.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/base/result.h"
#include "platform/bluetooth/simulated_central_manager.h"
#include "platform/runtime/runtime.h"
#include "platform/sim/sim_beacon.h"

namespace vesk::platform::sim {

// Log-distance path loss: RSSI = powerAt1m - 10 * exponent * log10(d) - floors * floorLoss + noise,
// with d at least minDistance metres and noise normal with deviation noiseSigma dB.
struct PathLossModel {
    double exponent = 2.2;
    double noiseSigma = 3.0;
    // Chance that a packet is lost on the way.
    double lossProbability = 0.1;
    // Attenuation per floor between transmitter and listener, dB.
    double floorLoss = 18.0;
    // Packets weaker than this (dBm) are not heard.
    double sensitivity = -100.0;
    double minDistance = 0.1;
};

// Beacons on a site heard by one listener (the phone) through a SimulatedAdapter. Each beacon sends
// its frames at its own interval, from a random phase, on the runtime's timers; the listener's
// position may change at any time. Seeded: the same seed, beacons and listener path give the same
// packets and RSSIs. Thread-safe.
class SimulatedRadio {
public:
    SimulatedRadio(Runtime& runtime, std::shared_ptr<bluetooth::SimulatedAdapter> adapter,
                   std::uint32_t seed, PathLossModel model = {});
    ~SimulatedRadio();
    SimulatedRadio(const SimulatedRadio&) = delete;
    SimulatedRadio& operator=(const SimulatedRadio&) = delete;

    void addBeacon(SimBeacon beacon);
    // Another phone that the listener may hear: `placement` gives its identifier, position, power
    // at 1 m and packet interval (its frames are ignored); each packet is what the phone's
    // peripheral managers have on the air at that moment, in turn. A phone that advertises nothing
    // sends nothing. Held weakly.
    void addAdvertisingPhone(SimBeacon placement, std::weak_ptr<bluetooth::SimulatedAdapter> phone);
    // Adds the transmitters of a site file (docs/site-file.md) and returns how many; nothing is
    // added when the file cannot be read or describes a transmitter the radio cannot send.
    Result<std::size_t> addSiteFile(const std::filesystem::path& file);
    void setListener(double x, double y, int floor = 0);
    struct Listener {
        double x = 0.0, y = 0.0;
        int floor = 0;
    };
    Listener listener() const;

    // The RSSI without noise that the listener would see from `beacon`.
    double meanRssi(const SimBeacon& beacon) const;

    void start();
    void stop();

    // Packets put on the air (heard by the listener) and lost, since creation.
    std::uint64_t packetsHeard() const;
    std::uint64_t packetsLost() const;

private:
    struct Slot {
        SimBeacon beacon;
        std::size_t next = 0;
        TimerPtr timer;
        // Set for another phone: its advertisements replace the beacon's frames.
        std::weak_ptr<bluetooth::SimulatedAdapter> phone;
    };
    void send(std::size_t index);
    double meanRssiLocked(const SimBeacon& beacon) const;

    Runtime& runtime_;
    const std::shared_ptr<bluetooth::SimulatedAdapter> adapter_;
    const PathLossModel model_;
    const QueuePtr queue_;

    mutable std::mutex mutex_;
    boost::random::mt19937 random_;
    std::vector<std::shared_ptr<Slot>> slots_;
    double listenerX_ = 0.0;
    double listenerY_ = 0.0;
    int listenerFloor_ = 0;
    bool running_ = false;
    std::uint64_t heard_ = 0;
    std::uint64_t lost_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vesk::platform::sim
