// Engine configuration defaults, the packed state form and request dates.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cstdint>
#include <string>

#include "location/loclib/config/config.h"
#include "location/loclib/messages.h"
#include "location/loclib/pack64.h"
#include "location/loclib/timestamp.h"
#include "platform/text/hex.h"

namespace vesk::loclib {
namespace {

using config::DrConfigT;
using config::NewConfig;

// Pins every field of the table that NewConfig returns for an empty record, so any change to a
// default in the config code must be mirrored here. The map-transition block is compared whole as
// {Active, 20, 3}.
TEST(NewConfig, DefaultsTable) {
    const DrConfigT d = NewConfig("");
    EXPECT_TRUE(d.DR.Active);
    EXPECT_EQ(d.DR.PF_JUMP_DIST, 7.0);
    EXPECT_EQ(d.DR.JUMP_HYST, 3);
    EXPECT_EQ(d.DR.SECONDS_EXPIRE_EPRESPONSE, 1.5);
    EXPECT_EQ(d.DR.MAX_LATENCY, 0.5);
    EXPECT_TRUE(d.DR.FLAG_RAW_TO_SNAP);
    EXPECT_EQ(d.DR.TIMESCALE_TOWARD_SNAP, 7.0);
    EXPECT_EQ(d.DR.SPEED, 1.1);
    EXPECT_EQ(d.DR.MAXNUDGE, 5.0);
    EXPECT_EQ(d.DR.GyroCompassTimescale, 1200.0);
    EXPECT_EQ(d.DR.HeadingCorrectionTimescale, 15.0);
    EXPECT_EQ(d.DR.LocationCorrectionTimescale, 15.0);
    EXPECT_EQ(d.DR.SpeedCorrectionTimescale, 18.0);
    EXPECT_EQ(d.DR.COMPASS_CUTOVER, 500);
    EXPECT_EQ(d.DR.HeadMismatchLength, 3);
    EXPECT_EQ(d.DR.MAX_SNAP_DISTANCE, 3.0);
    EXPECT_EQ(d.DR.NsnapAngles, 1);
    EXPECT_EQ(d.DR.Android_MOTION_FILTER_THRESHOLD, 1.5f);
    EXPECT_EQ(d.DR.IOS_MOTION_FILTER_THRESHOLD, 1.5f);
    EXPECT_EQ(d.DR.TIMESCALE_TOWARD_PF, 4.0);
    EXPECT_EQ(d.DR.MapTransitionHold, 6.0);
    EXPECT_EQ(d.MapTransition, (config::MapTransitionConfig{true, 20, 3}));
}

TEST(NewConfig, InactiveBlocksTakeDefaultsActiveOnesAreTakenAsGiven) {
    const DrConfigT defaults = NewConfig("");
    // Each record here must give exactly the defaults: one with no DRInternals block, one whose DR
    // block says Active false, one that leaves out Active, and text that is not JSON, which must
    // also give the defaults without throwing.
    const char* asDefaults[] = {
        R"({"id":"m1"})",
        R"({"DRInternals":{"Config":{"DR":{"Active":false,"SPEED":9}}}})",
        R"({"DRInternals":{"Config":{"DR":{"SPEED":9}}}})",
        "not json",
    };
    for (const char* rec : asDefaults) EXPECT_EQ(NewConfig(rec), defaults) << rec;

    // The lowercase key "dr" is accepted for the DR block. Once Active is true, any field not
    // given takes the default-constructed value of DrV1paramsT rather than the defaults table, so
    // SPEED 2 arrives with every other field reset.
    const DrConfigT c =
        NewConfig(R"({"id":"m1","DRInternals":{"Config":{"dr":{"Active":true,"SPEED":2}}}})");
    config::DrV1paramsT expected;
    expected.Active = true;
    expected.SPEED = 2;
    EXPECT_EQ(c.DR, expected);
    EXPECT_EQ(c.MapTransition, defaults.MapTransition);

    // An active MapTransition block is also taken as given: the omitted middle field becomes 0
    // instead of the default 20, and the DR block keeps its defaults.
    const DrConfigT m = NewConfig(
        R"({"DRInternals":{"Config":{"MapTransition":{"Active":true,"MAP_HYSTERESIS":5}}}})");
    EXPECT_EQ(m.DR, defaults.DR);
    EXPECT_EQ(m.MapTransition, (config::MapTransitionConfig{true, 0, 5}));
}

// Reverses Pack64 with stock libraries, OpenSSL Base64 decoding and then zlib uncompress. Either
// failure returns a marker string instead of text, so a mismatch shows plainly in the test output.
std::string inflateBase64(const std::string& b64) {
    std::string raw(b64.size(), '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(raw.data()),
                            reinterpret_cast<const unsigned char*>(b64.data()),
                            static_cast<int>(b64.size()));
    if (n < 0) return "<bad base64>";
    // EVP_DecodeBlock counts a zero byte for each '=' of padding, so the trailing '=' characters
    // are counted and that many bytes are dropped. For example, a final 4-character group ending
    // in "==" decodes to 3 bytes, of which only 1 is data.
    std::size_t pad = 0;
    while (pad < b64.size() && b64[b64.size() - 1 - pad] == '=') ++pad;
    raw.resize(static_cast<std::size_t>(n) - pad);
    // The output buffer is fixed at 1 MiB. uncompress replaces len with the number of bytes it
    // actually wrote, and the resize below keeps only those.
    std::string out(1 << 20, '\0');
    uLongf len = static_cast<uLongf>(out.size());
    if (uncompress(reinterpret_cast<Bytef*>(out.data()), &len,
                   reinterpret_cast<const Bytef*>(raw.data()),
                   static_cast<uLong>(raw.size())) != Z_OK) {
        return "<bad zlib>";
    }
    out.resize(len);
    return out;
}

TEST(Pack64, StockInflaterAndBase64GiveBackTheJsonLine) {
    json::EpRequestT r;
    r.App = "packed <&> app";
    r.MilliBars = 1013.25;
    r.Beacon.emplace(3);
    const std::string packed = Pack64(r);
    ASSERT_FALSE(packed.empty());
    EXPECT_EQ(packed.find('\n'), std::string::npos);
    // Padded Base64 always gives a multiple of four characters. The newline check shows that the
    // encoder does not wrap lines.
    EXPECT_EQ(packed.size() % 4, 0u);
    // The compressed text is the serialized request followed by one newline, so what gets packed
    // is a JSON line rather than the bare object.
    EXPECT_EQ(inflateBase64(packed), SerializeEpRequest(r) + "\n");
    // Starts with a zlib header (0x78 0x9C at the default level) in Base64.
    EXPECT_EQ(packed.substr(0, 2), "eJ");
}

// Returns the SHA-256 of the bytes as hex text. If the digest call fails it returns an empty
// string, which cannot match a pinned digest.
std::string sha256Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_sha256(), nullptr) != 1) return {};
    return platform::hexText({digest, n});
}

// The packed bytes themselves are what the cloud and stored states see: they are pinned for a
// short line and for a long one (past zlib's window and several output buffers), packed one after
// the other in both orders, so nothing of one packing may leak into the next.
TEST(Pack64, PackedBytesOfFixedTextsStayTheSame) {
    // Builds 6000 JSON objects of varied numbers and names. Every value comes from the seeded
    // generator below, so the text is the same on every run.
    std::string longText = "{\"Samples\":[";
    std::uint32_t seed = 12345;
    for (int i = 0; i < 6000; ++i) {
        // This is a 32-bit linear congruential step. Unsigned wraparound modulo 2^32 keeps the
        // sequence the same on every platform.
        seed = seed * 1664525u + 1013904223u;
        if (i) longText += ',';
        longText += "{\"T\":" + std::to_string(1520139967 + i) +
                    ",\"X\":" + std::to_string(seed % 100000) + "." + std::to_string(seed % 997) +
                    ",\"Name\":\"n" + std::to_string(seed % 50) + "\"}";
    }
    longText += "]}\n";
    const std::string shortText = "{\"App\":\"a\",\"V\":1}\n";
    const std::string shortPacked = "eJyqVnIsKFCyUkpU0lEKU7IyrOUCAAAA//8DAC4ZBHg=";
    const std::string longDigest =
        "4380fa4eaa1b450c97c58f565e42a115068570b9c0203c7a7d4dd1baf19b0a32";
    // Two rounds of short then long, plus one final short packing, give the order short, long,
    // short, long, short. Any state carried over from an earlier call would therefore change a
    // pinned result.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(Pack64Text(shortText), shortPacked) << round;
        const std::string packed = Pack64Text(longText);
        // The long packing is checked by round trip and pinned only by its digest, which keeps the
        // expected value to one line.
        EXPECT_EQ(inflateBase64(packed), longText) << round;
        EXPECT_EQ(sha256Hex(packed), longDigest) << round;
    }
    EXPECT_EQ(Pack64Text(shortText), shortPacked);
}

// Only the form yyyy-mm-ddThh:mm:ss.mmmZ, with exactly three fraction digits and a Z suffix, is
// accepted. Each malformed or out-of-range date returns 0, the same value the epoch itself gives,
// and dates before 1970 come back negative.
TEST(TimestampFromDate, RequestDates) {
    struct Case {
        const char* text;
        std::int64_t ns;
    };
    const Case cases[] = {
        {"2018-03-04T05:06:07.890Z", 1520139967890000000},
        {"1970-01-01T00:00:00.000Z", 0},
        {"1970-01-01T0:00:01.001Z", 1001000000},  // the hour may have one digit
        {"2000-02-29T23:59:59.999Z", 951868799999000000},
        {"1969-12-31T23:59:59.999Z", -1000000},
        {"2018-03-04T05:06:07.890123Z", 0},
        {"2018-03-04T05:06:07.890", 0},
        {"2018-03-04T05:06:07.89Z", 0},
        {"2018-03-04T05:06:07Z", 0},
        {"2018-03-04 05:06:07.890Z", 0},
        {"2018-13-04T05:06:07.890Z", 0},
        {"2019-02-29T05:06:07.890Z", 0},
        {"2018-03-04T24:06:07.890Z", 0},
        {"2018-03-04T05:60:07.890Z", 0},
        {"2018-03-04T05:06:07.890+01:00", 0},
        {"9999-12-31T23:59:59.999Z", 0},  // beyond 64-bit nanoseconds
        {"", 0},
    };
    // Each failure message names the input text, so the failing row can be found in the table.
    for (const Case& c : cases) EXPECT_EQ(TimestampFromDate(c.text), c.ns) << c.text;
}

}  // namespace
}  // namespace vesk::loclib
