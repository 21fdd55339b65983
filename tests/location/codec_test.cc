// Reading and writing rules of the engine's JSON codec.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>

#include "location/location_json/text.h"
#include "location/loclib/messages.h"
#include "tests/location/test_support.h"

namespace vesk::loclib {
namespace {

using json::EpRequestT;
using json::EpResponseT;

TEST(CodecNumbers, ShortestTextWithExponentThresholds) {
    struct Case {
        double value;
        int bits;
        const char* text;
    };
    // appendFloat writes the shortest text that reads back to the value at the given width.
    // Magnitudes from 1e-6 up to 1e20 are written in plain decimals, while 9.99e-7 and 1e21 take
    // an exponent. At 32 bits, 16777217.0f is already 16777216. 1520139967.1f needs only the
    // digits 15201399, which are then padded with zeros. NaN and both infinities are written as 0,
    // while -0 keeps its sign.
    const Case cases[] = {
        {0.0, 64, "0"},
        {-0.0, 64, "-0"},
        {1.0, 64, "1"},
        {-2.5, 64, "-2.5"},
        {0.1, 64, "0.1"},
        {1e-6, 64, "0.000001"},
        {9.99e-7, 64, "9.99e-7"},
        {1e-7, 64, "1e-7"},
        {1.5e-10, 64, "1.5e-10"},
        {1e20, 64, "100000000000000000000"},
        {1e21, 64, "1e+21"},
        {-1.5e300, 64, "-1.5e+300"},
        {5e-324, 64, "5e-324"},
        {1520139967.1, 64, "1520139967.1"},
        {0.1 + 0.2, 64, "0.30000000000000004"},
        {static_cast<double>(0.1f), 32, "0.1"},
        {static_cast<double>(1.0f / 3.0f), 32, "0.33333334"},
        {static_cast<double>(1e-7f), 32, "1e-7"},
        {static_cast<double>(16777217.0f), 32, "16777216"},
        {static_cast<double>(1520139967.1f), 32, "1520139900"},
        {123456789012345678.0, 64, "123456789012345680"},
        {-0.000123, 64, "-0.000123"},
        {std::nan(""), 64, "0"},
        {std::numeric_limits<double>::infinity(), 64, "0"},
        {-std::numeric_limits<double>::infinity(), 32, "0"},
    };
    for (const Case& c : cases) {
        std::string out;
        // out starts empty, so each comparison sees exactly what one call appended.
        json::appendFloat(out, c.value, c.bits);
        EXPECT_EQ(out, c.text) << "value " << c.value << " bits " << c.bits;
    }
}

// Values and texts computed independently (tests/oracles/float_text_oracle.py).
TEST(CodecNumbers, MatchesOracle) {
    const auto cases = nlohmann::json::parse(test::readFixture("float_text_oracle.json"));
    // Guards against an empty or wrong-shaped fixture, which would let the loop below pass without
    // checking anything.
    ASSERT_TRUE(cases.is_array());
    ASSERT_FALSE(cases.empty());
    for (const auto& c : cases) {
        const std::string hex = c["hex"].get<std::string>();
        // strtod accepts hexadecimal floating text, so a value written that way is read bit for
        // bit with no decimal rounding.
        const double v = std::strtod(hex.c_str(), nullptr);
        std::string out;
        json::appendFloat(out, v, c["bits"].get<int>());
        EXPECT_EQ(out, c["text"].get<std::string>()) << hex << " bits " << c["bits"];
    }
}

TEST(CodecStrings, EscapesAndInvalidUtf8) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"plain", R"("plain")"},
        {"a<b>&c", R"("a\u003cb\u003e\u0026c")"},
        {"q\"b\\", R"("q\"b\\")"},
        {"\n\r\t", R"("\n\r\t")"},
        {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
        {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
        {"a\xFF"
         "b",
         R"("a\ufffdb")"},
        {"\xE2\x82", R"("\ufffd\ufffd")"},
        {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},  // an encoded surrogate
        {"\xC0\xAF", R"("\ufffd\ufffd")"},            // overlong
    };
    for (const Case& c : cases) {
        std::string out;
        json::appendQuoted(out, c.in);
        EXPECT_EQ(out, c.out);
    }
}

// One decoding case: the input text, the status and a check of the decoded record.
struct RequestCase {
    const char* name;
    std::string text;
    json::DecodeStatus status;
    // Runs whatever the status, so a Stopped or Invalid case also checks what had been filled in
    // before decoding ended.
    std::function<void(const EpRequestT&)> check;
};

TEST(CodecDecode, RequestRules) {
    using S = json::DecodeStatus;
    // In these cases, a number where a string, bool, object or list belongs stops decoding. Every
    // other misfit, such as a string for an int or a bool for a string, zeroes the field and
    // decoding goes on.
    const RequestCase cases[] = {
        {"keys ignore case", R"({"v":3,"device":{"MAC":"aa","os":"iOS"}})", S::Ok,
         [](const EpRequestT& r) {
             EXPECT_EQ(r.V, 3);
             EXPECT_EQ(r.Device.Mac, "aa");
             EXPECT_EQ(r.Device.OS, "iOS");
         }},
        {"later duplicate wins", R"({"V":1,"V":2,"App":"a","App":"b"})", S::Ok,
         [](const EpRequestT& r) {
             // For repeated scalar keys, the last value read is kept.
             EXPECT_EQ(r.V, 2);
             EXPECT_EQ(r.App, "b");
         }},
        {"duplicate object decoded on top", R"({"Device":{"Model":"m"},"Device":{"OS":"o"}})",
         S::Ok,
         [](const EpRequestT& r) {
             // The second Device object is decoded onto the first rather than replacing it, so
             // both Model and OS are set.
             EXPECT_EQ(r.Device.Model, "m");
             EXPECT_EQ(r.Device.OS, "o");
         }},
        {"duplicate list replaces",
         R"({"Beacon":[{"UUID":"a"},{"UUID":"b"}],"Beacon":[{"UUID":"c"}]})", S::Ok,
         [](const EpRequestT& r) {
             ASSERT_TRUE(r.Beacon);
             // A repeated list replaces the earlier list whole; the two are not appended.
             ASSERT_EQ(r.Beacon->size(), 1u);
             EXPECT_EQ((*r.Beacon)[0].UUID, "c");
         }},
        {"unknown keys skipped", R"({"Topic":"x","Stats":{"a":[1,{"b":null}]},"V":1})", S::Ok,
         [](const EpRequestT& r) { EXPECT_EQ(r.V, 1); }},
        {"string for int zeroes and goes on", R"({"V":"1","Date":"d"})", S::Ok,
         [](const EpRequestT& r) {
             // The quoted "1" is a misfit for the integer and gives 0, yet Date after it is still
             // read.
             EXPECT_EQ(r.V, 0);
             EXPECT_EQ(r.Date, "d");
         }},
        {"fraction, exponent and range misfits zero integers",
         R"({"V":1.5,"CompassOffset":3000000000,"Sequence":{"Id":-1},"Debug":{"NoBeacon":1e2},"App":"a"})",
         S::Ok,
         [](const EpRequestT& r) {
             EXPECT_EQ(r.V, 0);
             EXPECT_EQ(r.CompassOffset, 0);
             EXPECT_EQ(r.Sequence.Id, 0u);
             // 1e2 is zeroed though its value is a whole 100, because the exponent form is a
             // misfit for an integer. The -1 misfits the unsigned Id, and 3000000000 is out of
             // range for CompassOffset.
             EXPECT_EQ(r.Debug.NoBeacon, 0);
             EXPECT_EQ(r.App, "a");
         }},
        {"later misfit zeroes an earlier value", R"({"V":4,"V":"x","App":"a"})", S::Ok,
         [](const EpRequestT& r) {
             // A later misfit overwrites the earlier 4 with zero rather than leaving it.
             EXPECT_EQ(r.V, 0);
             EXPECT_EQ(r.App, "a");
         }},
        {"bool, object and array misfits zero and go on",
         R"({"Date":true,"isDeviceMoving":"yes","Device":"x","Beacon":{"a":1},"Debug":[1,2],"App":"a"})",
         S::Ok,
         [](const EpRequestT& r) {
             EXPECT_EQ(r.Date, "");
             EXPECT_FALSE(r.isDeviceMoving);
             // An object where the Beacon list belongs leaves the list unset, not empty.
             EXPECT_FALSE(r.Beacon);
             EXPECT_EQ(r.App, "a");
         }},
        {"number for a string stops", R"({"V":1,"App":5,"SDKVersion":"s"})", S::Stopped,
         [](const EpRequestT& r) {
             // V, read before the stop, keeps 1. The App that stopped decoding stays empty, and
             // SDKVersion after it is never read.
             EXPECT_EQ(r.V, 1);
             EXPECT_EQ(r.App, "");
             EXPECT_EQ(r.SDKVersion, "");
         }},
        {"number for a bool stops", R"({"Date":"d","isDeviceMoving":1,"App":"a"})", S::Stopped,
         [](const EpRequestT& r) {
             EXPECT_EQ(r.Date, "d");
             EXPECT_EQ(r.App, "");
         }},
        {"number for an object stops", R"({"Device":1,"App":"a"})", S::Stopped,
         [](const EpRequestT& r) { EXPECT_EQ(r.App, ""); }},
        {"number for a list stops inside a nested record",
         R"({"App":"a","Beacon":[{"UUID":"u","RSSIs":5,"TxPower":3}],"V":2})", S::Stopped,
         [](const EpRequestT& r) {
             EXPECT_EQ(r.App, "a");
             ASSERT_TRUE(r.Beacon);
             ASSERT_EQ(r.Beacon->size(), 1u);
             EXPECT_EQ((*r.Beacon)[0].UUID, "u");
             EXPECT_EQ((*r.Beacon)[0].TxPower, 0);
             // The stop inside the beacon keeps the UUID read before it. It leaves TxPower in the
             // same record and V outside the list at zero, so a stop ends the whole decode, not
             // just the record.
             EXPECT_EQ(r.V, 0);
         }},
        {"malformed time stops",
         R"({"V":1,"InfoFromTerminator":{"ID":"i","Timestamp":"2018-03-04 05:06:07Z"},"App":"a"})",
         S::Stopped,
         [](const EpRequestT& r) {
             EXPECT_EQ(r.V, 1);
             // A space in place of T makes the time malformed. The ID before it in the same object
             // is kept.
             EXPECT_EQ(r.InfoFromTerminator.ID, "i");
             EXPECT_EQ(r.App, "");
         }},
        {"time that is not a string stops",
         R"({"InfoFromTerminator":{"Timestamp":true},"App":"a"})", S::Stopped,
         [](const EpRequestT& r) { EXPECT_EQ(r.App, ""); }},
        {"null zeroes", R"({"V":null,"Beacon":null,"Device":null,"App":"a"})", S::Ok,
         [](const EpRequestT& r) {
             EXPECT_EQ(r.V, 0);
             // Null resets a scalar to zero and leaves a list unset.
             EXPECT_FALSE(r.Beacon);
             EXPECT_EQ(r.App, "a");
         }},
        {"not well-formed is all zero", R"({"V":1,"App":"a")", S::Invalid,
         [](const EpRequestT& r) {
             // Even the V that came before the missing brace stays zero, so an Invalid text fills
             // in no field at all.
             EXPECT_EQ(r.V, 0);
             EXPECT_EQ(r.App, "");
         }},
        {"trailing text is not well-formed", R"({"V":1} x)", S::Invalid,
         [](const EpRequestT& r) { EXPECT_EQ(r.V, 0); }},
        {"text after a NUL byte is not well-formed either", std::string("{\"V\":1}\0 x", 10),
         S::Invalid, [](const EpRequestT& r) { EXPECT_EQ(r.V, 0); }},
        {"nor is a NUL byte alone after the document", std::string("{\"V\":1}\0", 8), S::Invalid,
         [](const EpRequestT& r) { EXPECT_EQ(r.V, 0); }},
        {"byte-order mark is not well-formed", "\xEF\xBB\xBF{\"V\":1}", S::Invalid,
         [](const EpRequestT& r) { EXPECT_EQ(r.V, 0); }},
        {"invalid UTF-8 in a string becomes U+FFFD per byte", "{\"App\":\"a\xFF\xE2\x82z\"}", S::Ok,
         [](const EpRequestT& r) { EXPECT_EQ(r.App, "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz"); }},
        {"unpaired surrogate escapes become U+FFFD",
         R"({"App":"\ud800x\udc00","Alert":"\ud83d\ude00 \u00e9"})", S::Ok,
         [](const EpRequestT& r) {
             EXPECT_EQ(r.App, "\xEF\xBF\xBDx\xEF\xBF\xBD");
             EXPECT_EQ(r.Alert, "\xF0\x9F\x98\x80 \xC3\xA9");
         }},
        {"numbers too large for a double zero numeric fields and go on",
         std::string(R"({"VeskID":"null","Beacon":null,"MilliBars":1e400,"Alert":null,)") +
             R"("Latency":-1.5E+309,"V":1e999,"Stats":{"n":1e400,"m":null},"originX":1e-400,)" +
             R"("Sequence":{"Id":)" + std::string(400, '9') +
             R"(},"CloudLatency":2.5,"Device":null,"App":"a"})",
         S::Ok,
         [](const EpRequestT& r) {
             // The quoted text "null" is an ordinary string and is kept.
             EXPECT_EQ(r.VeskID, "null");
             EXPECT_EQ(r.MilliBars, 0.0);
             EXPECT_EQ(r.Alert, "");
             EXPECT_EQ(r.Latency, 0.0);
             EXPECT_EQ(r.V, 0);
             EXPECT_EQ(r.originX, 0.0);
             // Overflow (1e400, -1.5E+309, 1e999), underflow (1e-400) and 400 nines for Id each
             // zero their numeric field. CloudLatency and App after them are still read.
             EXPECT_EQ(r.Sequence.Id, 0u);
             EXPECT_EQ(r.CloudLatency, 2.5);
             EXPECT_EQ(r.App, "a");
         }},
        {"number too large for a double where a string is expected stops",
         R"({"V":1,"App":-1e400,"SDKVersion":"s"})", S::Stopped,
         [](const EpRequestT& r) {
             // A number beyond the range of a double still stops decoding where a string belongs,
             // like any other number.
             EXPECT_EQ(r.V, 1);
             EXPECT_EQ(r.SDKVersion, "");
         }},
        {"64-bit extremes", R"({"V":-9223372036854775808,"Sequence":{"Id":18446744073709551615}})",
         S::Ok,
         [](const EpRequestT& r) {
             // The extremes of int64 and uint64 are read exactly; one more than each zeroes the
             // field (see the next case).
             EXPECT_EQ(r.V, std::numeric_limits<std::int64_t>::min());
             EXPECT_EQ(r.Sequence.Id, std::numeric_limits<std::uint64_t>::max());
         }},
        {"beyond 64 bits zeroes",
         R"({"V":9223372036854775808,"Sequence":{"Id":18446744073709551616}})", S::Ok,
         [](const EpRequestT& r) {
             EXPECT_EQ(r.V, 0);
             EXPECT_EQ(r.Sequence.Id, 0u);
         }},
    };
    for (const RequestCase& c : cases) {
        SCOPED_TRACE(c.name);
        EpRequestT r;
        // The status is compared first, and then the record is checked whatever the status was.
        EXPECT_EQ(json::decode(c.text, r), c.status);
        c.check(r);
    }
}

TEST(CodecDecode, MalformedLargeNumbersAreNotWellFormed) {
    for (const char* n : {"1e400e", "01e400", "1.e400", "-e400", "1e+-400", "--1e400"}) {
        EpRequestT r;
        // These texts are not well-formed numbers, so the whole document is Invalid rather than
        // being treated as an overflow, and V, read first, stays zero.
        EXPECT_EQ(json::decode(std::string(R"({"V":1,"MilliBars":)") + n + "}", r),
                  json::DecodeStatus::Invalid)
            << n;
        EXPECT_EQ(r.V, 0) << n;
    }
}

TEST(CodecDecode, DocumentNestedTooDeeplyIsNotRead) {
    const auto request = [](std::size_t levels) {
        return R"({"V":3,"Skipped":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
    };
    EpRequestT r;
    // 200000 nested brackets make the document Invalid even under an unknown key that would be
    // skipped. Fifty levels decode.
    EXPECT_EQ(json::decode(request(200000), r), json::DecodeStatus::Invalid);
    EXPECT_EQ(r.V, 0);
    // r is reused: this decode fills V over the zero left by the rejected one.
    EXPECT_EQ(json::decode(request(50), r), json::DecodeStatus::Ok);
    EXPECT_EQ(r.V, 3);
}

TEST(CodecDecode, MajorAndMinorAreQuotedIntegers) {
    using S = json::DecodeStatus;
    struct Case {
        const char* major;  // JSON text of the Major value
        S status;
        std::int64_t value;
    };
    // A bare number, an empty or partly numeric string, the quoted texts true, null and "-", and
    // an escaped quote all give 0, and decoding goes on. Only "x1", " 1" and "+1" stop it.
    const Case cases[] = {
        {R"("12")", S::Ok, 12},
        {R"("-5")", S::Ok, -5},
        {"12", S::Ok, 0},
        {R"("")", S::Ok, 0},
        {R"("1x")", S::Ok, 0},
        {R"("1.5")", S::Ok, 0},
        {R"("99999999999999999999")", S::Ok, 0},
        {R"("true")", S::Ok, 0},
        {R"("null")", S::Ok, 0},
        {R"("-")", S::Ok, 0},
        {R"("\"1\"")", S::Ok, 0},
        {"true", S::Ok, 0},
        {"null", S::Ok, 0},
        {R"("x1")", S::Stopped, 0},
        {R"(" 1")", S::Stopped, 0},
        {R"("+1")", S::Stopped, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.major);
        const std::string text = std::string(R"({"Beacon":[{"UUID":"u","Major":)") + c.major +
                                 R"(,"Minor":"7","TxPower":-59}],"V":1})";
        EpRequestT r;
        EXPECT_EQ(json::decode(text, r), c.status);
        ASSERT_TRUE(r.Beacon);
        const json::BeaconT& b = (*r.Beacon)[0];
        EXPECT_EQ(b.UUID, "u");
        EXPECT_EQ(b.Major, c.value);
        if (c.status == S::Ok) {
            EXPECT_EQ(b.Minor, 7);
            EXPECT_EQ(b.TxPower, -59);
            EXPECT_EQ(r.V, 1);
        } else {
            // On a stop, Minor and TxPower after Major in the same beacon and V after the list
            // stay zero.
            EXPECT_EQ(b.Minor, 0);
            EXPECT_EQ(r.V, 0);
        }
    }
    json::BeaconT b;
    b.Major = 12;
    b.Minor = -3;
    // Encoding writes Major and Minor back as quoted integers.
    EXPECT_NE(json::encode(b).find(R"("Major":"12","Minor":"-3")"), std::string::npos);
}

TEST(CodecPathSegment, ReadsTriplesAndWritesThem) {
    using S = json::DecodeStatus;
    json::WayPath w;
    EXPECT_EQ(json::decode(R"({"lid":1,"path":[[1,2],[3,4,5,6]],"point":[7,8,9],"gid":2})", w),
              S::Ok);
    ASSERT_TRUE(w.path);
    // Each path entry is kept as three numbers: [1,2] is padded with 0 and [3,4,5,6] is cut to
    // three, all flattened into one vector. point keeps its first two numbers.
    EXPECT_EQ(*w.path, (std::vector<double>{1, 2, 0, 3, 4, 5}));
    EXPECT_EQ(w.point, (std::array<double, 2>{7, 8}));
    EXPECT_EQ(w.gid, 2);
    const std::string text = json::encode(w);
    EXPECT_NE(text.find(R"("path":[[1,2,0],[3,4,5]])"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("point":[7,8])"), std::string::npos) << text;

    // Anything but a list of lists of finite numbers stops, including a number beyond the range of
    // a double and a list in a fourth place that would be dropped anyway.
    const char* stopping[] = {R"([1,2])", R"([["a"]])",       R"([[1,null]])",    R"("x")",
                              R"(5)",     R"([[1,2,1e400]])", R"([[1,2,3,[4]]])", R"({"a":1})"};
    for (const char* p : stopping) {
        SCOPED_TRACE(p);
        json::WayPath s;
        EXPECT_EQ(json::decode(std::string(R"({"lid":4,"path":)") + p + R"(,"gid":2})", s),
                  S::Stopped);
        EXPECT_EQ(s.lid, 4);
        // lid, read before path, is kept; gid after the stop stays zero.
        EXPECT_EQ(s.gid, 0);
    }
    json::WayPath n;
    EXPECT_EQ(json::decode(R"({"path":null,"point":[1]})", n), S::Ok);
    EXPECT_FALSE(n.path);
    // A null path stays unset and is written as null, while point [1] is padded to [1,0].
    EXPECT_EQ(n.point, (std::array<double, 2>{1, 0}));
    EXPECT_NE(json::encode(n).find(R"("path":null)"), std::string::npos);
}

TEST(CodecTime, Rfc3339ReadAndWritten) {
    struct Case {
        const char* in;
        const char* out;
    };
    // A fraction keeps up to nine digits with trailing zeros removed, and the tenth digit is
    // dropped. An offset is kept as written, except +00:00, which is written as Z.
    const Case cases[] = {
        {"2018-03-04T05:06:08.123456789Z", "2018-03-04T05:06:08.123456789Z"},
        {"2018-03-04T05:06:08.120Z", "2018-03-04T05:06:08.12Z"},
        {"2018-03-04T05:06:08.000Z", "2018-03-04T05:06:08Z"},
        {"2018-03-04T05:06:08.1234567891Z", "2018-03-04T05:06:08.123456789Z"},
        {"2018-03-04T05:06:08+02:00", "2018-03-04T05:06:08+02:00"},
        {"2018-03-04T05:06:08-07:30", "2018-03-04T05:06:08-07:30"},
        {"2018-03-04T05:06:08+00:00", "2018-03-04T05:06:08Z"},
        {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
        {"2016-02-29T23:59:59Z", "2016-02-29T23:59:59Z"},
    };
    for (const Case& c : cases) {
        json::InfoFromTerminatorT t;
        ASSERT_EQ(json::decode(std::string(R"({"Timestamp":")") + c.in + "\"}", t),
                  json::DecodeStatus::Ok)
            << c.in;
        // Unset ID and Terminator are still written, as empty strings, in the fixed order ID,
        // Timestamp, Terminator.
        EXPECT_EQ(json::encode(t),
                  std::string(R"({"ID":"","Timestamp":")") + c.out + R"(","Terminator":""})");
    }
    // Refused: a missing zone, February 30, February 29 of 2017, hour 24, second 60, a lowercase
    // t, an empty fraction, a two-digit year, a one-digit offset hour and the empty string.
    const char* bad[] = {"2018-03-04T05:06:08",      "2018-02-30T00:00:00Z",
                         "2017-02-29T00:00:00Z",     "2018-03-04T24:00:00Z",
                         "2018-03-04T05:06:60Z",     "2018-03-04t05:06:08Z",
                         "2018-03-04T05:06:08.Z",    "18-03-04T05:06:08Z",
                         "2018-03-04T05:06:08+2:00", ""};
    for (const char* b : bad) {
        json::InfoFromTerminatorT t;
        EXPECT_EQ(json::decode(std::string(R"({"Timestamp":")") + b + R"(","ID":"x"})", t),
                  json::DecodeStatus::Stopped)
            << b;
        // A refused time stops decoding, so the ID after it is not read.
        EXPECT_EQ(t.ID, "");
    }
    // Same instant, 2018-03-04T05:06:07.89Z.
    json::InfoFromTerminatorT t;
    json::decode(R"({"Timestamp":"2018-03-04T07:06:07.89+02:00"})", t);
    // The +02:00 offset is taken away, so 07:06 local is 05:06 UTC: 1520139967 seconds and
    // 890000000 nanoseconds.
    EXPECT_EQ(t.Timestamp.unixNano(), 1520139967890000000);
}

TEST(CodecEncode, ListsNullOrEmptyAndOptionalReplyPathKeys) {
    EpRequestT r;
    json::decode(R"({"Beacon":[],"LocEst":null})", r);
    const std::string text = SerializeEpRequest(r);
    EXPECT_NE(text.find(R"("Beacon":[])"), std::string::npos);
    EXPECT_NE(text.find(R"("LocEst":null)"), std::string::npos);
    EXPECT_NE(text.find(R"("Location":null)"), std::string::npos);
    // An empty Beacon list is written as [], and unset LocEst and Location as null. An empty
    // ReplyPath writes only its Opaque key, while a filled one writes all four keys.
    EXPECT_NE(text.find(R"("ReplyPath":{"Opaque":""})"), std::string::npos);

    json::ReplyPath p{"t", 2, "c", "o"};
    EXPECT_EQ(json::encode(p), R"({"Topic":"t","Partition":2,"TCP":"c","Opaque":"o"})");
}

TEST(CodecEncode, NonFiniteNumbersAreWrittenAsZero) {
    EpRequestT r;
    r.MilliBars = std::nan("");
    r.Latency = std::numeric_limits<double>::infinity();
    r.LocationEstimates.Client.Raw.X = -std::numeric_limits<double>::infinity();
    r.App = "still here";
    const std::string text = SerializeEpRequest(r);
    // NaN and both infinities are written as 0, fields after them are still written, and reading
    // the text back gives 0.
    EXPECT_NE(text.find(R"("MilliBars":0,)"), std::string::npos);
    EXPECT_NE(text.find(R"("Latency":0,)"), std::string::npos);
    EXPECT_NE(text.find(R"("App":"still here")"), std::string::npos);
    EpRequestT back = DeserializeEpRequest(text);
    EXPECT_EQ(back.LocationEstimates.Client.Raw.X, 0.0);
}

TEST(CodecEncode, UndecodableRequestGivesEveryKeyAtZero) {
    const std::string golden = test::readFixture("zero_request.json");
    // Text that is not JSON decodes to the same record as a default one, and both match the golden
    // text, whose file ends with a newline.
    EXPECT_EQ(SerializeEpRequest(DeserializeEpRequest("not json")) + "\n", golden);
    EXPECT_EQ(SerializeEpRequest(EpRequestT{}) + "\n", golden);
}

TEST(CodecFixtures, FullRequest) {
    const std::string text = test::readFixture("request.json");
    EpRequestT r;
    ASSERT_EQ(json::decode(text, r), json::DecodeStatus::Ok);
    EXPECT_EQ(r.V, 1);
    EXPECT_EQ(r.Device.Mac, "ac:de:48:00:11:22");
    EXPECT_EQ(r.Marker.Current.Y, 4);
    EXPECT_TRUE(r.Marker.dwell);
    ASSERT_TRUE(r.Beacon);
    ASSERT_EQ(r.Beacon->size(), 2u);
    EXPECT_EQ((*r.Beacon)[0].Major, 100);
    EXPECT_EQ((*r.Beacon)[1].Minor, 3);
    EXPECT_EQ((*r.Beacon)[0].RSSIs, (std::vector<std::int64_t>{-70, -72, -69}));
    ASSERT_TRUE((*r.Beacon)[1].RSSIs);
    EXPECT_TRUE((*r.Beacon)[1].RSSIs->empty());
    ASSERT_TRUE(r.Sensor);
    // Timestamp is a float field, so it is compared with the float literal; below, it is written
    // as 1520139900.
    EXPECT_EQ((*r.Sensor)[0].Accelerometer.Timestamp, 1520139967.1f);
    EXPECT_EQ((*r.Sensor)[0].Pressure.AtmosphericPressure, 1013.25);
    ASSERT_TRUE(r.Compass);
    EXPECT_EQ((*r.Compass)[0].True, 271.5);
    EXPECT_EQ(r.CompassOffset, -4);
    EXPECT_EQ(r.Debug.MapID, "map-7");
    EXPECT_EQ(r.Sequence.Id, 42u);
    EXPECT_EQ(r.ModifiedEstimateLatLong_App.Long, -122.25);

    const std::string out = SerializeEpRequest(r);
    // Neither key appears in the written request.
    EXPECT_EQ(out.find("Topic"), std::string::npos);
    EXPECT_EQ(out.find("Counters"), std::string::npos);
    EXPECT_NE(out.find(R"("Mac":"ac:de:48:00:11:22")"), std::string::npos);
    EXPECT_NE(out.find(R"("RSSIs":[])"), std::string::npos);
    EXPECT_NE(out.find(R"("Timestamp":1520139900)"), std::string::npos);  // as a float32
    // Writing what was read gives the same text again.
    EXPECT_EQ(SerializeEpRequest(DeserializeEpRequest(out)), out);
}

TEST(CodecFixtures, FullResponse) {
    const std::string text = test::readFixture("response.json");
    EpResponseT r;
    ASSERT_EQ(json::decode(text, r), json::DecodeStatus::Ok);
    EXPECT_EQ(r.ReplyPath.Partition, 3);
    EXPECT_EQ(r.MapName, "map-7");
    EXPECT_EQ(r.XFloat, 12.3f);
    EXPECT_EQ(r.Angle, 271);
    EXPECT_EQ(r.RawEstimate.Z, 1.0);
    EXPECT_EQ(r.Sequence.Id, 42u);
    const std::string out = json::encode(r);
    // The response is written with every key in this fixed order. The fraction's trailing zeros go
    // from both timestamps, and RawEstimate's Z of 1.0 is written as 1.
    EXPECT_EQ(
        out,
        R"({"ReplyPath":{"Topic":"ep-resp","Partition":3,"Opaque":"abc"},)"
        R"("InfoFromTerminator":{"ID":"term-1","Timestamp":"2018-03-04T05:06:08.123456Z","Terminator":"t1"},)"
        R"("Timestamp":"2018-03-04T05:06:08.200Z","VeskID":"0f8fad5b","UniqueID":"u1","MapName":"map-7",)"
        R"("X":12,"Y":4,"XFloat":12.3,"YFloat":4.1,"Radius":3,"Probability":87,"Ple":2.2,)"
        R"("Motion":true,"Intercept":-40.5,"AngleSet":true,"Angle":271,"Speed":1.2,"SpeedSet":true,)"
        R"("RawEstimate":{"X":12.1,"Y":4.2,"Z":1},"ErrorPresent":false,"ErrorValue":0,)"
        R"("Sequence":{"Id":42,"RequestMsg":"req-42","ResponseMsg":"ok"}})");
    EpResponseT big;
    json::decode(R"({"XFloat":1e39,"YFloat":2})", big);
    // 1e39 is beyond the range of a float, so XFloat is zeroed while YFloat after it is still
    // read.
    EXPECT_EQ(big.XFloat, 0.0f);
    EXPECT_EQ(big.YFloat, 2.0f);
}

TEST(DeviceList, FailuresAreReported) {
    const std::string good =
        R"([{"type":"ap","id":"d1","major":100,"minors":[1,2],"uuid":"U","x":10,"y":20,"map_id":"m1"}])";
    DeviceList l = GetDeviceInfoList(good);
    EXPECT_TRUE(l.ok);
    ASSERT_EQ(l.devices.size(), 1u);
    EXPECT_EQ(l.devices[0].map_id, "m1");
    EXPECT_EQ(l.devices[0].minors, (std::vector<std::int64_t>{1, 2}));

    // Anything but a JSON list fails with no devices: empty or truncated text, an object, null, an
    // object holding a devices list, or a number.
    for (const char* bad : {"", "[", "{}", "null", R"({"devices":[]})", "42"}) {
        DeviceList b = GetDeviceInfoList(bad);
        EXPECT_FALSE(b.ok) << bad;
        EXPECT_TRUE(b.devices.empty()) << bad;
    }
    // A device read only partly is a failure; the devices before it are kept.
    DeviceList part = GetDeviceInfoList(R"([{"id":"a"},{"id":"b","map_id":7},{"id":"c"}])");
    EXPECT_FALSE(part.ok);
    // Two devices are kept: a, and b as far as it was read before the number for map_id stopped
    // it. c is never read.
    ASSERT_EQ(part.devices.size(), 2u);
    EXPECT_EQ(part.devices[0].id, "a");
    // An empty list is a success with no devices.
    EXPECT_TRUE(GetDeviceInfoList("[]").ok);
}

}  // namespace
}  // namespace vesk::loclib
