/*
 * Builds SimBeacon values for each kind of transmitter. base() fills in the identifier, kind,
 * position and power, and each maker then appends the frames that the radio sends in turn.
 * Reference powers become the signed byte that frames carry through referenceByte. Eddystone
 * frames carry the power at 0 m, which lies kEddystoneRangingOffset above the power at 1 m. Floor
 * and interval keep their SimBeacon defaults, so callers set them afterwards.
 */
#include "platform/sim/sim_beacon.h"

#include <algorithm>
#include <cstdint>

namespace vesk::platform::sim {

namespace packets = bluetooth::packets;

namespace {

SimBeacon base(std::string id, BeaconKind kind, double x, double y, double powerAt1m) {
    SimBeacon beacon;
    beacon.peripheral.identifier = std::move(id);
    beacon.kind = kind;
    beacon.x = x;
    beacon.y = y;
    beacon.powerAt1m = powerAt1m;
    return beacon;
}

}  // namespace

// The cast truncates toward zero: -59.7 becomes -59, and -128.5 becomes -128. Values out of range
// clamp, so -200 gives -128 and 300 gives 127. NaN fails the first comparison and gives -128.
std::int8_t referenceByte(double dbm) {
    if (!(dbm > -129.0)) return INT8_MIN;  // NaN as the lowest
    if (!(dbm < 128.0)) return INT8_MAX;
    return static_cast<std::int8_t>(dbm);
}

SimBeacon altBeaconAt(std::string id, const packets::Uuid128& uuid, std::uint16_t major,
                      std::uint16_t minor, double x, double y, double powerAt1m) {
    SimBeacon beacon = base(std::move(id), BeaconKind::AltBeacon, x, y, powerAt1m);
    // An AltBeacon carries the power at 1 m itself, with no offset.
    beacon.frames.push_back(packets::altBeacon(uuid, major, minor, referenceByte(powerAt1m)));
    return beacon;
}

SimBeacon eddystoneAt(std::string id, const packets::Namespace& ns,
                      const packets::Instance& instance, double x, double y, double powerAt1m,
                      int uidPerTlm) {
    SimBeacon beacon = base(std::move(id), BeaconKind::EddystoneUid, x, y, powerAt1m);
    // Eddystone ranging power is the power at 0 m, about 41 dB above the power at 1 m.
    const auto ranging = referenceByte(powerAt1m + kEddystoneRangingOffset);
    // At least one UID frame is always sent. uidPerTlm 3 gives the cycle UID, UID, UID, TLM. 0 or
    // a negative value gives a single UID frame and no TLM frame.
    for (int i = 0; i < std::max(uidPerTlm, 1); ++i) {
        beacon.frames.push_back(
            packets::eddystone(packets::eddystoneUidPayload(ns, instance, ranging)));
    }
    // The TLM frame uses the same fixed arguments for every beacon.
    if (uidPerTlm > 0)
        beacon.frames.push_back(
            packets::eddystone(packets::eddystoneTlmPayload(3000, 21.5, 1000, 36000)));
    return beacon;
}

SimBeacon eddystoneUrlAt(std::string id, const std::string& url, double x, double y,
                         double powerAt1m) {
    SimBeacon beacon = base(std::move(id), BeaconKind::EddystoneUrl, x, y, powerAt1m);
    auto payload =
        packets::eddystoneUrlPayload(url, referenceByte(powerAt1m + kEddystoneRangingOffset));
    // When the URL cannot be encoded, the beacon has no frames, and the radio sends nothing for
    // it.
    if (payload) beacon.frames.push_back(packets::eddystone(std::move(*payload)));
    return beacon;
}

SimBeacon scanResponderAt(std::string id, std::string name, const packets::Mac& mac,
                          std::uint16_t major, std::uint16_t minor, int transmitDbm, double x,
                          double y, double powerAt1m) {
    SimBeacon beacon = base(std::move(id), BeaconKind::ScanResponse, x, y, powerAt1m);
    // The name is copied here, before it is moved into the scan response frame.
    beacon.peripheral.name = name;
    // A transmit power that the power codes do not know falls back to code 0x00.
    std::uint8_t code = packets::powerCodeFor(transmitDbm).value_or(0x00);
    beacon.frames.push_back(packets::scanResponse(
        std::move(name), packets::scanResponsePayload(mac, code, major, minor)));
    return beacon;
}

SimBeacon accessPointAt(std::string id, const packets::Uuid128& uuid, const packets::Mac& mac,
                        std::uint16_t major, const std::vector<std::uint16_t>& minors, double x,
                        double y, double powerAt1m) {
    SimBeacon beacon = base(std::move(id), BeaconKind::AccessPoint, x, y, powerAt1m);
    beacon.peripheral.name = "vesk";
    packets::Namespace ns{};
    // The namespace is the leading ns.size() bytes of the UUID.
    std::copy_n(uuid.begin(), ns.size(), ns.begin());
    const auto ranging = referenceByte(powerAt1m + kEddystoneRangingOffset);
    for (std::uint16_t minor : minors) {
        // For example, major 0x0102 and minor 7 give the instance 02 01 07 00 00 00.
        packets::Instance instance{static_cast<std::uint8_t>(major & 0xFF),
                                   static_cast<std::uint8_t>(major >> 8),
                                   static_cast<std::uint8_t>(minor & 0xFF),
                                   static_cast<std::uint8_t>(minor >> 8),
                                   0,
                                   0};
        beacon.frames.push_back(
            packets::eddystone(packets::eddystoneUidPayload(ns, instance, ranging)));
    }
    // The scan response carries the first minor, or 0 when there are none. With no minors, it is
    // the only frame sent.
    beacon.frames.push_back(
        packets::veskScanResponse(mac, major, minors.empty() ? 0 : minors.front()));
    return beacon;
}

SimBeacon veskDeviceAt(std::string id, const packets::Mac& mac, std::uint16_t major,
                       std::uint16_t minor, double x, double y, double powerAt1m) {
    SimBeacon beacon = base(std::move(id), BeaconKind::VeskRecord, x, y, powerAt1m);
    beacon.peripheral.name = "vesk";
    beacon.frames.push_back(packets::veskScanResponse(mac, major, minor));
    return beacon;
}

SimBeacon noiseAt(std::string id, std::uint32_t variant, double x, double y, double powerAt1m) {
    SimBeacon beacon = base(std::move(id), BeaconKind::Noise, x, y, powerAt1m);
    beacon.frames.push_back(packets::noise(variant));
    // The peripheral takes its name from the generated frame's local name, so the two always
    // agree.
    beacon.peripheral.name = beacon.frames.back().localName;
    return beacon;
}

}  // namespace vesk::platform::sim
