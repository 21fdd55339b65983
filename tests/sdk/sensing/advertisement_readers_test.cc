/*
 * Checks the byte-level readers of beacon advertisements against hand-written hex payloads, then
 * checks that the packet builders write those same payloads. Each reader takes raw bytes from
 * testing::hex, whose digit groups may be split by spaces. Each returns either a struct whose
 * fields are empty or -1 when the payload is too short, or an empty optional. The reader tests pin
 * down offsets, minimum lengths and byte order; the builder test then shows that the layouts used
 * here are the ones the builders produce.
 */
#include "sdk/sensing/advertisement_readers.h"

#include <gtest/gtest.h>

#include "platform/bluetooth/advertisement_builders.h"
#include "tests/sdk/sensing/scanner_harness.h"

namespace vesk::sensing {
namespace {

using testing::hex;
namespace packets = platform::bluetooth::packets;

TEST(PowerCodes, MapToTransmitPower) {
    // Each code is paired with the dBm it decodes to; 100 is what txPowerForCode returns for a
    // code outside the table, as 0xA7 and 0x00 show.
    std::pair<std::uint8_t, int> table[] = {{0xA5, -30}, {0xAF, -20}, {0xB4, -16}, {0xB6, -12},
                                            {0xBC, -8},  {0xBE, -4},  {0xC2, 0},   {0xC4, 4},
                                            {0xA7, 100}, {0x00, 100}};
    for (auto [code, dBm] : table) {
        EXPECT_EQ(txPowerForCode(code), dBm) << int(code);
        // 100 is not a real power, so no builder code is expected for it; every other entry must
        // round-trip through powerCodeFor.
        if (dBm != 100) {
            EXPECT_EQ(packets::powerCodeFor(dBm), code);
        }
    }
}

TEST(AltBeaconReader, RecognisedByTheBeaconCodeAtBytesTwoAndThree) {
    // "beac" among the hex digits elsewhere (here bytes 4-5) is not an AltBeacon.
    EXPECT_FALSE(isAltBeacon(hex("4c000215beac0001")));
    // Here the two bytes sit at offsets 1-2, still not 2-3.
    EXPECT_FALSE(isAltBeacon(hex("12beac34")));
    EXPECT_TRUE(isAltBeacon(hex("1801beac")));
    // Two bytes cannot reach offsets 2-3, so the check fails instead of reading past the end.
    EXPECT_FALSE(isAltBeacon(hex("18be")));

    // Layout: 4 header bytes, 16 UUID bytes, then major and minor big-endian, so 0x0102 reads as
    // 1*256 + 2 = 258; two more bytes end the 26-byte frame.
    auto identity = readAltBeacon(hex("1801beac 2f234454cf6d4a0fadf2f4911ba9ffa6 0001 0102 c5 00"));
    EXPECT_EQ(identity.uuid, "2f234454-cf6d-4a0f-adf2-f4911ba9ffa6");
    EXPECT_EQ(identity.major, 1);
    EXPECT_EQ(identity.minor, 258);

    // 23 bytes stops one byte into the minor, and the reader fills nothing rather than a partial
    // identity.
    auto shortFrame =
        readAltBeacon(hex("1801beac 2f234454cf6d4a0fadf2f4911ba9ffa6 0001 01"));  // 23 bytes
    EXPECT_FALSE(shortFrame.uuid);
    EXPECT_EQ(shortFrame.major, -1);
    EXPECT_EQ(shortFrame.minor, -1);
}

TEST(EddystoneReaders, FrameTypeAndUidPositions) {
    struct Case {
        std::string digits;
        EddystoneFrameType type;
    } cases[] = {
        {"00ec", EddystoneFrameType::Uid},   {"10ec", EddystoneFrameType::Url},
        {"20ec", EddystoneFrameType::Tlm},   {"30ec", EddystoneFrameType::Unknown},
        {"00", EddystoneFrameType::Unknown}, {"", EddystoneFrameType::Unknown},
    };
    // The first byte picks the type once at least two bytes are present; a lone byte or an empty
    // payload gives Unknown.
    for (const auto& c : cases) EXPECT_EQ(eddystoneFrameType(hex(c.digits)), c.type) << c.digits;

    // The namespace is bytes 2-11 and the instance is bytes 12-17, both returned as lower-case
    // hex.
    auto uid = readEddystoneUid(hex("00ec 0102030405060708090A 0B0C0D0E0F10 0000"));
    ASSERT_TRUE(uid);
    EXPECT_EQ(uid->ns, "0102030405060708090a");
    EXPECT_EQ(uid->instance, "0b0c0d0e0f10");
    // Read at the same positions whatever the frame type, from 18 bytes on.
    EXPECT_TRUE(readEddystoneUid(hex("20ec 0102030405060708090a 0b0c0d0e0f10")));
    // 17 bytes, one short of the instance's end, gives no result.
    EXPECT_FALSE(readEddystoneUid(hex("00ec 0102030405060708090a 0b0c0d0e0f")));
}

TEST(ScanResponseReader, FirstServicePayloadOrManufacturerFallback) {
    platform::bluetooth::AdvertisementData record;
    // 11-byte layout: 6 MAC bytes in reverse order, a power code, then major and minor with the
    // low byte first, so 3412 gives 0x1234.
    record.serviceData.push_back({0x1234, hex("efcdab896745 c2 3412 0700")});
    // This second service payload is ignored; only the first is read.
    record.serviceData.push_back({0xFEAB, hex("000000000000 a5 0100 0100")});
    auto fields = readScanResponse(record);
    EXPECT_EQ(fields.mac, "456789abcdef");
    EXPECT_EQ(fields.txPower, 0);
    EXPECT_EQ(fields.major, 0x1234);
    EXPECT_EQ(fields.minor, 7);

    // One byte short of 11 drops every field, even the power code that is present.
    record.serviceData = {{0x1234, hex("efcdab896745 c2 3412 07")}};  // 10 bytes
    fields = readScanResponse(record);
    EXPECT_FALSE(fields.mac);
    EXPECT_EQ(fields.txPower, 100);
    EXPECT_EQ(fields.major, -1);
    EXPECT_EQ(fields.minor, -1);

    // No service payload: major and minor from bytes 20-23 of a long enough manufacturer payload.
    platform::bluetooth::AdvertisementData bare;
    // 25 bytes: major from bytes 20-21 and minor from bytes 22-23, big-endian here, unlike the
    // service payload.
    bare.manufacturerData = hex("ffff0000 00000000 00000000 00000000 00000000 0102 0304 00");
    fields = readScanResponse(bare);
    EXPECT_FALSE(fields.mac);
    EXPECT_EQ(fields.txPower, 100);
    EXPECT_EQ(fields.major, 0x0102);
    EXPECT_EQ(fields.minor, 0x0304);
    bare.manufacturerData =
        hex("ff004c02 15000000 00000000 00000000 00000000 0102 0304 00");  // holds 004c0215
    // The fallback refuses a payload holding the bytes that open an iBeacon payload (as
    // iBeaconPayload below writes them), here at bytes 1-4.
    EXPECT_EQ(readScanResponse(bare).major, -1);
    bare.manufacturerData =
        hex("ffff0000 00000000 00000000 00000000 00000000 0102 0304");  // 24 bytes
    // At 24 bytes the minor ends on the final byte, yet the read fails, so the fallback needs at
    // least 25.
    EXPECT_EQ(readScanResponse(bare).minor, -1);
}

// The builders write the same bytes as the formats' reference layouts.
TEST(PacketBuilders, MatchReferenceBytes) {
    auto uuid = packets::parseUuid("2F234454-CF6D-4A0F-ADF2-F4911BA9FFA6").value();
    // -59 is written as its two's-complement byte 0xc5 (256 - 59 = 197), and the company code
    // 0x0118 is written low byte first as 1801.
    EXPECT_EQ(packets::altBeaconPayload(uuid, 1, 258, -59, 0x0118, 0),
              hex("1801beac 2f234454cf6d4a0fadf2f4911ba9ffa6 0001 0102 c5 00"));
    EXPECT_EQ(packets::iBeaconPayload(uuid, 1, 2, -59),
              hex("4c000215 2f234454cf6d4a0fadf2f4911ba9ffa6 0001 0002 c5"));
    packets::Namespace ns{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    packets::Instance instance{11, 12, 13, 14, 15, 16};
    // -20 becomes 0xec (256 - 20 = 236); two zero bytes close the frame.
    EXPECT_EQ(packets::eddystoneUidPayload(ns, instance, -20),
              hex("00ec 0102030405060708090a 0b0c0d0e0f10 0000"));
    EXPECT_EQ(packets::eddystoneUrlPayload("https://www.example.com/a", -20),
              hex("10ec 01 6578616d706c65 00 61"));
    // Not every URL scheme can be encoded; for ftp the builder returns nothing.
    EXPECT_FALSE(packets::eddystoneUrlPayload("ftp://example.com"));
    // 3000 is 0x0bb8, 21.5 is 8.8 fixed point (21*256 + 128 = 0x1580), and the last two values are
    // 32-bit big-endian.
    EXPECT_EQ(packets::eddystoneTlmPayload(3000, 21.5, 1000, 36000),
              hex("2000 0bb8 1580 000003e8 00008ca0"));
    EXPECT_EQ(packets::scanResponsePayload({0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}, 0xC2, 0x1234, 7),
              hex("efcdab896745 c2 3412 0700"));
    // 35 characters, one hex digit short, fails to parse; an odd count of hex digits fails too.
    EXPECT_FALSE(packets::parseUuid("2F234454-CF6D-4A0F-ADF2-F4911BA9FFA"));
    EXPECT_FALSE(packets::fromHex("abc"));
}

}  // namespace
}  // namespace vesk::sensing
