/*
 * Simulates packets from a site's transmitters reaching one listener. Each slot holds one
 * transmitter, and start() gives every slot a timer on a private queue. On each tick, send() takes
 * the slot's next frame, applies the path-loss model with seeded noise and random loss, and hands
 * each surviving packet to the adapter with an RSSI. One mutex guards the slots, listener
 * position, counters and random generator, and the adapter is called only after that lock is
 * released. Weak copies of alive_ let timer callbacks do nothing once the radio is gone.
 */
#include "platform/sim/radio.h"

#include <boost/random/normal_distribution.hpp>
#include <boost/random/uniform_real_distribution.hpp>
#include <cmath>

#include "platform/sim/site_transmitters.h"

namespace vesk::platform::sim {

SimulatedRadio::SimulatedRadio(Runtime& runtime,
                               std::shared_ptr<bluetooth::SimulatedAdapter> adapter,
                               std::uint32_t seed, PathLossModel model)
    : runtime_(runtime),
      adapter_(std::move(adapter)),
      model_(model),
      queue_(runtime.makeQueue("sim.radio")),
      random_(seed) {}

// stop() takes the timers out of the slots and cancels them. alive_ is destroyed with the members
// afterwards, so any callback that still runs finds its weak copy expired and returns.
SimulatedRadio::~SimulatedRadio() { stop(); }

// A slot's index in slots_ is the index its timers capture. A slot added while running gets no
// timer until stop() and a later start().
void SimulatedRadio::addBeacon(SimBeacon beacon) {
    std::lock_guard lock(mutex_);
    auto slot = std::make_shared<Slot>();
    slot->beacon = std::move(beacon);
    slots_.push_back(std::move(slot));
}

void SimulatedRadio::addAdvertisingPhone(SimBeacon placement,
                                         std::weak_ptr<bluetooth::SimulatedAdapter> phone) {
    // The frames are dropped because send() takes each packet from the phone's advertisements.
    // Once the phone is gone, send() falls back to these empty frames and sends nothing.
    placement.frames.clear();
    std::lock_guard lock(mutex_);
    auto slot = std::make_shared<Slot>();
    slot->beacon = std::move(placement);
    slot->phone = std::move(phone);
    slots_.push_back(std::move(slot));
}

// The whole file is loaded before anything is added, so a file that fails adds no beacon.
Result<std::size_t> SimulatedRadio::addSiteFile(const std::filesystem::path& file) {
    auto beacons = loadSiteTransmitters(file);
    if (!beacons) return beacons.error();
    for (auto& beacon : *beacons) addBeacon(std::move(beacon));
    return beacons->size();
}

void SimulatedRadio::setListener(double x, double y, int floor) {
    std::lock_guard lock(mutex_);
    listenerX_ = x;
    listenerY_ = y;
    listenerFloor_ = floor;
}

SimulatedRadio::Listener SimulatedRadio::listener() const {
    std::lock_guard lock(mutex_);
    return {listenerX_, listenerY_, listenerFloor_};
}

double SimulatedRadio::meanRssi(const SimBeacon& beacon) const {
    std::lock_guard lock(mutex_);
    return meanRssiLocked(beacon);
}

// The caller must hold mutex_. For example, with powerAt1m -59, exponent 2.2, 10 m and one floor
// at 18 dB: -59 - 22 - 18 = -99. The distance floor caps the result, so with minDistance 0.1 a
// listener on top of the beacon hears powerAt1m + 22.
double SimulatedRadio::meanRssiLocked(const SimBeacon& beacon) const {
    double distance =
        std::max(std::hypot(beacon.x - listenerX_, beacon.y - listenerY_), model_.minDistance);
    int floors = std::abs(beacon.floor - listenerFloor_);
    return beacon.powerAt1m - 10.0 * model_.exponent * std::log10(distance) -
           floors * model_.floorLoss;
}

// A second start() while running does nothing. Phases are drawn in slot order from the seeded
// generator, which keeps start times repeatable for one seed.
void SimulatedRadio::start() {
    std::lock_guard lock(mutex_);
    if (running_) return;
    running_ = true;
    boost::random::uniform_real_distribution<double> phase(0.0, 1.0);
    for (std::size_t index = 0; index < slots_.size(); ++index) {
        auto& slot = *slots_[index];
        // Intervals below 1 ms are raised to 1 ms.
        double interval = std::max(slot.beacon.interval, 0.001);
        std::weak_ptr<bool> alive = alive_;
        // Start each beacon at a random point of its interval, then keep its rhythm.
        slot.timer = runtime_.makeOneShotTimer(
            queue_, phase(random_) * interval, [this, alive, index, interval] {
                // running_ is checked again under the lock, so a stop() between scheduling and
                // firing does not bring the beacon back. The repeating timer replaces this
                // one-shot in the slot and fires at once, so the first packet goes out at the
                // phase instant.
                if (!alive.lock()) return;
                std::lock_guard inner(mutex_);
                if (!running_) return;
                slots_[index]->timer =
                    runtime_.makeRepeatingTimer(queue_, interval, 0.0, true, [this, alive, index] {
                        // The tick takes no lock itself, because send() locks.
                        if (alive.lock()) send(index);
                    });
            });
    }
}

// The timers are moved out under the lock and cancelled after it is released, so cancel() is never
// called while mutex_ is held.
void SimulatedRadio::stop() {
    std::vector<TimerPtr> timers;
    {
        std::lock_guard lock(mutex_);
        running_ = false;
        for (auto& slot : slots_) {
            if (slot->timer) timers.push_back(std::move(slot->timer));
        }
    }
    for (auto& timer : timers) timer->cancel();
}

void SimulatedRadio::send(std::size_t index) {
    bluetooth::Peripheral peripheral;
    bluetooth::AdvertisementData frame;
    int rssi = 0;
    {
        std::lock_guard lock(mutex_);
        if (!running_ || index >= slots_.size()) return;
        Slot& slot = *slots_[index];
        // The modulo uses the phone's list as it is now, because its size can change between
        // packets. For example, with next 5 and three advertisements, frame 2 is sent and next
        // becomes 0.
        if (auto phone = slot.phone.lock()) {
            auto onAir = phone->advertisements();
            if (onAir.empty()) return;
            frame = std::move(onAir[slot.next % onAir.size()]);
            slot.next = (slot.next + 1) % onAir.size();
        } else {
            // next stays below frames.size(), because the frames of a slot never change after it
            // is added.
            if (slot.beacon.frames.empty()) return;
            frame = slot.beacon.frames[slot.next];
            slot.next = (slot.next + 1) % slot.beacon.frames.size();
        }
        peripheral = slot.beacon.peripheral;

        // Noise is drawn before the loss chance, and the noise draw is skipped when noiseSigma is
        // 0. A fixed draw order keeps seeded runs repeatable.
        boost::random::uniform_real_distribution<double> chance(0.0, 1.0);
        boost::random::normal_distribution<double> noise(0.0, model_.noiseSigma);
        double heard =
            meanRssiLocked(slot.beacon) + (model_.noiseSigma > 0.0 ? noise(random_) : 0.0);
        // Random loss and packets below sensitivity both count as lost, and neither reaches the
        // adapter.
        if (chance(random_) < model_.lossProbability || heard < model_.sensitivity) {
            ++lost_;
            return;
        }
        ++heard_;
        // The RSSI is rounded to the nearest dBm and capped at -1, so it is always negative. For
        // example, -0.4 rounds to 0 and is reported as -1.
        rssi = std::min(static_cast<int>(std::lround(heard)), -1);
    }
    // transmit() runs without the lock held, so the adapter may call back into the radio.
    adapter_->transmit(peripheral, frame, rssi);
}

std::uint64_t SimulatedRadio::packetsHeard() const {
    std::lock_guard lock(mutex_);
    return heard_;
}

std::uint64_t SimulatedRadio::packetsLost() const {
    std::lock_guard lock(mutex_);
    return lost_;
}

}  // namespace vesk::platform::sim
