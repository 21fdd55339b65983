/*
 * Builds byte payloads in the AltBeacon, iBeacon, Eddystone UID/URL/TLM and scan-response layouts,
 * and wraps them in AdvertisementData records. The small put helpers append fixed-width integers
 * in big- or little-endian order. fromHex and parseUuid turn text into bytes. The record builders
 * call the payload builders. noise derives unrelated records deterministically from a variant
 * number.
 */
#include "platform/bluetooth/advertisement_builders.h"

#include <cmath>

#include "platform/text/hex.h"

namespace vesk::platform::bluetooth::packets {
namespace {

using platform::hexDigitValue;

// 0x1234 is written as 12 34.
void putBig16(Bytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value & 0xff));
}

// 0x1234 is written as 34 12.
void putLittle16(Bytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xff));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// Shifts 24, 16, 8 and 0, so 0x01020304 is written as 01 02 03 04.
void putBig32(Bytes& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>((value >> shift) & 0xff));
}

template <std::size_t N>
void putArray(Bytes& out, const std::array<std::uint8_t, N>& bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// A scheme's index is the code written into the URL frame.
constexpr std::string_view kSchemes[] = {"http://www.", "https://www.", "http://", "https://"};
// An entry's index is its expansion code. Forms with a slash come before bare ones, so ".com/" is
// tried before ".com".
constexpr std::string_view kExpansions[] = {".com/", ".org/", ".edu/", ".net/", ".info/",
                                            ".biz/", ".gov/", ".com",  ".org",  ".edu",
                                            ".net",  ".info", ".biz",  ".gov"};

}  // namespace

std::optional<Bytes> fromHex(std::string_view hex) {
    Bytes bytes;
    // A value of -1 means no digit is waiting for its partner.
    int high = -1;
    for (char c : hex) {
        // Skipped characters do not drop a pending digit, so "a b" gives the single byte 0xAB.
        if (c == ' ' || c == '<' || c == '>') continue;
        int value = hexDigitValue(c);
        if (value < 0) return std::nullopt;
        if (high < 0) {
            high = value;
        } else {
            bytes.push_back(static_cast<std::uint8_t>(high * 16 + value));
            high = -1;
        }
    }
    // A leftover half byte gives null. An empty string gives an empty byte vector, not null.
    if (high >= 0) return std::nullopt;
    return bytes;
}

std::optional<Uuid128> parseUuid(std::string_view text) {
    // 36 characters are 32 hex digits plus dashes at offsets 8, 13, 18 and 23.
    if (text.size() != 36) return std::nullopt;
    Uuid128 uuid{};
    std::size_t byte = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        // Each group has an even number of digits, so a pair never straddles a dash, i + 1 stays
        // below 36, and exactly 16 bytes are filled.
        int high = hexDigitValue(text[i]);
        int low = hexDigitValue(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        uuid[byte++] = static_cast<std::uint8_t>(high * 16 + low);
        i += 2;
    }
    return uuid;
}

Bytes altBeaconPayload(const Uuid128& uuid, std::uint16_t major, std::uint16_t minor,
                       std::int8_t referenceRssi, std::uint16_t company, std::uint8_t reserved) {
    Bytes out;
    // 2 company + 2 code + 16 id + 2 major + 2 minor + 1 RSSI + 1 reserved = 26.
    out.reserve(26);
    putLittle16(out, company);
    out.push_back(0xBE);
    out.push_back(0xAC);
    putArray(out, uuid);
    putBig16(out, major);
    putBig16(out, minor);
    // The signed value is stored as its two's-complement byte, so -59 becomes 0xC5.
    out.push_back(static_cast<std::uint8_t>(referenceRssi));
    out.push_back(reserved);
    return out;
}

Bytes iBeaconPayload(const Uuid128& uuid, std::uint16_t major, std::uint16_t minor,
                     std::int8_t measuredPower) {
    // Company 0x004C little-endian, then type 02 and length 0x15 (21 = 16 UUID + 2 major + 2 minor
    // + 1 power), 25 bytes in all.
    Bytes out{0x4C, 0x00, 0x02, 0x15};
    putArray(out, uuid);
    putBig16(out, major);
    putBig16(out, minor);
    out.push_back(static_cast<std::uint8_t>(measuredPower));
    return out;
}

Bytes eddystoneUidPayload(const Namespace& ns, const Instance& instance, std::int8_t rangingPower) {
    Bytes out;
    out.reserve(2 + ns.size() + instance.size() + 2);
    // Frame type 0x00 marks a UID frame.
    out.push_back(0x00);
    out.push_back(static_cast<std::uint8_t>(rangingPower));
    putArray(out, ns);
    putArray(out, instance);
    out.push_back(0x00);
    out.push_back(0x00);
    return out;
}

std::optional<Bytes> eddystoneUrlPayload(std::string_view url, std::int8_t rangingPower) {
    // Frame type 0x10 marks a URL frame.
    Bytes out{0x10, static_cast<std::uint8_t>(rangingPower)};
    bool schemeFound = false;
    // The longer of two schemes with a common beginning comes first in the table's pairs, so pick
    // the longest match.
    std::size_t bestLength = 0;
    std::uint8_t bestCode = 0;
    for (std::size_t code = 0; code < std::size(kSchemes); ++code) {
        if (url.starts_with(kSchemes[code]) && kSchemes[code].size() > bestLength) {
            bestLength = kSchemes[code].size();
            bestCode = static_cast<std::uint8_t>(code);
            schemeFound = true;
        }
    }
    if (!schemeFound) return std::nullopt;
    out.push_back(bestCode);
    url.remove_prefix(bestLength);
    while (!url.empty()) {
        bool expanded = false;
        for (std::size_t code = 0; code < std::size(kExpansions); ++code) {
            if (url.starts_with(kExpansions[code])) {
                out.push_back(static_cast<std::uint8_t>(code));
                url.remove_prefix(kExpansions[code].size());
                expanded = true;
                break;
            }
        }
        if (!expanded) {
            // A character that starts no expansion is copied as its own byte.
            out.push_back(static_cast<std::uint8_t>(url.front()));
            url.remove_prefix(1);
        }
    }
    // The whole URL is encoded before this check. 20 bytes are the 3 header bytes plus at most 17
    // URL bytes.
    if (out.size() > 20) return std::nullopt;
    return out;
}

Bytes eddystoneTlmPayload(std::uint16_t batteryMillivolts, double temperatureCelsius,
                          std::uint32_t advertisements, std::uint32_t uptimeTenths) {
    // Frame type 0x20 (TLM), then version 0.
    Bytes out{0x20, 0x00};
    putBig16(out, batteryMillivolts);
    // Fixed point with 8 fraction bits: 23.5 °C gives 6016 = 0x1780, written 17 80, and -1.0 gives
    // -256, written FF 00.
    auto fixed = static_cast<std::int16_t>(std::lround(temperatureCelsius * 256.0));
    putBig16(out, static_cast<std::uint16_t>(fixed));
    putBig32(out, advertisements);
    putBig32(out, uptimeTenths);
    return out;
}

Bytes scanResponsePayload(const Mac& mac, std::uint8_t powerCode, std::uint16_t major,
                          std::uint16_t minor) {
    Bytes out;
    out.reserve(11);
    // The MAC is reversed, so AA:BB:CC:DD:EE:FF is stored FF EE DD CC BB AA.
    for (auto it = mac.rbegin(); it != mac.rend(); ++it) out.push_back(*it);
    out.push_back(powerCode);
    // Unlike the other formats here, major and minor are little-endian.
    putLittle16(out, major);
    putLittle16(out, minor);
    return out;
}

// Only the eight listed values map to a code. An in-between value such as -10 gives null rather
// than the nearest code.
std::optional<std::uint8_t> powerCodeFor(int dBm) {
    switch (dBm) {
        case -30:
            return 0xA5;
        case -20:
            return 0xAF;
        case -16:
            return 0xB4;
        case -12:
            return 0xB6;
        case -8:
            return 0xBC;
        case -4:
            return 0xBE;
        case 0:
            return 0xC2;
        case 4:
            return 0xC4;
        default:
            return std::nullopt;
    }
}

AdvertisementData altBeacon(const Uuid128& uuid, std::uint16_t major, std::uint16_t minor,
                            std::int8_t referenceRssi) {
    AdvertisementData record;
    // The record carries only manufacturer data, with the default company kTestCompany and
    // reserved byte 0.
    record.manufacturerData = altBeaconPayload(uuid, major, minor, referenceRssi);
    return record;
}

AdvertisementData eddystone(Bytes payload) {
    AdvertisementData record;
    // FEAA goes in both the service data and the service list, so advertises finds it either way.
    record.serviceData.push_back({kEddystoneService, std::move(payload)});
    record.serviceUuids.push_back(kEddystoneService);
    return record;
}

AdvertisementData scanResponse(std::string name, Bytes payload, std::uint16_t service) {
    AdvertisementData record;
    record.localName = std::move(name);
    // The service is not added to serviceUuids. advertises still finds it through payloadFor.
    record.serviceData.push_back({service, std::move(payload)});
    return record;
}

AdvertisementData veskScanResponse(const Mac& mac, std::uint16_t major, std::uint16_t minor) {
    Bytes payload;
    // The payload is the reversed MAC, then big-endian major and minor, 10 bytes. There is no
    // power code here, unlike scanResponsePayload.
    for (auto it = mac.rbegin(); it != mac.rend(); ++it) payload.push_back(*it);
    putBig16(payload, major);
    putBig16(payload, minor);
    AdvertisementData record;
    record.localName = "vesk";
    // Starts with company bytes FF FF (kTestCompany), then 01. The full manufacturer data is 3 +
    // 10 = 13 bytes.
    record.manufacturerData = Bytes{0xFF, 0xFF, 0x01};
    record.manufacturerData->insert(record.manufacturerData->end(), payload.begin(), payload.end());
    return record;
}

AdvertisementData noise(std::uint32_t variant) {
    AdvertisementData record;
    auto byte = [variant](std::uint32_t salt) {
        // Multiplies modulo 2^32, adds the salt and keeps the top 8 bits, so equal variants always
        // give equal records.
        return static_cast<std::uint8_t>((variant * 2654435761u + salt) >> 24);
    };
    // The remainder picks the kind: variant 5 gives case 1, named "Band 5".
    switch (variant % 4) {
        case 0: {  // an iBeacon, which the SDK does not read from manufacturer data
            Uuid128 uuid{};
            for (std::size_t i = 0; i < uuid.size(); ++i)
                uuid[i] = byte(static_cast<std::uint32_t>(i) * 7919u);
            record.manufacturerData =
                iBeaconPayload(uuid, static_cast<std::uint16_t>(variant & 0xffff), 1);
            break;
        }
        case 1: {  // some other company's data
            // With the eight derived bytes that follow, the payload is 12 bytes.
            record.manufacturerData = Bytes{0x34, 0x12, 0x01, 0x09};
            for (std::uint32_t i = 0; i < 8; ++i)
                record.manufacturerData->push_back(byte(i * 104729u));
            record.localName = "Band " + std::to_string(variant % 97);
            break;
        }
        case 2: {  // a battery service payload
            record.serviceData.push_back({0x180F, Bytes{byte(3)}});
            record.serviceUuids.push_back(0x180F);
            record.localName = "Sensor";
            break;
        }
        default: {  // a bare named device
            record.localName = "Speaker";
            record.serviceUuids.push_back(0x110B);
            break;
        }
    }
    return record;
}

}  // namespace vesk::platform::bluetooth::packets
