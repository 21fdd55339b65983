/*
 * These tests check the cloud session's authentication arithmetic against a worked example. The
 * secret becomes a key text, and the server's fields become a session-information line and a
 * digest. Counter, both challenges, digest and server time are then packed into an OCRA data
 * input, and HMAC-style answers are derived from it. exampleInputs gathers those inputs once, so
 * other tests can swap a single field, such as the key text or the server challenge, and expect no
 * answer. The remaining tests pin the strict hex and base64 decoders, the hello and reply
 * documents, the hello-response parser with its integer ranges, and the rule that only a literal
 * true counts as acceptance.
 */
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "sdk/cloud/session/auth_crypto.h"
#include "sdk/cloud/session/auth_handshake.h"
#include "sdk/cloud/session/auth_session_information.h"
#include "sdk/cloud/session/ocra.h"

namespace vesk::cloud {
namespace {

// The worked example of docs/protocol.md; the answers were computed independently (Python's hmac,
// hashlib and base64 modules) from the same inputs.
constexpr const char* kExampleSecret = "vesk-example-secret";
// The organisation id, a dot, then the device UUID's hex digits without hyphens.
constexpr const char* kClientId = "org1.0e1f0000aaaabbbbcccc123456789abc";
constexpr std::int64_t kCounter = 1544600000;
// 64 base64 characters ending in one '=' decode to 48 - 1 = 47 bytes. kQS has the same length.
constexpr const char* kQC = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789A=";
constexpr const char* kQS = "zyxwvutsrqponmlkjihgfedcbaZYXWVUTSRQPONMLKJIHGFEDCBA9876543210z=";
constexpr const char* kCertificateHex = "3082010a02820101";
constexpr std::int64_t kServerTime = 1544600000000000000;

// Only the key text varies, so a test can pass a bad key and keep every other example value.
auth_handshake::AnswerInputs exampleInputs(const std::string& keyText) {
    auth_handshake::AnswerInputs in;
    in.keyText = keyText;
    in.counter = kCounter;
    in.clientChallenge = kQC;
    in.serverChallenge = kQS;
    in.clientId = kClientId;
    in.version = 2;
    in.suite = 1;
    in.certificateHex = kCertificateHex;
    in.cipherSuite = 49199;
    in.serverTimeNs = kServerTime;
    return in;
}

TEST(AuthComputation, WorkedExampleMatchesTheIndependentComputation) {
    const std::string key = auth_crypto::keyTextForSecret(kExampleSecret);
    EXPECT_EQ(key, "266ee62848f3bd5829e7f0754e9eb078be62b2c5caa8c875df775317e7be5589");

    // The positional fields are, in order: version, id, model, firmware, suite, certificate,
    // ciphersuite and entity. The line below shows each one under its name.
    session_information::Fields server{2, kClientId,       "sdk", "1.0",
                                       1, kCertificateHex, 49199, "vesk-terminator"};
    EXPECT_EQ(session_information::line(server),
              "VESK-SESSION-INFO/"
              "2[version=2,id=org1.0e1f0000aaaabbbbcccc123456789abc,model=sdk,firmware=1.0,"
              "suite=1,certificate=3082010a02820101,ciphersuite=49199,entity=vesk-terminator]");
    // These 64 hex characters reappear as the 32 digest bytes near the end of the data input
    // below.
    EXPECT_EQ(session_information::digest(server),
              "cc24df2ec1b940713a0e11fb6b43ef73f99c84990e5fa3ed7516cbf71c9e36c4");

    // The empty fourth argument is the password; an empty one adds no bytes.
    const auto input = OCRA::dataInput(std::to_string(kCounter), kQC, kQS, "",
                                       session_information::digest(server), kServerTime);
    ASSERT_TRUE(input);
    EXPECT_EQ(auth_crypto::hexOf(*input),
              "0100000000005c10b9c000108310518720928b30d38f41149351559761969b71d79f8218a39259a7a29a"
              "abb2dbafc31cb3d3"
              "5db7e39ebbf3d0cf2c70beeb6caeaa689e69648e28607de75c6da6585d65544d24503ce34c2ca2481c61"
              "440c2040f7cefae7"
              "8df6d74c00000000000000000000000000000000000000000000000000000000000000000000cc24df2e"
              "c1b940713a0e11fb"
              "6b43ef73f99c84990e5fa3ed7516cbf71c9e36c4156f858430118000");

    const auto inputs = exampleInputs(key);
    // The server and client answers differ only in which challenge comes first; the client puts QS
    // first. Each is 44 base64 characters, that is 32 bytes.
    EXPECT_EQ(auth_handshake::serverAnswer(inputs), "0wbd/hYvq6wYrmvUPASFrvG7PCjcKIpPRJgT8DAoWlo=");
    EXPECT_EQ(auth_handshake::clientAnswer(inputs), "UfDA+IukRiIC2hX2mhZQFVmkwgGRJayYbNPuLrLHhSM=");
}

TEST(AuthComputation, DataInputLayout) {
    const std::string digest(64, 'a');
    const auto input = OCRA::dataInput("1544600000", kQC, kQS, "", digest, kServerTime);
    ASSERT_TRUE(input);
    // The 178 bytes are 2 fixed bytes, 8 counter bytes, 47 QC bytes, 47 QS bytes, 34 zero bytes,
    // 32 digest bytes and 8 time bytes.
    ASSERT_EQ(input->size(), 178u);
    const Bytes& d = *input;
    EXPECT_EQ(d[0], 0x01);
    EXPECT_EQ(d[1], 0x00);
    EXPECT_EQ(auth_crypto::hexOf(ByteView(d).subspan(2, 8)), "000000005c10b9c0");
    const auto qc = OCRA::dataFromBase64String(kQC);
    const auto qs = OCRA::dataFromBase64String(kQS);
    ASSERT_TRUE(qc && qs);
    ASSERT_EQ(qc->size(), 47u);
    EXPECT_TRUE(std::equal(qc->begin(), qc->end(), d.begin() + 10));
    EXPECT_TRUE(std::equal(qs->begin(), qs->end(), d.begin() + 57));
    // The two 47-byte questions make 94 bytes, and the zeros pad them out to 128.
    EXPECT_TRUE(std::all_of(d.begin() + 104, d.begin() + 138,
                            [](std::uint8_t b) { return b == 0; }));  // 34 zeros
    // The digest given as 64 'a' characters decodes to 32 bytes of 0xaa.
    EXPECT_TRUE(
        std::all_of(d.begin() + 138, d.begin() + 170, [](std::uint8_t b) { return b == 0xaa; }));
    // The last eight bytes come from the server time passed in.
    EXPECT_EQ(auth_crypto::hexOf(ByteView(d).subspan(170, 8)), "156f858430118000");

    // The client's answer puts QS first.
    const auto swapped = OCRA::dataInput("1544600000", kQS, kQC, "", digest, kServerTime);
    EXPECT_TRUE(std::equal(qs->begin(), qs->end(), swapped->begin() + 10));

    // Questions of 128 bytes or more get no padding; a password enters as its bytes.
    const std::string long64(172, 'A');  // 129 bytes
    const auto longer = OCRA::dataInput("1", long64, "", "pw", digest, kServerTime);
    ASSERT_TRUE(longer);
    EXPECT_EQ(longer->size(), 2u + 8 + 129 + 2 + 32 + 8);
}

TEST(AuthComputation, QuestionsThatAreNotBase64GiveNoAnswer) {
    const std::string key = auth_crypto::keyTextForSecret(kExampleSecret);
    auto inputs = exampleInputs(key);
    // "not base64!" has characters outside the alphabet, "abc" is not a multiple of four, and in
    // "ab=c" the padding sits before the end.
    for (const char* bad : {"not base64!", "abc", "ab=c"}) {
        SCOPED_TRACE(bad);
        inputs.serverChallenge = bad;
        EXPECT_FALSE(auth_handshake::serverAnswer(inputs));
        EXPECT_FALSE(auth_handshake::clientAnswer(inputs));
    }
}

TEST(AuthComputation, KeyTextHexAndBase64Rules) {
    // A 63-character secret is hashed with SHA-256 into hex, while a 64-character one is used as
    // the key text as it stands. The 64 'x' characters are kept even though they are not hex.
    EXPECT_EQ(auth_crypto::keyTextForSecret(std::string(63, 'x')),
              auth_crypto::getSHA256(std::string(63, 'x')));
    EXPECT_EQ(auth_crypto::keyTextForSecret(std::string(64, 'x')), std::string(64, 'x'));
    EXPECT_EQ(auth_crypto::getSHA256("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    EXPECT_EQ(OCRA::dataFromHexString("0aFf"), (Bytes{0x0a, 0xff}));
    // An odd length is accepted: the final lone character becomes a byte of its own.
    EXPECT_EQ(OCRA::dataFromHexString("abc"), (Bytes{0xab, 0x0c}));  // a final lone character
    EXPECT_EQ(OCRA::dataFromHexString(""), Bytes{});
    // Text that is not hexadecimal is refused, wherever the other character stands.
    for (const char* bad : {"zz1g", "1g", "g1", "0a 0b", "0x0a", "ab\xC3\xA9", "-1"})
        EXPECT_EQ(OCRA::dataFromHexString(bad), std::nullopt) << bad;
    // A key text that is not hexadecimal gives no answer, as a bad question does.
    const std::string notHex(64, 'z');
    // 64 non-hex characters are kept as the key text without hashing. They then fail to decode as
    // hex, so neither answer is produced.
    const auto inputs = exampleInputs(notHex);
    EXPECT_FALSE(auth_handshake::serverAnswer(inputs));
    EXPECT_FALSE(auth_handshake::clientAnswer(inputs));

    EXPECT_EQ(OCRA::base64StringFromData(Bytes{}), "");
    // The encoder pads to a multiple of four: one byte gives two characters plus "==".
    EXPECT_EQ(OCRA::base64StringFromData(Bytes{'a'}), "YQ==");
    EXPECT_EQ(OCRA::base64StringFromData(Bytes{'a', 'b', 'c', 'd'}), "YWJjZA==");
}

// Different texts must never decode to the same question: only the surplus low bits of the last
// character are free.
TEST(AuthComputation, Base64OfTheQuestionsIsStrict) {
    // Length must be a multiple of four, padding may come only at the end and only as one or two
    // '=' characters, and characters outside the standard alphabet are refused, whitespace
    // included. "YR==" and "YA==" both yield 'a', because only the unused low bits of the last
    // character may differ.
    const std::pair<const char*, std::optional<Bytes>> cases[] = {
        {"", Bytes{}},
        {"QUJD", Bytes{'A', 'B', 'C'}},
        {"YWJjZA==", Bytes{'a', 'b', 'c', 'd'}},
        {"YR==", Bytes{'a'}},  // surplus low bits ignored
        {"YWK=", Bytes{'a', 'b'}},
        {"+/+/", Bytes{0xFB, 0xFF, 0xBF}},
        {"QUJD-garbage!!", std::nullopt},
        {"-", std::nullopt},
        {"QU JD", std::nullopt},
        {"QUJD\n", std::nullopt},
        {" QUJD", std::nullopt},
        {"QUJ", std::nullopt},
        {"QUJDQ", std::nullopt},
        {"Q===", std::nullopt},
        {"====", std::nullopt},
        {"QU=D", std::nullopt},
        {"QQ==QUJD", std::nullopt},
        {"QUJD====", std::nullopt},
        {"QUJ\xC3", std::nullopt},
        {"QU-_", std::nullopt},  // the URL alphabet is another code
    };
    for (const auto& [text, bytes] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(OCRA::dataFromBase64String(text), bytes);
    }
}

TEST(AuthComputation, ChallengeCipherSuiteAndSmallHelpers) {
    // It checks the length, and that every character is a letter or a digit.
    const std::string random = auth_crypto::randomAlphanumeric(63);
    ASSERT_EQ(random.size(), 63u);
    EXPECT_TRUE(std::all_of(random.begin(), random.end(),
                            [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }));
    // A second draw is expected to differ; a chance match of 63 random characters is not treated
    // as possible.
    EXPECT_NE(random, auth_crypto::randomAlphanumeric(63));

    // With a zero suite the second argument picks the value; a nonzero suite passes through
    // unchanged.
    EXPECT_EQ(auth_crypto::effectiveCipherSuite(0, "12.1"), 49199);
    EXPECT_EQ(auth_crypto::effectiveCipherSuite(0, "8.4"), 47);
    EXPECT_EQ(auth_crypto::effectiveCipherSuite(0x1302, "8.4"), 0x1302);
    EXPECT_EQ(auth_crypto::qHex("255"), "FF");
    // Negative text comes out as its 32-bit two's complement, so -1 gives eight F digits.
    EXPECT_EQ(auth_crypto::qHex("-1"), "FFFFFFFF");

    EXPECT_TRUE(auth_crypto::constantTimeEquals("abc", "abc"));
    EXPECT_FALSE(auth_crypto::constantTimeEquals("abc", "abd"));
    // Inputs of different lengths compare unequal.
    EXPECT_FALSE(auth_crypto::constantTimeEquals("abc", "abcd"));
}

TEST(AuthMessages, HelloReplyAndParsing) {
    // Version 2, suite 1, model "sdk" and firmware "1.0" are fixed; only id, counter and QC come
    // from the arguments.
    const auto hello = auth_handshake::helloDocument(kClientId, kCounter, kQC);
    EXPECT_EQ(hello, (nlohmann::json{{"version", 2},
                                     {"suite", 1},
                                     {"model", "sdk"},
                                     {"firmware", "1.0"},
                                     {"id", kClientId},
                                     {"counter", kCounter},
                                     {"QC", kQC}}));
    EXPECT_NE(auth_handshake::serialisePretty(hello).find('\n'), std::string::npos);

    // The time argument is in seconds and is scaled by 10^9: 1544600000.5 gives
    // 1544600000500000000.
    const auto reply = auth_handshake::authReplyDocument("RC==", 1544600000.5);
    EXPECT_EQ(reply["nextdatetime_ns"].get<std::int64_t>(), 1544600000500000000);
    EXPECT_EQ(reply["authed"], true);
    EXPECT_EQ(reply["version"], 2);
    EXPECT_EQ(reply["RC"], "RC==");

    // QS, RS and an integer datetime_ns are required; suite and version are optional, and an
    // absent one reads as 0.
    const auto full =
        auth_handshake::parseHelloResponse(R"({"QS":"qs","RS":"rs","datetime_ns":5,"suite":1})");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->serverChallenge, "qs");
    EXPECT_EQ(full->serverTimeNs, 5);
    EXPECT_EQ(full->suite, 1);
    EXPECT_EQ(full->version, 0);  // absent

    // The int64 maximum for the time, and the int32 extremes for suite and version, are accepted
    // exactly.
    const auto edges = auth_handshake::parseHelloResponse(
        R"({"QS":"qs","RS":"rs","datetime_ns":9223372036854775807,"suite":2147483647,)"
        R"("version":-2147483648})");
    ASSERT_TRUE(edges);
    EXPECT_EQ(edges->serverTimeNs, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(edges->suite, std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(edges->version, std::numeric_limits<std::int32_t>::min());
    // A missing key, a wrong JSON type, text that is not a JSON object, or an integer outside its
    // field's range all give no response, rather than a narrowed value.
    for (const char* incomplete :
         {R"({"RS":"rs","datetime_ns":5})", R"({"QS":"qs","datetime_ns":5})",
          R"({"QS":"qs","RS":"rs"})", R"({"QS":"qs","RS":"rs","datetime_ns":"5"})",
          R"({"QS":1,"RS":"rs","datetime_ns":5})", "not json", "[]",
          // Out of range: narrowed, they would read as other values.
          R"({"QS":"qs","RS":"rs","datetime_ns":9223372036854775808})",
          R"({"QS":"qs","RS":"rs","datetime_ns":18446744073709551615})",
          R"({"QS":"qs","RS":"rs","datetime_ns":5,"suite":4294967297})",
          R"({"QS":"qs","RS":"rs","datetime_ns":5,"suite":2147483648})",
          R"({"QS":"qs","RS":"rs","datetime_ns":5,"version":-2147483649})",
          R"({"QS":"qs","RS":"rs","datetime_ns":5,"version":4294967297})"}) {
        SCOPED_TRACE(incomplete);
        EXPECT_FALSE(auth_handshake::parseHelloResponse(incomplete));
    }
}

TEST(AuthMessages, OnlyAuthedTrueIsAcceptance) {
    // Only an object whose "authed" is the boolean true is accepted; 1, "true", null, a missing
    // key and an array are all refused.
    const std::pair<const char*, bool> cases[] = {
        {R"({"authed":true})", true},  {R"({"authed":false})", false},
        {R"({"authed":1})", false},    {R"({"authed":"true"})", false},
        {R"({"authed":null})", false}, {R"({})", false},
        {"not json", false},           {R"([true])", false},
    };
    for (const auto& [body, accepted] : cases) {
        SCOPED_TRACE(body);
        EXPECT_EQ(auth_handshake::verdictAccepts(body), accepted);
    }
}

}  // namespace
}  // namespace vesk::cloud
