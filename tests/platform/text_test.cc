// UTF-8 reading and the small value helpers shared by the whole tree.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "platform/base/result.h"
#include "platform/text/bounded_text.h"
#include "platform/text/hex.h"
#include "platform/text/json_depth.h"
#include "platform/text/outside_json.h"
#include "platform/text/received_json.h"
#include "platform/text/utf8.h"

namespace vesk::platform {
namespace {

// One input, whether it is valid UTF-8, and what toValidUtf8 makes of it; in these cases each byte
// of a rejected sequence becomes its own replacement.
struct Utf8Case {
    std::string text;
    bool valid;
    std::string repaired;
};

TEST(Utf8, ValidityAndRepair) {
    const std::string r(kUtf8Replacement);
    const Utf8Case cases[] = {
        {"", true, ""},
        {"plain", true, "plain"},
        {"caf\xC3\xA9", true, "caf\xC3\xA9"},
        {"\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},  // four-byte sequence
        {"\xFF", false, r},
        {"\xC0\x80", false, r + r},                  // overlong NUL
        {"\xED\xA0\x80", false, r + r + r},          // surrogate
        {"\xF4\x90\x80\x80", false, r + r + r + r},  // above U+10FFFF
        {"ab\xC3", false, "ab" + r},                 // truncated at the end
        {"\xE2\x82x", false, r + r + "x"},           // continuation missing
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isValidUtf8(c.text), c.valid) << c.text;
        EXPECT_EQ(toValidUtf8(c.text), c.repaired) << c.text;
        // Whatever the input, the repaired text must itself pass the validity check.
        EXPECT_TRUE(isValidUtf8(toValidUtf8(c.text)));
    }
}

TEST(Utf8, CodePointsBothWays) {
    const struct {
        char32_t codePoint;
        std::string text;
    } cases[] = {
        {U'A', "A"},
        {0xE9, "\xC3\xA9"},
        {0x20AC, "\xE2\x82\xAC"},
        {0x1F600, "\xF0\x9F\x98\x80"},
        {0xD800, std::string(kUtf8Replacement)},    // a surrogate is no scalar value
        {0x110000, std::string(kUtf8Replacement)},  // nor is anything above U+10FFFF
    };
    for (const auto& c : cases) {
        std::string out;
        appendUtf8(out, c.codePoint);
        EXPECT_EQ(out, c.text) << static_cast<std::uint32_t>(c.codePoint);
    }
    // Decoding uses the same per-byte rule: the stray byte and each of the two bytes of the
    // unfinished three-byte sequence yield U+FFFD.
    EXPECT_EQ(utf8CodePoints("a\xFF\xC3\xA9\xE2\x82"),
              (std::u32string{U'a', 0xFFFD, 0xE9, 0xFFFD, 0xFFFD}));
}

TEST(Utf8, CutNeverSplitsASequence) {
    const std::string text = "a\xC3\xA9\xE2\x82\xAC";  // a, é (2 bytes), € (3 bytes)
    EXPECT_EQ(cutUtf8(text, 0), "");
    EXPECT_EQ(cutUtf8(text, 1), "a");
    // cutUtf8 keeps at most the given number of bytes and backs off to the last whole character: a
    // limit of 2 ends inside the two-byte é, so only "a" stays; 5 ends inside the three-byte €, so
    // 3 bytes stay.
    EXPECT_EQ(cutUtf8(text, 2), "a");
    EXPECT_EQ(cutUtf8(text, 3), "a\xC3\xA9");
    EXPECT_EQ(cutUtf8(text, 5), "a\xC3\xA9");
    EXPECT_EQ(cutUtf8(text, 6), text);
    EXPECT_EQ(cutUtf8(text, 99), text);
}

TEST(Hex, DigitsValuesAndByteBuffers) {
    std::string text;
    // appendHex writes exactly the requested number of digits, in lower case unless asked
    // otherwise. The three appends therefore concatenate to 1234abcd, CD and 0007.
    appendHex(text, 0x1234ABCD, 8);
    appendHex(text, 0x1234ABCD, 2, HexCase::Upper);  // the low digits only
    appendHex(text, 7, 4);                           // zero-padded
    EXPECT_EQ(text, "1234abcdCD0007");
    for (char c : std::string("0123456789abcdefABCDEF")) {
        EXPECT_EQ(hexDigitValue(c), std::stoi(std::string(1, c), nullptr, 16)) << c;
    }
    // Characters just outside the digit ranges must give -1 rather than a value.
    for (char c : std::string("gG/:@`\0 ")) EXPECT_EQ(hexDigitValue(c), -1) << c;

    // bytesDescription wraps the digits in angle brackets and puts a space after each full group
    // of four bytes, so nine bytes give two groups and a lone ff.
    const std::vector<std::uint8_t> bytes = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0xFF};
    const struct {
        std::size_t count;
        std::string description;
    } cases[] = {
        {0, "<>"},
        {1, "<01>"},
        {4, "<01020304>"},
        {6, "<01020304 0506>"},
        {8, "<01020304 05060708>"},
        {9, "<01020304 05060708 ff>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bytesDescription(std::span(bytes).first(c.count)), c.description) << c.count;
    }
    // hexText gives the same digits with no brackets or spaces.
    EXPECT_EQ(hexText(bytes), "0102030405060708ff");
}

// jsonDepthWithin counts the nesting of [ and { outside string literals only, honouring backslash
// escapes. With a limit of two, [[]] passes and [[[]]] fails.
TEST(JsonDepth, CountsBracketsOutsideStrings) {
    const struct {
        std::string text;
        bool withinTwo;
    } cases[] = {
        {"", true},
        {"[[]]", true},
        {"[[[]]]", false},
        {"[{},{},[]]", true},         // siblings do not add up
        {R"(["[[[", "{{{"])", true},  // brackets in strings
        {R"(["\"[[[", 1])", true},    // an escaped quote does not end the string
        {R"(["\\", [[1]]])", false},  // an escaped backslash does
        {"]]]][[", true},             // not JSON; left to the parser
    };
    for (const auto& c : cases) EXPECT_EQ(jsonDepthWithin(c.text, 2), c.withinTwo) << c.text;
    // With no limit given, kMaxJsonDepth applies and is inclusive: exactly that many opening
    // brackets pass, one more fails.
    EXPECT_TRUE(jsonDepthWithin(std::string(kMaxJsonDepth, '[')));
    EXPECT_FALSE(jsonDepthWithin(std::string(kMaxJsonDepth + 1, '[')));
}

// An undecodable text comes back as a discarded value; one level past kMaxJsonDepth counts the
// same as truncated or empty text, and the 100000 braces go far beyond the limit.
TEST(OutsideJson, ATooDeepDocumentIsUndecodableLikeMalformedText) {
    const std::string deep =
        std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']');
    const std::string deepest = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
    const struct {
        std::string text;
        bool decodable;
    } cases[] = {
        {R"({"a": [1, 2]})", true}, {deepest, true}, {deep, false},
        {"{\"a\": ", false},        {"", false},     {std::string(100000, '{'), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(!readOutsideJson(c.text).is_discarded(), c.decodable) << c.text.substr(0, 40);
    }
}

// Both overloads, the string and the pointer with a length, must read the whole text. A NUL byte
// after the value, even with nothing following it, makes the text undecodable.
TEST(OutsideJson, TheWholeTextIsReadNotUpToANulByte) {
    using namespace std::string_literals;
    const std::string value = R"({"aad": "AQID", "address": "127.0.0.1:4444"})";
    const struct {
        std::string text;
        bool decodable;
    } cases[] = {
        {value, true},
        {value + " \t\r\n", true},  // whitespace after the value
        {value + " x", false},
        {value + "\0"s, false},
        {value + "\0junk"s, false},
        {value + "\0"s + std::string(kMaxJsonDepth + 1, '['), false},
        {"1\0"s, false},
        {"\0"s, false},
        {"\0{}"s, false},
        {"[\"a\0b\"]"s, false},     // a NUL inside a string, unescaped
        {R"(["a\u0000b"])", true},  // escaped, it is a character like any other
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.text));
        EXPECT_EQ(!readOutsideJson(c.text).is_discarded(), c.decodable);
        EXPECT_EQ(!readOutsideJson(c.text.data(), c.text.size()).is_discarded(), c.decodable);
    }
    // The escaped NUL decodes to a real zero byte inside the string, which the s literal keeps in
    // the expected value.
    EXPECT_EQ(readOutsideJson(R"(["a\u0000b"])")[0].get<std::string>(), "a\0b"s);
}

// Every reader of a received message gets one document, read as readOutsideJson reads it; the
// reader that only wants a reply, a response or a notification gets a collection or nothing.
TEST(ReceivedJson, IsReadOnceAsTheOutsideReaderReadsIt) {
    const std::string deep =
        std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']');
    const struct {
        std::string text;
        bool decodable;
        bool collection;
    } cases[] = {
        {R"( {"a": [1, 2]} )", true, true},
        {"[]", true, true},
        {"42", true, false},
        {R"("text")", true, false},
        {"null", true, false},
        {"not json", false, false},
        {deep, false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        const ReceivedJson received(c.text);
        // The pointer check shows ReceivedJson refers to the caller's buffer, so that buffer has
        // to stay alive as long as the object does.
        EXPECT_EQ(received.text().data(), c.text.data());  // the text itself, not a copy
        const nlohmann::json& document = received.document();
        // document() returns the same object on each call, so the text is parsed once.
        EXPECT_EQ(&received.document(), &document);
        EXPECT_EQ(!document.is_discarded(), c.decodable);
        if (c.decodable) {
            EXPECT_EQ(document, nlohmann::json::parse(c.text));
        }
        // container() points at the document only for arrays and objects; scalars, null and
        // undecodable text give nullptr.
        EXPECT_EQ(received.container(), c.collection ? &document : nullptr);
    }
}

TEST(Result, CarriesAValueOrAnError) {
    Result<int> good(7);
    ASSERT_TRUE(good.ok());
    EXPECT_EQ(*good, 7);
    Result<int> bad(makeError("too large", 3));
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message, "too large");
    EXPECT_EQ(bad.error().code, 3);
    // valueOr falls back to its argument when the Result holds an error.
    EXPECT_EQ(bad.valueOr(1), 1);
    EXPECT_FALSE(Result<void>(makeError("no")).ok());
    // A default-constructed Result<void> means success.
    EXPECT_TRUE(Result<void>().ok());
}

TEST(BoundedText, ShortTextWholeLongTextCutWithItsLength) {
    EXPECT_EQ(boundedText("", 4), "");
    EXPECT_EQ(boundedText("abcd", 4), "abcd");
    // Past the limit, the text is cut to the limit and followed by a marker giving the full length
    // in bytes.
    EXPECT_EQ(boundedText("abcde", 4), "abcd...[cut: 5 bytes in all]");
    // The cut never splits a character: "é" is two bytes.
    EXPECT_EQ(boundedText("ab\xC3\xA9z", 3), "ab...[cut: 5 bytes in all]");
    const std::string large(16 << 20, 'x');
    // With no limit given, kOutsideTextShown bytes are kept; for 16 MiB of x (16 << 20) the marker
    // reads 16777216.
    EXPECT_EQ(boundedText(large).size(),
              kOutsideTextShown + std::string("...[cut: 16777216 bytes in all]").size());
}

}  // namespace
}  // namespace vesk::platform
