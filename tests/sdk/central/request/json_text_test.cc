// The request's JSON writer gives the library serialiser's bytes exactly, invalid UTF-8 included.
#include "sdk/central/request/json_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace vesk::central {
namespace {

using json = nlohmann::json;

std::string reference(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string written(const json& value) {
    std::string out = "prefix";  // appended, never replaced
    appendJsonText(out, value);
    return out.substr(6);
}

TEST(JsonText, WritesWhatTheLibraryWrites) {
    std::string controls;
    for (int c = 0; c < 0x20; ++c) controls += static_cast<char>(c);
    const std::vector<std::string> strings = {
        "",
        "plain ascii",
        "quote \" backslash \\ slash / del \x7f",
        controls,
        "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",  // two, three and four bytes
        "\xff",                                       // not a lead byte
        "a\x80z",                                     // a lone continuation byte
        "\xe2\x82",                                   // cut short at the end
        "\xe2\x82z",                                  // cut short in the middle
        "\xc0\x80",                                   // overlong
        "\xed\xa0\x80",                               // a surrogate
        "\xf4\x90\x80\x80",                           // above U+10FFFF
        "ok\xc3\xa9\xff\"\n",                         // invalid after escapes and valid bytes
    };
    std::vector<json> values;
    for (const auto& s : strings) {
        values.emplace_back(s);
        values.push_back(json{{s, 1}, {"k", s}});  // as a key and as a value
    }
    for (const double d : {0.0, -0.0, 1e-7, 3e21, 0.1, -1013.25, 1767225600.1666667, 5e-324,
                           std::numeric_limits<double>::max(), std::nan(""),
                           std::numeric_limits<double>::infinity()}) {
        values.emplace_back(d);
    }
    values.emplace_back(std::numeric_limits<std::int64_t>::min());
    values.emplace_back(std::numeric_limits<std::int64_t>::max());
    values.emplace_back(std::numeric_limits<std::uint64_t>::max());
    values.emplace_back(0);
    values.emplace_back(-7);
    values.emplace_back(true);
    values.emplace_back(false);
    values.emplace_back(nullptr);
    values.push_back(json::array());
    values.push_back(json::object());
    values.push_back(json{{"a", json::array({1, 2.5, "x", nullptr, json::object(), {{"b", {}}}})},
                          {"Beacon", {{{"RSSIs", {-60, -61}}, {"Frame", "<02\xff>"}}}}});
    for (const auto& v : values) EXPECT_EQ(written(v), reference(v)) << reference(v);
}

// Random bytes, mostly near the boundaries the escaping and the UTF-8 checks care about, anywhere
// in strings of up to several eight-byte words.
TEST(JsonText, RandomStringsAndKeysMatchTheLibrary) {
    std::mt19937 random(18);
    const unsigned char interesting[] = {0x00, 0x1f, 0x20, '"',  '\\', 'a',  0x7f, 0x80, 0xbf,
                                         0xc2, 0xdf, 0xe0, 0xed, 0xef, 0xf0, 0xf4, 0xf5, 0xff};
    for (int round = 0; round < 2000; ++round) {
        std::string s;
        const int length = static_cast<int>(random() % 40);  // several words of eight bytes
        // Every other string is mostly plain letters, so that one byte that matters sits among
        // plain ones.
        const unsigned odds = round % 2 ? 2 : 16;
        for (int i = 0; i < length; ++i) {
            if (random() % odds != 0) {
                s += static_cast<char>(odds == 2 ? random() % 256 : 'a' + random() % 26);
            } else {
                s += static_cast<char>(interesting[random() % sizeof interesting]);
            }
        }
        const json v{{s, s}};
        ASSERT_EQ(written(v), reference(v)) << round;
    }
}

// Doubles of every kind, written with the library's own routine: any bit pattern (subnormals, NaNs
// and infinities among them) and values like the samples' (times, small fractions, sums of
// fractions), alone and inside a sample.
TEST(JsonText, RandomDoublesMatchTheLibrary) {
    std::mt19937_64 random(18);
    std::uniform_real_distribution<double> small(-2.0, 2.0);
    for (int round = 0; round < 20000; ++round) {
        double d = 0.0;
        switch (round % 4) {
            case 0: {
                const std::uint64_t bits = random();
                std::memcpy(&d, &bits, sizeof d);
                break;
            }
            case 1:
                d = small(random);
                break;
            case 2:
                d = 1767225600.0 + static_cast<double>(round) / 60.0;
                break;
            default:
                d = 0.0123 * static_cast<double>(round % 61) - 0.1 * static_cast<double>(round % 7);
        }
        ASSERT_EQ(written(json(d)), reference(json(d))) << round;
        const json sample{{"Time", d}, {"X", -d}, {"Y", d / 3.0}};
        ASSERT_EQ(written(sample), reference(sample)) << round;
    }
}

}  // namespace
}  // namespace vesk::central
