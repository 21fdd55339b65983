// Builders of real advertisement bytes for the simulated radio and test fixtures.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/bluetooth/advertisement.h"

// Builders of real advertisement bytes, for the simulated radio and for test fixtures. Multi-byte
// fields are written in the byte order of each format.
namespace vesk::platform::bluetooth::packets {

using Uuid128 = std::array<std::uint8_t, 16>;
using Namespace = std::array<std::uint8_t, 10>;
using Instance = std::array<std::uint8_t, 6>;
using Mac = std::array<std::uint8_t, 6>;

// Service under which the third party beacons put their scan-response payload. Any service works:
// the SDK reads the first service payload of such a response.
inline constexpr std::uint16_t kScanResponseService = 0xFE00;
// Company identifier that the builders use when none is given (reserved for tests).
inline constexpr std::uint16_t kTestCompany = 0xFFFF;

// Bytes from hex digits; blanks, '<' and '>' are skipped. Null on any other character or an odd
// number of digits.
std::optional<Bytes> fromHex(std::string_view hex);
// A UUID from its 36-character text (either letter case). Null when malformed.
std::optional<Uuid128> parseUuid(std::string_view text);

// AltBeacon manufacturer payload, 26 bytes: company (little-endian), beacon code BE AC, the 16-byte
// beacon id, major and minor (big-endian), reference RSSI, manufacturer-reserved byte.
Bytes altBeaconPayload(const Uuid128& uuid, std::uint16_t major, std::uint16_t minor,
                       std::int8_t referenceRssi = -59, std::uint16_t company = kTestCompany,
                       std::uint8_t reserved = 0);
// iBeacon manufacturer payload, 25 bytes: 4C 00 02 15, UUID, major and minor (big-endian), power.
Bytes iBeaconPayload(const Uuid128& uuid, std::uint16_t major, std::uint16_t minor,
                     std::int8_t measuredPower = -59);

// Eddystone frames, the payload of service FEAA.
// UID, 20 bytes: 00, ranging power, 10-byte namespace, 6-byte instance, two reserved zero bytes.
Bytes eddystoneUidPayload(const Namespace& ns, const Instance& instance,
                          std::int8_t rangingPower = -20);
// URL: 10, ranging power, scheme code, the rest of the URL with the standard expansion codes.
// Null when the URL has no known scheme or encodes to more than 17 bytes.
std::optional<Bytes> eddystoneUrlPayload(std::string_view url, std::int8_t rangingPower = -20);
// TLM (unencrypted), 14 bytes: 20, version 0, battery millivolts, temperature (8.8 fixed point),
// advertisement count, tenths of seconds since power-on; all big-endian.
Bytes eddystoneTlmPayload(std::uint16_t batteryMillivolts, double temperatureCelsius,
                          std::uint32_t advertisements, std::uint32_t uptimeTenths);

// Scan-response service payload of the third party beacons, 11 bytes: the MAC (given in its printed
// order, stored last byte first), the power code, major and minor (little-endian).
Bytes scanResponsePayload(const Mac& mac, std::uint8_t powerCode, std::uint16_t major,
                          std::uint16_t minor);
// The power code for a transmit power in dBm (-30, -20, -16, -12, -8, -4, 0, +4); null otherwise.
std::optional<std::uint8_t> powerCodeFor(int dBm);

// Whole advertisement records.
AdvertisementData altBeacon(const Uuid128& uuid, std::uint16_t major, std::uint16_t minor,
                            std::int8_t referenceRssi = -59);
AdvertisementData eddystone(Bytes payload);
// A scan response of a third party beacon; the name is "estimote" or "EST" on real ones.
AdvertisementData scanResponse(std::string name, Bytes payload,
                               std::uint16_t service = kScanResponseService);
// A scan response of one of the organisation's own devices, named "vesk".
AdvertisementData veskScanResponse(const Mac& mac, std::uint16_t major, std::uint16_t minor);
// Unrelated traffic the scanner must ignore; `variant` picks one of several kinds (iBeacon payload,
// other manufacturer data, other services, names).
AdvertisementData noise(std::uint32_t variant);

}  // namespace vesk::platform::bluetooth::packets
