/*
 * Tests the message objects built for the alert webhooks and the text printing they rely on. An
 * alert's type picks its username and icon and is shown capitalised in a text of the form "<Type>
 * from <id>: <message> at <date>". Heartbeat, connection-stats and disconnection messages each
 * have their own channel and fields. The printed form gives UTC dates, property-list-like
 * descriptions with four spaces per depth level, a depth cap that swaps deep containers for
 * markers, and bounded prefixes ending in a cut mark.
 */
#include "sdk/services/alerts/alert_messages.h"

#include <gtest/gtest.h>

#include "sdk/services/alerts/printed_form.h"

namespace vesk::services {
namespace {

// The fraction of a second is dropped in the alert text, which shows whole seconds.
constexpr double kNow = 1767225600.75;  // 2026-01-01T00:00:00.750Z
constexpr const char* kId = "0e1f0000-aaaa-bbbb-cccc-123456789abc";

// "alert" and "clear" match in any case and "Msg" or "Message" choose the message form; any other
// type falls back to the alert form. Each word of the type is shown with a capital first letter.
TEST(AlertMessages, TypeChoosesTheFormAndIsShownCapitalised) {
    struct Case {
        const char* type;
        const char* username;
        const char* icon;
        const char* shown;
    };
    const Case cases[] = {
        {"ALERT", "alertbot", ":glitch_crab:", "Alert"},
        {"Alert", "alertbot", ":glitch_crab:", "Alert"},
        {"clear", "clearbot", ":innocent:", "Clear"},
        {"CLEAR", "clearbot", ":innocent:", "Clear"},
        {"Msg", "msgbot", ":envelope:", "Msg"},
        {"Message", "msgbot", ":envelope:", "Message"},
        {"Warning", "alertbot", ":glitch_crab:", "Warning"},
        {"no signal", "alertbot", ":glitch_crab:", "No Signal"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const auto message = alert_messages::alert("Bluetooth is switched off", kId, c.type, kNow);
        // Exactly channel, username, icon and text, with nothing else.
        EXPECT_EQ(message.size(), 4u);
        EXPECT_EQ(message["channel"], "#sdk-alerts");
        EXPECT_EQ(message["username"], c.username);
        EXPECT_EQ(message["icon_emoji"], c.icon);
        EXPECT_EQ(message["text"], std::string(c.shown) + " from " + kId +
                                       ": Bluetooth is switched off at 2026-01-01 00:00:00 +0000");
    }
}

TEST(AlertMessages, HeartBeatHasNoIconAndTheIsoDate) {
    // The ISO date string is used exactly as passed, and the heartbeat carries no icon.
    const auto message = alert_messages::heartBeat(kId, "2026-01-01T00:00:00.750Z");
    EXPECT_EQ(message, (nlohmann::json{{"channel", "#sdk-heart-beat"},
                                       {"username", kId},
                                       {"text", "2026-01-01T00:00:00.750Z I'm Alive"}}));
}

TEST(AlertMessages, ConnectionStatsAndDisconnection) {
    // Text is passed through verbatim.
    const auto text = alert_messages::connectionStats("plain text", kId);
    EXPECT_EQ(text, (nlohmann::json{{"channel", "#sdk-connection-stats"},
                                    {"username", kId},
                                    {"icon_emoji", ":electric_plug:"},
                                    {"text", "plain text"}}));
    // An object is printed with describeObject: keys sorted, a string with spaces quoted, a plain
    // word such as Connected left bare.
    const auto stats = alert_messages::connectionStats(
        nlohmann::json{{"Status", "Connected"},
                       {"Pong", 12.5},
                       {"ConnectStartDate", "2026-01-01 00:00:00 +0000"}},
        kId);
    EXPECT_EQ(stats["text"],
              "{\n    ConnectStartDate = \"2026-01-01 00:00:00 +0000\";\n    Pong = 12.5;\n    "
              "Status = Connected;\n}");

    const auto disc = alert_messages::disconnection("APP_WILLFUL_TERMINATION", kId);
    // The username is the id with "-DISC" appended.
    EXPECT_EQ(disc, (nlohmann::json{{"channel", "#sdk-connection-stats"},
                                    {"username", "0e1f0000-aaaa-bbbb-cccc-123456789abc-DISC"},
                                    {"icon_emoji", ":no_entry_sign:"},
                                    {"text", "APP_WILLFUL_TERMINATION"}}));
}

TEST(AlertMessages, TextThatIsNotUtf8SerialisesAsAnEmptyBody) {
    // "\xff" is not valid UTF-8, so the body comes back empty instead of the serialisation
    // failing; valid content is dumped compactly.
    EXPECT_EQ(alert_messages::serialise(alert_messages::disconnection("bad \xff byte", kId)), "");
    EXPECT_EQ(alert_messages::serialise(nlohmann::json{{"text", "ok"}}), R"({"text":"ok"})");
}

TEST(PrintedForm, DatesAndNestedDescriptions) {
    // The .9 fraction is dropped, not rounded up, and NaN gives an empty string.
    EXPECT_EQ(printedDate(1544600000.9), "2018-12-12 07:33:20 +0000");
    EXPECT_EQ(printedDate(std::nan("")), "");
    // Arrays print in parentheses, true prints as 1, and each nesting level adds four spaces of
    // indentation.
    EXPECT_EQ(describeObject(nlohmann::json{{"a", nlohmann::json::array({1, "x y"})}, {"b", true}}),
              "{\n    a = (\n        1,\n        \"x y\"\n    );\n    b = 1;\n}");
}

// `levels` arrays, each holding the next, around {"k": 1}.
nlohmann::json nested(int levels) {
    // With levels = 0 this is the bare object, so nested(n) puts it at depth n.
    nlohmann::json value = {{"k", 1}};
    for (int i = 0; i < levels; ++i) {
        nlohmann::json outer = nlohmann::json::array();
        outer.push_back(std::move(value));
        value = std::move(outer);
    }
    return value;
}

// Each line is indented by its depth, so a deep value would print with a length of the square of
// its depth: containers below a fixed depth are shown by a marker instead.
TEST(PrintedForm, DeepValuesPrintInLinearLength) {
    // Down to the last printed level in full: "(", the indentation, ")" per level.
    const std::string full = describeObject(nested(kDescribedDepth - 1));
    // One level above the cap, the innermost object still prints in full.
    EXPECT_EQ(full.find("..."), std::string::npos);
    EXPECT_NE(full.find("k = 1;"), std::string::npos);

    const std::string cut = describeObject(nested(kDescribedDepth));
    EXPECT_EQ(cut.find("k = 1"), std::string::npos);
    // At the cap the innermost object becomes "{...}", indented by four spaces per level.
    EXPECT_NE(cut.find(std::string(kDescribedDepth * 4, ' ') + "{...}\n"), std::string::npos);
    // Any deeper value prints the same bounded text.
    EXPECT_EQ(describeObject(nested(5000)), describeObject(nested(kDescribedDepth + 1)));
    EXPECT_LT(describeObject(nested(5000)).size(), 4096u);
    EXPECT_NE(describeObject(nested(kDescribedDepth + 1)).find("(...)"), std::string::npos);
}

// A value from outside prints, for a line or a note, as a bounded prefix of its printed form; a
// value that fits prints byte for byte as in full.
TEST(PrintedForm, BoundedDescriptionsOfOutsideValues) {
    const nlohmann::json small = {{"a", nlohmann::json::array({1, "x y"})}, {"b", true}};
    // The default limit is large enough that these values print exactly as in full.
    EXPECT_EQ(boundedDescription(small), describeObject(small));
    EXPECT_EQ(boundedDescription(nested(5)), describeObject(nested(5)));
    EXPECT_EQ(boundedDescription("plain"), "plain");
    // A plain string is cut at the limit, and its whole length is known, so the mark gives the
    // exact total.
    EXPECT_EQ(boundedDescription(std::string(2000, 'w'), 10),
              "wwwwwwwwww...[cut: 2000 bytes in all]");

    nlohmann::json large = nlohmann::json::object();
    // 20000 members print to over 1 MB, far above every limit tried below.
    for (int i = 0; i < 20000; ++i) {
        large["key " + std::to_string(i)] = {{"text", "quoted \"é\" \\"}, {"n", i}};
    }
    const std::string full = describeObject(large);
    ASSERT_GT(full.size(), 1000000u);
    for (const std::size_t limit : {std::size_t{1}, std::size_t{100}, std::size_t{1024}}) {
        SCOPED_TRACE(limit);
        const std::string cut = boundedDescription(large, limit);
        // An object's printed length is not reached, so the mark only says "more than" the limit.
        const std::string mark = "...[cut: more than " + std::to_string(limit) + " bytes]";
        ASSERT_GT(cut.size(), mark.size());
        const std::string prefix = cut.substr(0, cut.size() - mark.size());
        EXPECT_EQ(cut.substr(prefix.size()), mark);
        EXPECT_LE(prefix.size(), limit);
        // "é" is two bytes in UTF-8 and is not split, so the prefix may stop one byte short of the
        // limit.
        EXPECT_GT(prefix.size() + 2, limit);  // a UTF-8 sequence of "é" may end it early
        EXPECT_EQ(full.compare(0, prefix.size(), prefix), 0);
    }
    // A member far longer than the limit is cut inside it, escapes and all.
    const std::string longText = "say \"" + std::string(100000, 'z');
    // The escaped quote appears as \" inside the cut prefix.
    EXPECT_EQ(boundedDescription(nlohmann::json{{"k", longText}}, 20),
              "{\n    k = \"say \\\"zzz...[cut: more than 20 bytes]");
}

}  // namespace
}  // namespace vesk::services
