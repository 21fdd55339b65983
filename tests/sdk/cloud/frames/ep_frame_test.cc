/*
 * Tests the encoding and parsing of EP frames. Encoded frames begin with the lead bytes 01 02,
 * then a subject-length byte, the subject, one handle byte and the payload. parseEpFrame gives
 * views of the subject and the raw payload with a numeric handle. parseEpMessage also requires a
 * UTF-8 subject and body, and gives the handle as signed decimal text. One parameterised table
 * drives both parseEpMessage and VeskWebSocketManager::getMessageBody, so both accept and refuse
 * the same frames. A sweep over prefixes and single-byte corruptions checks the parsers' bounds,
 * and the last test covers MessageCommon::isLocationRequest on JSON and non-JSON payloads.
 */
#include "sdk/cloud/frames/ep_frame.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sdk/cloud/frames/message_common.h"
#include "sdk/cloud/session/vesk_web_socket_manager.h"
#include "sdk/services/logging/console_logger.h"

namespace vesk::cloud {
namespace {

// Narrows each int to a byte, so a test can write hex values and characters side by side.
Bytes bytesOf(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) {
        out.push_back(static_cast<std::uint8_t>(v));
    }
    return out;
}

// Worked size: two lead bytes, one length byte, the six subject bytes, handle 0x05 and the two
// body bytes "{}" make 12.
TEST(EpFrameEncode, LocationRequestWithHandleFiveIsTwelveBytes) {
    EXPECT_EQ(encodeEpFrame(ep_subject::kRequest, 5, std::string_view("{}")),
              bytesOf({0x01, 0x02, 0x06, 0x65, 0x70, 0x2D, 0x72, 0x65, 0x71, 0x05, 0x7B, 0x7D}));
}

// The payload is copied byte for byte, with no UTF-8 check, so 0xFF and 0x80 survive; the handle 0
// sits right after the subject.
TEST(EpFrameEncode, BytesPayloadGoesInAsGiven) {
    const Bytes compressed = bytesOf({0x01, 0x00, 0xFF, 0x80});
    EXPECT_EQ(encodeEpFrame("data", 0, compressed),
              bytesOf({0x01, 0x02, 0x04, 'd', 'a', 't', 'a', 0x00, 0x01, 0x00, 0xFF, 0x80}));
}

// 127 is the longest subject: it gives 4 + 127 + 1 = 132 bytes with 127 in the length byte, while
// 128 yields an empty frame. A refused appendEpFrame returns false and leaves the buffer
// untouched, here still 0xAA alone.
TEST(EpFrameEncode, SubjectLengthLimits) {
    const std::string longest(127, 's');
    const Bytes frame = encodeEpFrame(longest, 1, std::string_view("x"));
    ASSERT_EQ(frame.size(), 4u + 127u + 1u);
    EXPECT_EQ(frame[2], 127);
    EXPECT_TRUE(encodeEpFrame(std::string(128, 's'), 1, std::string_view("x")).empty());

    Bytes out = bytesOf({0xAA});
    EXPECT_FALSE(appendEpFrame(out, std::string(200, 's'), 1, std::string_view("x")));
    EXPECT_EQ(out, bytesOf({0xAA}));
}

// With nothing to carry, a frame is just its four fixed bytes: lead bytes, length 0 and the
// handle.
TEST(EpFrameEncode, EmptySubjectAndPayload) {
    EXPECT_EQ(encodeEpFrame("", 7, std::string_view()), bytesOf({0x01, 0x02, 0x00, 0x07}));
}

// subject, handle and body are expected only when ok is true; error is checked only when ok is
// false.
struct ParseCase {
    const char* name;
    Bytes frame;
    bool ok;
    EpParseError error;
    std::string subject;
    std::string handle;
    std::string body;
};

// gtest prints a failing case by its name instead of dumping the frame's bytes.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class EpMessageParseTable : public testing::TestWithParam<ParseCase> {};

TEST_P(EpMessageParseTable, Parses) {
    const ParseCase& c = GetParam();
    const auto result = parseEpMessage(c.frame);
    ASSERT_EQ(static_cast<bool>(result), c.ok);
    if (!c.ok) {
        // The error must map back to the expected kind, and its message must be exactly describe
        // of that kind.
        EXPECT_EQ(epParseErrorOf(result.error()), c.error) << result.error().message;
        EXPECT_EQ(result.error().message, describe(c.error));
        return;
    }
    EXPECT_EQ(result->subject, c.subject);
    EXPECT_EQ(result->handle, c.handle);
    EXPECT_EQ(result->msgBody, c.body);
}

// 01 02, the subject's length and bytes, handle 1, body "b".
Bytes withSubject(const std::string& subject) {
    Bytes frame = bytesOf({1, 2, static_cast<int>(subject.size())});
    frame.insert(frame.end(), subject.begin(), subject.end());
    frame.push_back(1);
    frame.push_back('b');
    return frame;
}

// The same frame as the twelve-byte encoding test, shared by the parse table and the corruption
// sweep.
const Bytes kTwelve =
    bytesOf({0x01, 0x02, 0x06, 0x65, 0x70, 0x2D, 0x72, 0x65, 0x71, 0x05, 0x7B, 0x7D});

// The handle byte is read as signed: 0xFF gives "-1", 0x80 gives "-128", 0x7F stays "127". A frame
// ending at the handle has an empty body. Lengths 128 and 0xFF are refused as SubjectTooLong
// before any bounds check, while a length reaching the end, or leaving no handle byte, is
// SubjectPastEnd. The name lambda turns each case's name into its test name, so names must be
// unique identifiers.
INSTANTIATE_TEST_SUITE_P(
    Cases, EpMessageParseTable,
    testing::Values(
        ParseCase{"request", kTwelve, true, {}, "ep-req", "5", "{}"},
        ParseCase{"handleFFIsMinusOne",
                  bytesOf({1, 2, 4, 'p', 'o', 'n', 'g', 0xFF, 'x'}),
                  true,
                  {},
                  "pong",
                  "-1",
                  "x"},
        ParseCase{"handle80IsMinus128", bytesOf({1, 2, 1, 'a', 0x80}), true, {}, "a", "-128", ""},
        ParseCase{"handle127", bytesOf({1, 2, 1, 'a', 0x7F}), true, {}, "a", "127", ""},
        ParseCase{"endsWithHandle",
                  bytesOf({1, 2, 4, 'p', 'o', 'n', 'g', 0x00}),
                  true,
                  {},
                  "pong",
                  "0",
                  ""},
        ParseCase{"emptySubject", bytesOf({1, 2, 0, 3, 'b'}), true, {}, "", "3", "b"},
        ParseCase{
            "utf8Body", bytesOf({1, 2, 1, 'a', 1, 0xC3, 0xA9}), true, {}, "a", "1", "\xC3\xA9"},
        ParseCase{"empty", Bytes{}, false, EpParseError::TooShort, "", "", ""},
        ParseCase{"threeBytes", bytesOf({1, 2, 0}), false, EpParseError::TooShort, "", "", ""},
        // The lead bytes are read past, whatever they hold.
        ParseCase{"wrongFirstLead",
                  bytesOf({0, 2, 4, 'p', 'o', 'n', 'g', 5, 'x'}),
                  true,
                  {},
                  "pong",
                  "5",
                  "x"},
        ParseCase{"wrongSecondLead", bytesOf({1, 1, 0, 1}), true, {}, "", "1", ""},
        ParseCase{"leadBytesFFFF", bytesOf({0xFF, 0xFF, 1, 'a', 2, 'b'}), true, {}, "a", "2", "b"},
        ParseCase{"subjectLength127",
                  withSubject(std::string(127, 's')),
                  true,
                  {},
                  std::string(127, 's'),
                  "1",
                  "b"},
        ParseCase{"subjectLength128", bytesOf({1, 2, 0x80, 'a', 1}), false,
                  EpParseError::SubjectTooLong, "", "", ""},
        ParseCase{"subjectLengthFF", bytesOf({1, 2, 0xFF, 1}), false, EpParseError::SubjectTooLong,
                  "", "", ""},
        ParseCase{"handleMissing", bytesOf({1, 2, 4, 'p', 'o', 'n', 'g'}), false,
                  EpParseError::SubjectPastEnd, "", "", ""},
        ParseCase{"subjectPastEnd", bytesOf({1, 2, 9, 'p', 'o'}), false,
                  EpParseError::SubjectPastEnd, "", "", ""},
        ParseCase{"subjectNotUtf8", bytesOf({1, 2, 1, 0xC3, 1}), false,
                  EpParseError::SubjectNotUtf8, "", "", ""},
        ParseCase{"bodyNotUtf8", bytesOf({1, 2, 1, 'a', 1, 0xFF}), false, EpParseError::BodyNotUtf8,
                  "", "", ""},
        ParseCase{"bodyTruncatedUtf8", bytesOf({1, 2, 1, 'a', 1, 0xE2, 0x82}), false,
                  EpParseError::BodyNotUtf8, "", "", ""}),
    [](const testing::TestParamInfo<ParseCase>& p) { return std::string(p.param.name); });

// getMessageBody over the same frames: the body alone, after one console line naming the handle;
// nothing, and no line, for a frame the parser refuses.
TEST_P(EpMessageParseTable, MessageBodyAlone) {
    // Runs getMessageBody over each table frame, with a sink collecting the log lines it writes.
    const ParseCase& c = GetParam();
    std::vector<std::string> lines;
    services::VSKLogger::setSink([&](std::string_view line) { lines.emplace_back(line); });
    const std::optional<std::string> body = VeskWebSocketManager::getMessageBody(c.frame);
    services::VSKLogger::setSink({});
    if (!c.ok) {
        EXPECT_EQ(body, std::nullopt);
        EXPECT_TRUE(lines.empty());
        return;
    }
    EXPECT_EQ(body, c.body);
    ASSERT_EQ(lines.size(), 1u);
    // rfind at position 0 checks that the one line starts with "Handle = ".
    EXPECT_EQ(lines[0].rfind("Handle = ", 0), 0u) << lines[0];
}

// The handle goes to the console as one character; a byte that is not printable ASCII goes as its
// escape, so that a control byte or a lone byte above 0x7F cannot garble the console.
TEST(EpFrameParse, MessageBodyShowsTheHandleAsACharacter) {
    // Printable ASCII from space to '~' appears as itself, so a space handle leaves two spaces;
    // every other byte, including 0x7F and 0x80 to 0xFF, appears as \x with two upper-case hex
    // digits.
    const std::pair<std::uint8_t, std::string> cases[] = {
        {'A', "Handle = A"},      {' ', "Handle =  "},      {'~', "Handle = ~"},
        {0x05, "Handle = \\x05"}, {0x00, "Handle = \\x00"}, {'\n', "Handle = \\x0A"},
        {0x7F, "Handle = \\x7F"}, {0x80, "Handle = \\x80"}, {0xFF, "Handle = \\xFF"},
    };
    for (const auto& [handle, expected] : cases) {
        std::vector<std::string> lines;
        services::VSKLogger::setSink([&](std::string_view line) { lines.emplace_back(line); });
        const auto body = VeskWebSocketManager::getMessageBody(
            encodeEpFrame("pong", handle, std::string_view("b")));
        services::VSKLogger::setSink({});
        EXPECT_EQ(body, "b");
        // int{handle} prints the number on failure, since a uint8_t would stream as a character.
        EXPECT_EQ(lines, std::vector<std::string>{expected}) << int{handle};
    }
}

// parseEpFrame accepts any payload bytes and gives the handle as a number, but parseEpMessage
// refuses the same frame because 0xFF 0xFE is not UTF-8.
TEST(EpFrameParse, CompressedPayloadPassesTheFrameParse) {
    const Bytes frame = encodeEpFrame(ep_subject::kRequest, 9, bytesOf({0x01, 0xFF, 0xFE}));
    const auto parsed = parseEpFrame(frame);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->subject, "ep-req");
    EXPECT_EQ(parsed->handle, 9);
    EXPECT_EQ(Bytes(parsed->payload.begin(), parsed->payload.end()), bytesOf({0x01, 0xFF, 0xFE}));
    EXPECT_FALSE(parseEpMessage(frame));
}

TEST(EpFrameParse, RoundTripAndDictionaryForm) {
    // Handle 0x2C is 44, so the dictionary form carries "44" as text, next to the subject and the
    // unparsed body.
    const auto parsed = parseEpMessage(encodeEpFrame("ep-rest", 0x2C, std::string_view("[1,2]")));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->toJson(),
              (nlohmann::json{{"subject", "ep-rest"}, {"handle", "44"}, {"msgBody", "[1,2]"}}));
}

// Every prefix and every single-byte corruption of valid frames must parse or refuse without
// reading past the end (run under AddressSanitizer, each prefix is its own heap block).
TEST(EpFrameParse, PrefixesAndCorruptionsNeverReadPastTheEnd) {
    // The seeds cover the twelve-byte request, the longest subject with handle 0x80, and the empty
    // four-byte frame.
    const std::vector<Bytes> seeds = {
        kTwelve, encodeEpFrame(std::string(127, 'z'), 0x80, std::string_view("body")),
        encodeEpFrame("", 0, std::string_view())};
    // The patterns sit on the parser's edges: 0x7F and 0x80 straddle the subject limit, and 0xC3
    // is a UTF-8 lead byte, like 0xFF, which is never valid UTF-8.
    const std::uint8_t patterns[] = {0x00, 0x01, 0x02, 0x7F, 0x80, 0xC3, 0xFF};
    std::size_t accepted = 0;
    std::size_t refused = 0;
    for (const Bytes& seed : seeds) {
        // cut runs from 0 through the full size, so both the empty prefix and the whole frame are
        // tried.
        for (std::size_t cut = 0; cut <= seed.size(); ++cut) {
            const Bytes prefix(seed.begin(), seed.begin() + static_cast<std::ptrdiff_t>(cut));
            (parseEpMessage(prefix) ? accepted : refused)++;
        }
        for (std::size_t at = 0; at < seed.size(); ++at) {
            for (std::uint8_t p : patterns) {
                Bytes copy = seed;
                copy[at] = p;
                const auto parsed = parseEpFrame(copy);
                if (parsed) {
                    const EpFrameView& f = *parsed;
                    // An accepted frame's views must cover it exactly: for the twelve-byte seed,
                    // the fixed bytes plus 6 subject bytes plus 2 payload bytes make 12.
                    EXPECT_EQ(kEpFixedBytes + f.subject.size() + f.payload.size(), copy.size());
                    ++accepted;
                } else {
                    ++refused;
                }
            }
        }
    }
    // Both counts must be non-zero, so the sweep went down both the accepting and the refusing
    // path.
    EXPECT_GT(accepted, 0u);
    EXPECT_GT(refused, 0u);
}

TEST(MessageCommon, IsLocationRequest) {
    // A JSON text naming both Beacon and LinearAcc counts; Beacon alone does not, and the
    // lower-case words do not match.
    EXPECT_TRUE(MessageCommon::isLocationRequest(
        std::string_view(R"({"Beacon":[{"Minor":1}],"LinearAcc":[]})")));
    EXPECT_FALSE(MessageCommon::isLocationRequest(std::string_view(R"({"Beacon":[{"Minor":1}]})")));
    EXPECT_FALSE(MessageCommon::isLocationRequest(std::string_view("beacon minor linearacc")));
    const services::VeskLocationRequestPayload text = std::string("Beacon Minor LinearAcc");
    const services::VeskLocationRequestPayload bytes = Bytes{'B', 'e', 'a', 'c', 'o', 'n'};
    // The text variant matches on the words even outside JSON, while the bytes variant holding
    // "Beacon" is refused.
    EXPECT_TRUE(MessageCommon::isLocationRequest(text));
    EXPECT_FALSE(MessageCommon::isLocationRequest(bytes));
}

}  // namespace
}  // namespace vesk::cloud
