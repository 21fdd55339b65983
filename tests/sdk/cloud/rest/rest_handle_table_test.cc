// The table of REST queries waiting for their replies.
#include "sdk/cloud/rest/rest_handle_table.h"

#include <gtest/gtest.h>

namespace vesk::cloud {
namespace {

TEST(RestHandleTable, HandlesCountFromZeroAndRepliesFromByte128OnFindTheirQuery) {
    RestHandleTable table;
    EXPECT_EQ(table.enter("sites", 0.0).handle, 0);
    EXPECT_EQ(table.enter("maps", 0.0).handle, 1);
    EXPECT_EQ(table.mapping(), (std::map<std::string, std::string>{{"0", "sites"}, {"1", "maps"}}));
    for (int i = 2; i < 200; ++i) table.enter("q" + std::to_string(i), 0.0);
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
    table.enter("sites", 0.0);  // handle 0, never answered
    for (int i = 1; i < 256; ++i) EXPECT_EQ(table.take(table.enter("q", 0.0).handle), "q");
    const auto reused = table.enter("maps", 0.0);
    EXPECT_EQ(reused.handle, 0);
    EXPECT_EQ(reused.displaced, "sites");
    EXPECT_EQ(table.take(0), "maps");
    EXPECT_EQ(table.enter("beacons", 0.0).displaced, std::nullopt);
}

// A query that waited its time-out is removed, oldest first; the counter goes on, and the handle
// is free for a later reply to find nothing.
TEST(RestHandleTable, QueriesPastTheTimeOutExpireInTheOrderTheyWereSent) {
    RestHandleTable table;
    EXPECT_EQ(table.oldestSentAt(), std::nullopt);
    for (int i = 0; i < 255; ++i) table.enter("old", 10.0);
    table.take(3);
    table.enter("late", 20.0);  // handle 255
    table.enter("first", 5.0);  // handle 0 again: "old" is displaced, this one is oldest
    EXPECT_EQ(table.oldestSentAt(), 5.0);
    EXPECT_TRUE(table.expire(64.0, 60.0).empty());
    const auto expired = table.expire(70.0, 60.0);
    ASSERT_EQ(expired.size(), 254u);
    EXPECT_EQ(expired.front().handle, 1);
    EXPECT_EQ(expired.front().type, "old");
    EXPECT_EQ(expired.back().handle, 0);  // the last sent of those
    EXPECT_EQ(expired.back().type, "first");
    EXPECT_EQ(table.mapping(), (std::map<std::string, std::string>{{"255", "late"}}));
    EXPECT_EQ(table.oldestSentAt(), 20.0);
    EXPECT_EQ(table.take(1), std::nullopt);
    EXPECT_EQ(table.counter(), 257);
    EXPECT_EQ(table.expire(80.0, 60.0).front().type, "late");
    EXPECT_EQ(table.oldestSentAt(), std::nullopt);
}

TEST(RestHandleTable, ANewConnectionStartsEmptyAtHandleZero) {
    RestHandleTable table;
    table.enter("sites", 0.0);
    table.enter("maps", 0.0);
    table.reset();
    EXPECT_TRUE(table.mapping().empty());
    EXPECT_EQ(table.counter(), 0);
    EXPECT_EQ(table.enter("self", 0.0).handle, 0);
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
