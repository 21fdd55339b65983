// Readers of the advertisement kinds the scanner understands.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/bluetooth/advertisement.h"

// Readers of the advertisement kinds the scanner understands. Every reader is total: a payload too
// short for a field gives an absent value (no UUID or MAC, -1 for major and minor, 100 for power).
namespace vesk::sensing {

using Payload = std::span<const std::uint8_t>;

// Transmit power that stands for "unknown".
inline constexpr int kUnknownTxPower = 100;

// Eddystone frame types as the scanner numbers them.
enum class EddystoneFrameType { Unknown = 0, Uid = 1, Url = 2, Tlm = 3 };

// True when the manufacturer payload carries the AltBeacon code BE AC at bytes 2 and 3.
bool isAltBeacon(Payload manufacturer);

struct AltBeaconIdentity {
    std::optional<std::string> uuid;  // lower case, 8-4-4-4-12
    std::int32_t major = -1;
    std::int32_t minor = -1;
};
// Bytes 4-19 the UUID, 20-21 the major, 22-23 the minor (big-endian); at least 24 bytes.
AltBeaconIdentity readAltBeacon(Payload manufacturer);

// From the first byte of a "FEAA" payload: 00 UID, 10 URL, 20 TLM; anything else, or fewer than
// two bytes, is unknown.
EddystoneFrameType eddystoneFrameType(Payload eddystone);

struct EddystoneUid {
    std::string ns;        // 20 lower-case hex digits, bytes 2-11
    std::string instance;  // 12 lower-case hex digits, bytes 12-17
};
// Taken at the UID positions whatever the frame type; at least 18 bytes.
std::optional<EddystoneUid> readEddystoneUid(Payload eddystone);

// Transmit power in dBm for a scan response's power code; 100 for an unknown code.
int txPowerForCode(std::uint8_t code);

struct ScanResponseFields {
    std::optional<std::string> mac;  // 12 lower-case hex digits
    int txPower = kUnknownTxPower;
    std::int32_t major = -1;
    std::int32_t minor = -1;
};
// The fields of a third party beacon's scan response. The first service payload is read (bytes 0-5
// the MAC, last byte first; 6 the power code; 7-8 major, 9-10 minor, little-endian; at least 11
// bytes). Without any service payload, major and minor come from bytes 20-23 (big-endian) of a
// manufacturer payload of at least 25 bytes whose hex digits nowhere hold "004c0215".
ScanResponseFields readScanResponse(const platform::bluetooth::AdvertisementData& record);

}  // namespace vesk::sensing
