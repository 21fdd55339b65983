// Numbers read out of JSON values that hold a number or its decimal text: the whole text or
// nothing.
#include "sdk/sensing/json_values.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vesk::sensing {
namespace {

TEST(JsonValues, ATextIsANumberOnlyWhenAllOfItIs) {
    using namespace std::string_literals;
    const struct {
        nlohmann::json value;
        std::optional<std::int32_t> whole;
    } cases[] = {
        {12, 12},
        {-7.9, -7},
        {true, 1},
        {"12", 12},
        {" 12 \t", 12},
        {"12x", std::nullopt},
        {"", std::nullopt},
        {"12\0"s, std::nullopt},  // a NUL byte is part of the text, not its end
        {"12\0 34"s, std::nullopt},
        {nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        EXPECT_EQ(intValue(c.value), c.whole);
        EXPECT_EQ(floatValue(c.value).has_value(), c.whole.has_value() && !c.value.is_boolean());
    }
}

}  // namespace
}  // namespace vesk::sensing
