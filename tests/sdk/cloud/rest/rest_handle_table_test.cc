// The table of REST queries waiting for their replies.
#include "sdk/cloud/rest/rest_handle_table.h"

#include <gtest/gtest.h>

namespace vesk::cloud {
namespace {

TEST(RestHandleTable, HandlesCountFromZeroAndRepliesFromByte128OnFindTheirQuery) {
    RestHandleTable table;
    EXPECT_EQ(table.enter("sites").handle, 0);
    EXPECT_EQ(table.enter("maps").handle, 1);
    EXPECT_EQ(table.mapping(), (std::map<std::string, std::string>{{"0", "sites"}, {"1", "maps"}}));
    for (int i = 2; i < 200; ++i) table.enter("q" + std::to_string(i));
    EXPECT_EQ(table.counter(), 200);

    // The frame parser gives the handle byte read as signed: 130 arrives as "-126".
    const auto handle = RestHandleTable::handleOfText("-126");
    ASSERT_EQ(handle, std::optional<std::uint8_t>(130));
    EXPECT_EQ(table.take(*handle), "q130");
    EXPECT_EQ(table.take(*handle), std::nullopt);  // a second reply finds nothing
    EXPECT_EQ(table.take(0), "sites");
}

TEST(RestHandleTable, AReusedHandleFailsTheQueryStillWaitingUnderIt) {
    RestHandleTable table;
    table.enter("sites");  // handle 0, never answered
    for (int i = 1; i < 256; ++i) EXPECT_EQ(table.take(table.enter("q").handle), "q");
    const auto reused = table.enter("maps");
    EXPECT_EQ(reused.handle, 0);
    EXPECT_EQ(reused.displaced, "sites");
    EXPECT_EQ(table.take(0), "maps");
    EXPECT_EQ(table.enter("beacons").displaced, std::nullopt);
}

TEST(RestHandleTable, ANewConnectionStartsEmptyAtHandleZero) {
    RestHandleTable table;
    table.enter("sites");
    table.enter("maps");
    table.reset();
    EXPECT_TRUE(table.mapping().empty());
    EXPECT_EQ(table.counter(), 0);
    EXPECT_EQ(table.enter("self").handle, 0);
}

TEST(RestHandleTable, HandleTextsOtherThanOneByteAreRefused) {
    for (const char* text : {"", "x", "1x", "256", "-129", " 1"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(RestHandleTable::handleOfText(text), std::nullopt);
    }
    // Both forms of a byte, signed and unsigned, to their ends.
    const std::pair<const char*, std::uint8_t> accepted[] = {
        {"-1", 255}, {"127", 127}, {"0", 0}, {"255", 255}, {"128", 128}, {"-128", 128}};
    for (const auto& [text, handle] : accepted) {
        SCOPED_TRACE(text);
        EXPECT_EQ(RestHandleTable::handleOfText(text), std::optional<std::uint8_t>(handle));
    }
}

}  // namespace
}  // namespace vesk::cloud
