/*
 * Decodes raw advertisement payload bytes into beacon fields: an AltBeacon identity, an Eddystone
 * frame type and UID, and a third party scan response's MAC, power code and major and minor. Each
 * reader checks the payload length before it indexes, and returns defaults or nullopt when the
 * payload is too short. The two byte helpers below read a two-byte value at an offset, in either
 * byte order.
 */
#include "sdk/sensing/advertisement_readers.h"

#include "platform/text/ascii.h"
#include "platform/text/hex.h"

namespace vesk::sensing {
namespace {

// Big-endian: the bytes 0x01 0x02 at `at` give 258. The caller must make sure that at + 1 lies
// inside the span.
std::int32_t big16(Payload bytes, std::size_t at) { return (bytes[at] << 8) | bytes[at + 1]; }
// Little-endian: the same bytes 0x01 0x02 give 513.
std::int32_t little16(Payload bytes, std::size_t at) { return bytes[at] | (bytes[at + 1] << 8); }

}  // namespace

bool isAltBeacon(Payload manufacturer) {
    return manufacturer.size() >= 4 && manufacturer[2] == 0xBE && manufacturer[3] == 0xAC;
}

AltBeaconIdentity readAltBeacon(Payload manufacturer) {
    AltBeaconIdentity identity;
    // With fewer than 24 bytes, uuid stays absent and major and minor stay at -1.
    if (manufacturer.size() < 24) return identity;
    std::string uuid;
    uuid.reserve(36);
    for (std::size_t i = 4; i < 20; ++i) {
        // Dashes go before bytes 8, 10, 12 and 14. The 16 bytes therefore split 4-2-2-2-6, which
        // gives 8-4-4-4-12 hex digits.
        if (i == 8 || i == 10 || i == 12 || i == 14) uuid += '-';
        platform::appendHexByte(uuid, manufacturer[i]);
    }
    identity.uuid = std::move(uuid);
    identity.major = big16(manufacturer, 20);
    identity.minor = big16(manufacturer, 22);
    return identity;
}

EddystoneFrameType eddystoneFrameType(Payload eddystone) {
    if (eddystone.size() < 2) return EddystoneFrameType::Unknown;
    switch (eddystone[0]) {
        case 0x00:
            return EddystoneFrameType::Uid;
        case 0x10:
            return EddystoneFrameType::Url;
        case 0x20:
            return EddystoneFrameType::Tlm;
        default:
            return EddystoneFrameType::Unknown;
    }
}

std::optional<EddystoneUid> readEddystoneUid(Payload eddystone) {
    if (eddystone.size() < 18) return std::nullopt;
    return EddystoneUid{platform::hexText(eddystone.subspan(2, 10)),
                        platform::hexText(eddystone.subspan(12, 6))};
}

int txPowerForCode(std::uint8_t code) {
    switch (code) {
        case 0xA5:
            return -30;
        case 0xAF:
            return -20;
        case 0xB4:
            return -16;
        case 0xB6:
            return -12;
        case 0xBC:
            return -8;
        case 0xBE:
            return -4;
        case 0xC2:
            return 0;
        case 0xC4:
            return 4;
        default:
            return kUnknownTxPower;
    }
}

ScanResponseFields readScanResponse(const platform::bluetooth::AdvertisementData& record) {
    ScanResponseFields fields;
    if (!record.serviceData.empty()) {
        Payload payload = record.serviceData.front().payload;
        // A short service payload returns the defaults at once, and the manufacturer payload is
        // not read in that case.
        if (payload.size() < 11) return fields;
        std::string mac;
        mac.reserve(12);
        // The test i-- > 0 visits 5 down to 0, so byte 5 comes first in the text and byte 0 last.
        for (std::size_t i = 6; i-- > 0;) platform::appendHexByte(mac, payload[i]);
        fields.mac = std::move(mac);
        fields.txPower = txPowerForCode(payload[6]);
        fields.major = little16(payload, 7);
        fields.minor = little16(payload, 9);
        return fields;
    }
    if (record.manufacturerData) {
        Payload manufacturer = *record.manufacturerData;
        // The search runs over the hex text of the whole payload, so a match can start at any
        // digit position.
        if (manufacturer.size() >= 25 &&
            platform::hexText(manufacturer).find("004c0215") == std::string::npos) {
            fields.major = big16(manufacturer, 20);
            fields.minor = big16(manufacturer, 22);
        }
    }
    return fields;
}

}  // namespace vesk::sensing
