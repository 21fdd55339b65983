// A large message from the cloud leaves bounded lines: every console line, log entry, app text and
// kept note that quotes one shows a prefix of it with a mark that it was cut.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include "platform/text/bounded_text.h"
#include "sdk/services/diagnostics/diagnostics_manager.h"
#include "sdk/services/logging/console_logger.h"
#include "tests/sdk/central/response/response_fixture.h"

namespace vesk::central::testing {
namespace {

using nlohmann::json;

// About 64 KiB of JSON nested a dozen levels: far more than any line may quote.
json largeDocument() {
    // The leaf dumps as "[10,...,49]", which is 121 characters. The 500 copies make about 61,000
    // characters, and the ten {"n": ...} wrappings add 6 each, for about 61,060 in all and a
    // nesting twelve deep.
    json leaf = json::array();
    for (int i = 0; i < 40; ++i) leaf.push_back(10 + i);
    json inner = json::array();
    for (int i = 0; i < 500; ++i) inner.push_back(leaf);
    for (int level = 0; level < 10; ++level) inner = json{{"n", std::move(inner)}};
    return inner;
}

// The longest line a quote of outside text may make: the words around it, the quoted prefix and
// the mark.
constexpr std::size_t kLongestLine = 2 * platform::kOutsideTextShown + 256;

// Collects every console line through the logger's sink, so each case can check the lines that a
// received message produced.
class LargeMessageTest : public ResponseTest {
protected:
    void SetUp() override {
        ResponseTest::SetUp();
        // The base fixture has to be set up before the sink is installed. The sink may be called
        // from other threads, so console_ is guarded by consoleMutex_.
        services::VSKLogger::setSink([this](std::string_view line) {
            std::lock_guard lock(consoleMutex_);
            console_.emplace_back(line);
        });
    }
    void TearDown() override {
        // The sink is removed before the base teardown, so lines written while it tears down no
        // longer reach this fixture.
        services::VSKLogger::setSink(nullptr);
        ResponseTest::TearDown();
    }

    // The console lines that start with `prefix`.
    std::vector<std::string> consoleLines(const std::string& prefix) {
        std::lock_guard lock(consoleMutex_);
        return starting(console_, prefix);
    }
    // The messages of the SDK log entries that start with `prefix`.
    static std::vector<std::string> logEntries(const std::string& prefix) {
        std::vector<std::string> out;
        const auto logs = services::VeskSDKLogger::retrieveLogs();
        // Having no logs gives an empty list, which the case then reports as a failure through its
        // non-empty check.
        if (!logs) return out;
        for (const auto& entry : *logs) {
            // An entry without "msg" reads as empty text and matches no non-empty prefix.
            const std::string message = entry.value("msg", "");
            // rfind with position 0 looks for the prefix only at the start, so this is a
            // starts-with test.
            if (message.rfind(prefix, 0) == 0) out.push_back(message);
        }
        return out;
    }
    void answerOnLink(const json& response) {
        deliver(*session(), transport(), "ep-req", 1, response.dump());
    }
    void clientMessage(const json& message) {
        deliver(*session(), transport(), "ep-client-msg", 0, message.dump());
    }

    std::mutex consoleMutex_;
    std::vector<std::string> console_;
};

TEST_F(LargeMessageTest, EveryLineThatQuotesALargeMessageIsABoundedPrefix) {
    start();
    cacheMap();
    const json large = largeDocument();
    // The document is over fifty times the shown length, so a line that quoted it whole could
    // never meet kLongestLine.
    ASSERT_GT(large.dump().size(), 50 * platform::kOutsideTextShown);

    // Each case pairs a way of receiving the large message with the place its quotes end up.
    struct Case {
        const char* place;
        std::function<void()> receive;
        // The lines that quote the message, once it was received.
        std::function<std::vector<std::string>()> lines;
    };
    const Case cases[] = {
        {"console line of each response",
         [&] {
             json answer = response(1.0, 2.0);
             answer["Detail"] = large;
             answerOnLink(answer);
         },
         [&] { return consoleLines("DateString: response "); }},
        {"the app's text of the response's Timestamp",
         [&] {
             json answer = response(1.0, 2.0);
             answer["Timestamp"] = large;
             answerOnLink(answer);
         },
         [&] { return starting(app->take(), "receive:Timestamp: "); }},
        {"log entry of an answer that is no location response",
         [&] {
             // This case bypasses the link and hands processing an answer that has no location
             // fields.
             impl().responseProcessing().didReceiveLocationResponse(json{{"Detail", large}});
         },
         [] { return logEntries("Response doesn't include a valid map = "); }},
        {"kept zone note",
         [&] {
             clientMessage(
                 {{"type", "zone-event"}, {"recipient", "phone"}, {"message", {{"Extra", large}}}});
         },
         [&] {
             return std::vector<std::string>{fields().lastZoneNotification.get().value_or("")};
         }},
        {"kept proximity note, with its direction",
         [&] {
             // Both Extra and direction are large here, so both parts of the kept note have to be
             // cut.
             clientMessage({{"type", "zone-event-vb"},
                            {"recipient", "phone"},
                            {"message", {{"Extra", large}, {"direction", large}}}});
         },
         [&] {
             return std::vector<std::string>{fields().lastProximityNotification.get().value_or("")};
         }},
        {"the diagnostics' zone note",
         [&] {
             clientMessage(
                 {{"type", "zone-event"}, {"recipient", "phone"}, {"message", {{"Extra", large}}}});
         },
         [&] {
             return std::vector<std::string>{
                 impl().diagnosticsManager()->linkValues().lastZoneNotification.value_or("")};
         }},
        {"the diagnostics' proximity note",
         [&] {
             // Extra is short, so only the direction can make this note long.
             clientMessage({{"type", "zone-event-vb"},
                            {"recipient", "phone"},
                            {"message", {{"Extra", "desk"}, {"direction", large}}}});
         },
         [&] {
             return std::vector<std::string>{
                 impl().diagnosticsManager()->linkValues().lastProximityNotification.value_or("")};
         }},
        {"the map name of a response whose name is no text",
         [&] {
             json answer = response(1.0, 2.0);
             answer["MapName"] = large;
             answerOnLink(answer);
         },
         [&] { return std::vector<std::string>{fields().mapID.get().value_or("")}; }},
        {"console line of a maps reply",
         [&] { impl().maps().restMapsResponse(json::array({large})); },
         [&] { return consoleLines("restMapsResponse: "); }},
        {"log entries of an unusable UDP setup answer",
         [&] {
             // The address is the large document dumped as one string, so the quote is of text,
             // not of a nested object.
             impl().session().webSocketDidReceiveUDPSetup(
                 json{{"address", large.dump()}, {"aad", "a"}}.dump());
         },
         [] { return logEntries("UDP: host address is "); }},
    };
    services::VeskSDKLogger::setLoggingLevel(1);  // verbose entries kept too
    // Before each case the app's calls and the console are emptied. The SDK log is not cleared, so
    // earlier entries with the same prefix are checked again.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.place);
        app->take();
        {
            std::lock_guard lock(consoleMutex_);
            console_.clear();
        }
        c.receive();
        const auto lines = c.lines();
        // Without this check, a case whose lines never appeared would pass the loop below
        // vacuously.
        EXPECT_FALSE(lines.empty());
        for (const auto& line : lines) {
            EXPECT_LE(line.size(), kLongestLine);
            // Every line has to carry the cut mark as well as stay short, which shows the message
            // was cut and not dropped.
            EXPECT_NE(line.find("...[cut: "), std::string::npos) << line.substr(0, 200);
        }
    }
}

}  // namespace
}  // namespace vesk::central::testing
