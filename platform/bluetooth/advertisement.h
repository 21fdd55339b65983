// A Bluetooth advertisement as the OS hands it over: name, manufacturer and service data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vesk::platform::bluetooth {

using Bytes = std::vector<std::uint8_t>;

// The 16-bit identifier of the Eddystone service, "FEAA".
inline constexpr std::uint16_t kEddystoneService = 0xFEAA;

// One service payload of an advertisement, keyed by its 16-bit service identifier.
struct ServiceData {
    std::uint16_t service = 0;
    Bytes payload;

    bool operator==(const ServiceData&) const = default;
};

// The advertisement record of one received packet, as the OS hands it to a central manager.
struct AdvertisementData {
    // The advertised local name, when the packet carries one.
    std::optional<std::string> localName;
    // The manufacturer-specific payload (company identifier first, little-endian), when present.
    std::optional<Bytes> manufacturerData;
    // Service payloads in the order they appear in the packet.
    std::vector<ServiceData> serviceData;
    // Advertised 16-bit service identifiers.
    std::vector<std::uint16_t> serviceUuids;

    bool operator==(const AdvertisementData&) const = default;

    // The payload of `service`, or null.
    const Bytes* payloadFor(std::uint16_t service) const;
    // True when the record advertises `service` in its service list or its service data.
    bool advertises(std::uint16_t service) const;

    // One-line text of the whole record, stable for equal records:
    // {name = EST; manufacturer = <4c000215 ...>; service FEAA = <...>; services = (FEAA)}
    // with the parts that are absent left out.
    std::string description() const;
};

// The remote device that sent an advertisement.
struct Peripheral {
    // Stable identifier of the device on this phone.
    std::string identifier;
    // The device's name, when known.
    std::optional<std::string> name;
};

}  // namespace vesk::platform::bluetooth
