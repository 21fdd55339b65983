// SimBeacon: one simulated transmitter (position, power, interval, frames) and makers for each
// kind.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/bluetooth/advertisement.h"
#include "platform/bluetooth/advertisement_builders.h"

namespace vesk::platform::sim {

enum class BeaconKind {
    AltBeacon,
    // One of the organisation's access points: Eddystone-UID frames in its own namespace, one per
    // beamed minor, and its "vesk" scan response.
    AccessPoint,
    EddystoneUid,
    EddystoneUrl,
    EddystoneTlm,
    ScanResponse,
    VeskRecord,
    Noise
};

// One transmitter on the site: where it is, how loud, how often, and the packets it sends in turn.
struct SimBeacon {
    bluetooth::Peripheral peripheral;
    BeaconKind kind = BeaconKind::Noise;
    double x = 0.0;  // metres
    double y = 0.0;
    int floor = 0;
    // Received power at 1 m, dBm.
    double powerAt1m = -59.0;
    // Seconds between two packets.
    double interval = 0.1;
    // Sent one after the other, starting again after the last.
    std::vector<bluetooth::AdvertisementData> frames;
};

// A frame carries its reference power in one signed byte: the power at 1 m (AltBeacon) or at 0 m
// (Eddystone, `kEddystoneRangingOffset` above it), in whole dBm rounded toward zero.
inline constexpr double kEddystoneRangingOffset = 41.0;
constexpr bool fitsReferenceByte(double dbm) { return dbm > -129.0 && dbm < 128.0; }
// The byte a frame carries for `dbm`; a value the byte cannot hold is clamped (a reader of outside
// input refuses such values first, with fitsReferenceByte).
std::int8_t referenceByte(double dbm);

// Convenience makers for the kinds the SDK reads. `id` names the peripheral.
SimBeacon altBeaconAt(std::string id, const bluetooth::packets::Uuid128& uuid, std::uint16_t major,
                      std::uint16_t minor, double x, double y, double powerAt1m = -59.0);
// Sends UID frames, with a TLM frame after every `uidPerTlm` of them (0: never).
SimBeacon eddystoneAt(std::string id, const bluetooth::packets::Namespace& ns,
                      const bluetooth::packets::Instance& instance, double x, double y,
                      double powerAt1m = -59.0, int uidPerTlm = 0);
SimBeacon eddystoneUrlAt(std::string id, const std::string& url, double x, double y,
                         double powerAt1m = -59.0);
// A third party beacon's scan response; `transmitDbm` must be one the power codes know.
SimBeacon scanResponderAt(std::string id, std::string name, const bluetooth::packets::Mac& mac,
                          std::uint16_t major, std::uint16_t minor, int transmitDbm, double x,
                          double y, double powerAt1m = -59.0);
// An access point beaming `minors`: one Eddystone-UID frame per minor, with the namespace taken
// from the first ten bytes of `uuid` and the instance major, minor (each little-endian) and two
// zero bytes, followed by its "vesk" scan response.
SimBeacon accessPointAt(std::string id, const bluetooth::packets::Uuid128& uuid,
                        const bluetooth::packets::Mac& mac, std::uint16_t major,
                        const std::vector<std::uint16_t>& minors, double x, double y,
                        double powerAt1m = -55.0);
SimBeacon veskDeviceAt(std::string id, const bluetooth::packets::Mac& mac, std::uint16_t major,
                       std::uint16_t minor, double x, double y, double powerAt1m = -59.0);
SimBeacon noiseAt(std::string id, std::uint32_t variant, double x, double y,
                  double powerAt1m = -65.0);

}  // namespace vesk::platform::sim
