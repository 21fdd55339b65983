// Identifiers as REST path segments.
#include "sdk/central/site_data/rest_path.h"

#include <gtest/gtest.h>

namespace vesk::central {
namespace {

TEST(RestPathSegment, KeepsIdsAsTheyAreAndEncodesWhatWouldChangeThePath) {
    struct Case {
        std::string id;
        std::optional<std::string> segment;
    };
    // Ids made only of letters, digits and the characters '-', '.', '_' and '~' pass unchanged.
    // '/', '?', '=', '#', space, '%', NUL and bytes above 0x7F become %XX in uppercase hex. An
    // empty id, "." and ".." give no segment at all.
    const Case cases[] = {
        {"5e1f0c3a-8d2b-4c6e-a7f9-0b1c2d3e4f50", "5e1f0c3a-8d2b-4c6e-a7f9-0b1c2d3e4f50"},
        {"site_1.v2~x", "site_1.v2~x"},
        {"../admin", "..%2Fadmin"},
        {"a/b?c=1#d", "a%2Fb%3Fc%3D1%23d"},
        {"50% off", "50%25%20off"},
        {"caf\xC3\xA9", "caf%C3%A9"},
        {std::string("a\0b", 3), "a%00b"},
        {"", std::nullopt},
        {".", std::nullopt},
        {"..", std::nullopt},
    };
    // The id is streamed on failure so a failing case can be told apart.
    for (const Case& c : cases) EXPECT_EQ(restPathSegment(c.id), c.segment) << c.id;
}

}  // namespace
}  // namespace vesk::central
