/*
 * Tests for the persisted log store of VeskSDKLogger, the writers of VeskLogEvent,
 * boundedJsonText, the console logger and the file writer. Entries are written with a LogCaller
 * and read back through retrieveLogs as a JSON object keyed by decimal counters. The tests cover
 * filtering by level, the fields of an entry, keys across counter resets and restarts, and the
 * upload cycle of sendLogs, resetPreparingLogs and resetLogs with its pending entries. They also
 * cover the caps on entries and bytes, stores that are corrupt or changed elsewhere, and writers
 * on many threads. Most run on SandboxTest, using its defaults_, runtime_ and restartProcess.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/storage/key_value_store.h"
#include "platform/text/bounded_text.h"
#include "sdk/services/logging/bounded_json_text.h"
#include "sdk/services/logging/console_logger.h"
#include "sdk/services/logging/log_event.h"
#include "sdk/services/logging/sdk_logger.h"
#include "sdk/services/logging/write_to_file.h"
#include "tests/sdk/services/sandbox_fixture.h"

namespace vesk::services {
namespace {

using nlohmann::json;

// Stands for a manager that writes log entries about itself.
class ScanManager {
public:
    // The virtual destructor makes the class polymorphic; the entry test expects the tag
    // BackgroundScanManager for an object seen through a ScanManager reference.
    virtual ~ScanManager() = default;
};
class BackgroundScanManager : public ScanManager {};

using LogTest = testing::SandboxTest;

// One value per writer; Alarm and AlarmClear both call logAlarmMessage and differ only in its last
// flag, and Verbose entries are stored with the level name INFO.
enum Op { Verbose, Debug, Stats, Warn, Error, Alarm, AlarmClear, Comment };

// The caller is given as a raw pointer, a null literal or a shared_ptr, all of which convert to
// LogCaller, as the nil-caller test shows.
void write(Op op, const LogCaller& caller, VeskLogEvent::Message message = "m") {
    switch (op) {
        case Verbose:
            VeskLogEvent::logVerboseMessage(message, caller);
            break;
        case Debug:
            VeskLogEvent::logDebugMessage(message, caller);
            break;
        case Stats:
            VeskLogEvent::logStatsMessage(message, caller);
            break;
        case Warn:
            VeskLogEvent::logWarnMessage(message, caller);
            break;
        case Error:
            VeskLogEvent::logErrorMessage(message, caller);
            break;
        case Alarm:
            VeskLogEvent::logAlarmMessage(message, caller, false);
            break;
        case AlarmClear:
            VeskLogEvent::logAlarmMessage(message, caller, true);
            break;
        case Comment:
            VeskLogEvent::logCommentMessage(message, caller);
            break;
    }
}

// The level names of the stored entries, in key order.
std::vector<std::string> storedLevels() {
    std::vector<std::string> levels;
    auto logs = VeskSDKLogger::retrieveLogs();
    if (!logs) return levels;
    // Walks keys 1 to size, so it assumes the keys run from 1 with no gaps; a missing key shows as
    // "?" through the empty-object default.
    for (int key = 1; key <= static_cast<int>(logs->size()); ++key) {
        levels.push_back(logs->value(std::to_string(key), json::object()).value("level", "?"));
    }
    return levels;
}

TEST_F(LogTest, EachLevelKeepsTheEntriesItsFilterPasses) {
    struct Case {
        std::int32_t set;
        std::int32_t expectedLevel;
        std::vector<std::string> kept;
    };
    // Each case gives the level set and the level read back: 0 reads back as 5, while 7 and -1 are
    // kept as given, and -1 keeps the same entries as 2.
    const std::vector<Case> cases = {
        {1, 1, {"INFO", "DEBUG", "STATS", "WARN", "ERROR", "ALARM", "ALARM CLEAR", "COMMENT"}},
        {2, 2, {"DEBUG", "STATS", "WARN", "ERROR", "ALARM", "ALARM CLEAR", "COMMENT"}},
        {3, 3, {"WARN", "ERROR", "ALARM", "ALARM CLEAR", "COMMENT"}},
        {4, 4, {"ERROR", "ALARM", "ALARM CLEAR", "COMMENT"}},
        {5, 5, {"ALARM", "ALARM CLEAR", "COMMENT"}},
        {0, 5, {"ALARM", "ALARM CLEAR", "COMMENT"}},
        {7, 7, {"ALARM", "ALARM CLEAR", "COMMENT"}},
        {-1, -1, {"DEBUG", "STATS", "WARN", "ERROR", "ALARM", "ALARM CLEAR", "COMMENT"}},
    };
    ScanManager manager;
    for (const auto& c : cases) {
        SCOPED_TRACE("level " + std::to_string(c.set));
        // Both resets run so each case starts with no store and its entries from key 1, which
        // storedLevels relies on.
        VeskSDKLogger::resetLogs();
        VeskSDKLogger::resetProcessState();
        VeskSDKLogger::setLoggingLevel(c.set);
        EXPECT_EQ(VeskSDKLogger::getLoggingLevel(), c.expectedLevel);
        // Every writer is called once, so kept lists exactly the level names the filter lets
        // through, in call order.
        for (Op op : {Verbose, Debug, Stats, Warn, Error, Alarm, AlarmClear, Comment})
            write(op, &manager);
        EXPECT_EQ(storedLevels(), c.kept);
    }
}

TEST_F(LogTest, TheProcessStartsAtLevelThreeAndTheUserLevelIsKeptApart) {
    // A fresh process reads level 3 for both values.
    EXPECT_EQ(VeskSDKLogger::getLoggingLevel(), 3);
    EXPECT_EQ(VeskSDKLogger::getUserSetLogLevel(), 3);
    VeskSDKLogger::setUserSetLogLevel(1);
    EXPECT_EQ(VeskSDKLogger::getUserSetLogLevel(), 1);
    // Setting the user level leaves the logging level that filters entries unchanged.
    EXPECT_EQ(VeskSDKLogger::getLoggingLevel(), 3);
    VeskSDKLogger::setUserSetLogLevel(0);
    // 0 is kept as the user level, while setLoggingLevel turned 0 into 5.
    EXPECT_EQ(VeskSDKLogger::getUserSetLogLevel(), 0);
}

TEST_F(LogTest, ANilCallerWritesNothingAtAnyLevel) {
    VeskSDKLogger::setLoggingLevel(1);
    const ScanManager* none = nullptr;
    // Level 1 passes every writer, so the empty store shows that the null caller alone stops the
    // entry.
    for (Op op : {Verbose, Debug, Stats, Warn, Error, Alarm, AlarmClear, Comment}) {
        write(op, nullptr);
        write(op, none);
        write(op, std::shared_ptr<ScanManager>());
    }
    EXPECT_FALSE(VeskSDKLogger::retrieveLogs().has_value());
}

TEST_F(LogTest, AnEntryRecordsTimeLevelCallerClassAndMessage) {
    runtime_.advance(3723.4567);  // 01:02:03.456 on the first day of the virtual clock
    BackgroundScanManager manager;
    const ScanManager& asBase = manager;
    VeskLogEvent::logWarnMessage("scan restarted", &asBase);
    // A nullopt message leaves the entry with no msg member, and ofClass tags it with the static
    // class name.
    VeskLogEvent::logCommentMessage(std::nullopt, LogCaller::ofClass<ScanManager>());
    // The byte 0xFF is not valid UTF-8 and is stored as U+FFFD, whose bytes are EF BF BD.
    VeskLogEvent::logErrorMessage(std::string("bad \xff byte"),
                                  LogCaller::named("VeskRestApiManager"));

    const json logs = *VeskSDKLogger::retrieveLogs();
    // The fraction is cut, not rounded: 3723.4567 seconds is shown as .456, not .457.
    EXPECT_EQ(logs["1"], (json{{"timestamp", "2026-01-01T01:02:03.456+0000"},
                               {"level", "WARN"},
                               {"tag", "BackgroundScanManager"},
                               {"msg", "scan restarted"}}));
    EXPECT_EQ(logs["2"], (json{{"timestamp", "2026-01-01T01:02:03.456+0000"},
                               {"level", "COMMENT"},
                               {"tag", "ScanManager"}}));
    EXPECT_EQ(logs["3"]["tag"], "VeskRestApiManager");
    EXPECT_EQ(logs["3"]["msg"], "bad \xEF\xBF\xBD byte");
}

TEST_F(LogTest, TheFirstEntryOfANewProcessCreatesTheStoreUnderKeyOne) {
    EXPECT_FALSE(VeskSDKLogger::retrieveLogs().has_value());
    VeskLogEvent::logWarnMessage("first", LogCaller::named("A"));
    // Reading after the restart shows the entry reached the persisted defaults, not only memory.
    restartProcess();  // read back from the file
    const auto logs = VeskSDKLogger::retrieveLogs();
    ASSERT_TRUE(logs.has_value());
    EXPECT_EQ(logs->size(), 1u);
    EXPECT_EQ((*logs)["1"]["msg"], "first");
}

TEST_F(LogTest, NeitherACounterResetNorARestartOverwritesAStoredEntry) {
    const LogCaller caller = LogCaller::named("VeskWebSocketManager");
    VeskLogEvent::logWarnMessage("a", caller);
    VeskLogEvent::logWarnMessage("b", caller);
    // Resetting the counter to 0 must not send the next entry to key 1: "c" still lands on key 3.
    VeskSDKLogger::resetCounter();
    EXPECT_EQ(VeskSDKLogger::logCounter(), 0);
    VeskLogEvent::logWarnMessage("c", caller);
    restartProcess();
    VeskLogEvent::logWarnMessage("d", caller);

    const json logs = *VeskSDKLogger::retrieveLogs();
    // The whole store is compared with one built from keys 1 to 4, so any extra key fails the
    // test.
    EXPECT_EQ(logs, (json{{"1", logs["1"]}, {"2", logs["2"]}, {"3", logs["3"]}, {"4", logs["4"]}}));
    EXPECT_EQ(logs["1"]["msg"], "a");
    EXPECT_EQ(logs["2"]["msg"], "b");
    EXPECT_EQ(logs["3"]["msg"], "c");
    EXPECT_EQ(logs["4"]["msg"], "d");
}

TEST_F(LogTest, SendLogsEntersThePreparingStateOnlyWhenThereIsAStore) {
    // With no store, sendLogs returns nothing and does not start preparing.
    EXPECT_FALSE(VeskSDKLogger::sendLogs().has_value());
    EXPECT_FALSE(VeskSDKLogger::isPreparingLogs());

    VeskLogEvent::logWarnMessage("stored", LogCaller::named("A"));
    const auto sent = VeskSDKLogger::sendLogs();
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ((*sent)["1"]["msg"], "stored");
    EXPECT_TRUE(VeskSDKLogger::isPreparingLogs());
    // While preparing, another send and sendCacheLogs both return nothing.
    EXPECT_FALSE(VeskSDKLogger::sendLogs().has_value());
    EXPECT_FALSE(VeskSDKLogger::sendCacheLogs().has_value());

    VeskSDKLogger::resetPreparingLogs();
    EXPECT_FALSE(VeskSDKLogger::isPreparingLogs());
    // Ending the preparing state leaves the store in place, so sendCacheLogs finds it again.
    EXPECT_TRUE(VeskSDKLogger::sendCacheLogs().has_value());
}

TEST_F(LogTest, EntriesWrittenWhileAnUploadIsPreparedArePendingAndStillPersisted) {
    const LogCaller caller = LogCaller::named("A");
    VeskLogEvent::logWarnMessage("before", caller);
    ASSERT_TRUE(VeskSDKLogger::sendLogs().has_value());
    for (const char* text : {"x", "y", "z"}) VeskLogEvent::logWarnMessage(text, caller);

    // Entries written after the send are pending and keep counting on from the sent entry, as keys
    // 2 to 4.
    const json pending = *VeskSDKLogger::pendingLogs();
    EXPECT_EQ(pending.size(), 3u);
    EXPECT_EQ(pending["2"]["msg"], "x");
    EXPECT_EQ(pending["3"]["msg"], "y");
    EXPECT_EQ(pending["4"]["msg"], "z");

    // The upload is never confirmed and the process ends: nothing written meanwhile is lost.
    restartProcess();
    const json stored = *VeskSDKLogger::retrieveLogs();
    EXPECT_EQ(stored.size(), 4u);
    EXPECT_EQ(stored["4"]["msg"], "z");
}

TEST_F(LogTest, ResetLogsWhilePreparingKeepsExactlyThePendingEntries) {
    const LogCaller caller = LogCaller::named("A");
    VeskLogEvent::logWarnMessage("uploaded", caller);
    ASSERT_TRUE(VeskSDKLogger::sendLogs().has_value());
    VeskLogEvent::logWarnMessage("later", caller);

    // resetLogs while preparing counts as the upload having gone: the sent entry goes, the pending
    // one stays under its own key, and the preparing state and the pending set end.
    VeskSDKLogger::resetLogs();
    EXPECT_FALSE(VeskSDKLogger::isPreparingLogs());
    EXPECT_FALSE(VeskSDKLogger::pendingLogs().has_value());
    const json stored = *VeskSDKLogger::retrieveLogs();
    EXPECT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored["2"]["msg"], "later");

    VeskLogEvent::logWarnMessage("next", caller);  // the key goes on above the kept entry
    EXPECT_EQ((*VeskSDKLogger::retrieveLogs())["3"]["msg"], "next");
}

TEST_F(LogTest, ResetLogsOutsideAnUploadOrWithNothingPendingRemovesTheStore) {
    VeskLogEvent::logWarnMessage("a", LogCaller::named("A"));
    // With nothing pending, resetLogs removes the store both outside an upload and while one is
    // prepared.
    VeskSDKLogger::resetLogs();
    EXPECT_FALSE(VeskSDKLogger::retrieveLogs().has_value());

    VeskLogEvent::logWarnMessage("b", LogCaller::named("A"));
    ASSERT_TRUE(VeskSDKLogger::sendLogs().has_value());
    VeskSDKLogger::resetLogs();
    EXPECT_FALSE(VeskSDKLogger::retrieveLogs().has_value());
    EXPECT_FALSE(VeskSDKLogger::isPreparingLogs());
}

TEST_F(LogTest, EveryEntryIsUploadedExactlyOnceWhateverTheUploadsMeet) {
    // An uploader against the store. Steps: "log X" writes an entry with the message X; "take"
    // takes the stored batch (nothing while another is out); "fail" is its message not handed
    // over; "went" is the message of the batch last taken handed over (its entries count as
    // uploaded), also when it comes after a "fail" that the start of location updates caused;
    // "restart" is a new process over the written-out user defaults. Afterwards uploads that go
    // drain the store.
    struct Case {
        const char* name;
        std::vector<std::string> steps;
    };
    const std::vector<Case> cases = {
        {"one batch goes", {"log a", "take", "log b", "went"}},
        {"a failed batch goes next time", {"log a", "take", "fail", "take", "went"}},
        {"logged while a failed batch was out", {"log a", "take", "log b", "fail", "take", "went"}},
        {"logged around a failure and the retry",
         {"log a", "take", "log b", "fail", "log c", "take", "log d", "went"}},
        {"the batch went after its preparing state was ended",
         {"log a", "take", "log b", "fail", "log c", "went"}},
        {"a second take while one is out gets nothing",
         {"log a", "take", "take", "log b", "went", "take", "went"}},
        {"failures in a row",
         {"log a", "take", "fail", "log b", "take", "log c", "fail", "take", "log d", "fail",
          "log e", "take", "went"}},
        {"a failed batch outlives a restart",
         {"log a", "take", "log b", "fail", "restart", "log c", "take", "went"}},
    };
    const LogCaller caller = LogCaller::named("A");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts in a fresh process with the store key removed, so nothing from an
        // earlier case is counted.
        restartProcess();
        defaults_->remove(VeskSDKLogger::kStoreKey);
        std::multiset<std::string> uploaded;
        std::set<std::string> logged;
        json batch;
        // Records the messages of the batch last taken and calls resetLogs, which is how an upload
        // is confirmed here; a take that got nothing leaves batch as it was.
        auto went = [&] {
            for (const auto& [key, entry] : batch.items()) uploaded.insert(entry.value("msg", "?"));
            VeskSDKLogger::resetLogs();
        };
        for (const auto& step : c.steps) {
            if (step.starts_with("log ")) {
                logged.insert(step.substr(4));
                VeskLogEvent::logWarnMessage(step.substr(4), caller);
            } else if (step == "take") {
                if (auto taken = VeskSDKLogger::sendLogs()) batch = std::move(*taken);
            } else if (step == "fail") {
                // A failure only ends the preparing state; the store is left as it is.
                VeskSDKLogger::resetPreparingLogs();
            } else if (step == "went") {
                went();
            } else if (step == "restart") {
                restartProcess();
            }
        }
        // Up to five rounds of take and confirm, stopping when sendLogs returns nothing, empty
        // whatever the steps left behind.
        for (int drain = 0; drain < 5; ++drain) {
            auto taken = VeskSDKLogger::sendLogs();
            if (!taken) break;
            batch = std::move(*taken);
            went();
        }
        EXPECT_FALSE(VeskSDKLogger::retrieveLogs().has_value());
        // Messages are distinct in each case, so a multiset equal to the set means each message
        // was uploaded once: a repeat would appear twice and a loss not at all.
        EXPECT_EQ(uploaded, std::multiset<std::string>(logged.begin(), logged.end()));
    }
}

TEST_F(LogTest, TheStoreDropsItsOldestEntriesBeyondTheCap) {
    // With a cap of 3, twelve entries leave only the three with the highest counters.
    VeskSDKLogger::setMaxStoredEntries(3);
    const LogCaller caller = LogCaller::named("A");
    for (int i = 1; i <= 12; ++i) VeskLogEvent::logWarnMessage(std::to_string(i), caller);
    const json logs = *VeskSDKLogger::retrieveLogs();
    // Keys 10, 11 and 12 stay: oldest means lowest counter, not first in text order.
    EXPECT_EQ(logs, (json{{"10", logs["10"]}, {"11", logs["11"]}, {"12", logs["12"]}}));
    EXPECT_EQ(logs["12"]["msg"], "12");

    ASSERT_TRUE(VeskSDKLogger::sendLogs().has_value());
    for (int i = 13; i <= 17; ++i) VeskLogEvent::logWarnMessage(std::to_string(i), caller);
    const json pending = *VeskSDKLogger::pendingLogs();
    // The pending entries are capped the same way: of 13 to 17, only 15, 16 and 17 stay.
    EXPECT_EQ(pending, (json{{"15", pending["15"]}, {"16", pending["16"]}, {"17", pending["17"]}}));
}

// What the stored entries' texts add up to.
std::size_t storedTextBytes(const json& logs) {
    // Counts each entry's key and its string values, not member names or other values;
    // {"1":{"level":"WARN","msg":"a"}} counts 1 + 4 + 1 = 6.
    std::size_t bytes = 0;
    for (auto it = logs.begin(); it != logs.end(); ++it) {
        bytes += it.key().size();
        for (const auto& member : *it) {
            if (member.is_string()) bytes += member.get_ref<const std::string&>().size();
        }
    }
    return bytes;
}

// The entries hold counters lowest..highest with none missing.
void expectKeysFromTo(const json& logs, std::int64_t lowest, std::int64_t highest) {
    // The size check together with every key being present means the entries are exactly that
    // range.
    EXPECT_EQ(logs.size(), static_cast<std::size_t>(highest - lowest + 1));
    for (std::int64_t key = lowest; key <= highest; ++key) {
        EXPECT_TRUE(logs.contains(std::to_string(key))) << key;
    }
}

// Large messages: each entry keeps a bounded prefix, and the store (and the entries pending while
// an upload is prepared) keep within a byte budget by dropping their oldest entries, in memory and
// in the persisted user defaults; a store an older version left larger shrinks on the next entry.
TEST_F(LogTest, LargeMessagesAreCutAndTheStoreKeepsWithinItsByteBudget) {
    const LogCaller caller = LogCaller::named("A");
    // Three times the message limit, so every entry is cut.
    const std::string large(3 * VeskLogEvent::kMaxMessageBytes, 'x');
    const auto message = [&](int i) { return std::to_string(i) + ":" + large; };
    // More than the budget holds of the longest entries.
    const int count =
        static_cast<int>(VeskSDKLogger::kMaxStoredBytes / VeskLogEvent::kMaxMessageBytes) + 64;
    for (int i = 1; i <= count; ++i) VeskLogEvent::logWarnMessage(message(i), caller);

    json logs = *VeskSDKLogger::retrieveLogs();
    // The newest entry keeps the bounded prefix of its message.
    EXPECT_EQ(logs[std::to_string(count)]["msg"],
              platform::boundedText(message(count), VeskLogEvent::kMaxMessageBytes));
    EXPECT_LE(storedTextBytes(logs), VeskSDKLogger::kMaxStoredBytes);
    // More than half the budget stays filled, so dropping does not go far beyond what the budget
    // needs.
    EXPECT_GT(storedTextBytes(logs), VeskSDKLogger::kMaxStoredBytes / 2);
    EXPECT_LT(logs.size(), static_cast<std::size_t>(count));
    expectKeysFromTo(logs, count - static_cast<int>(logs.size()) + 1, count);
    ASSERT_TRUE(defaults_->synchronize());
    // After synchronize, the persisted defaults file stays under twice the budget, so the written
    // copy is bounded too.
    EXPECT_LT(std::filesystem::file_size(defaultsFile()), 2 * VeskSDKLogger::kMaxStoredBytes);

    ASSERT_TRUE(VeskSDKLogger::sendLogs().has_value());
    for (int i = count + 1; i <= 2 * count; ++i) VeskLogEvent::logWarnMessage(message(i), caller);
    const json pending = *VeskSDKLogger::pendingLogs();
    EXPECT_LE(storedTextBytes(pending), VeskSDKLogger::kMaxStoredBytes);
    // Entries pending during an upload keep to the same budget and stay the newest contiguous run,
    // up to 2 * count.
    expectKeysFromTo(pending, 2 * count - static_cast<int>(pending.size()) + 1, 2 * count);
    EXPECT_LE(storedTextBytes(*VeskSDKLogger::retrieveLogs()), VeskSDKLogger::kMaxStoredBytes);

    // A store of 64 entries of a MiB each, as an unbounded version could leave it.
    json old = json::object();
    for (int i = 1; i <= 64; ++i) {
        old[std::to_string(i)] = {{"level", "WARN"}, {"msg", std::string(1 << 20, 'o')}};
    }
    defaults_->set(VeskSDKLogger::kStoreKey, old);
    restartProcess();
    VeskLogEvent::logWarnMessage("new", caller);
    logs = *VeskSDKLogger::retrieveLogs();
    EXPECT_LE(storedTextBytes(logs), VeskSDKLogger::kMaxStoredBytes);
    // The next key is 65, one above the old highest, even after the restart; the oldest of the 64
    // large entries were dropped.
    expectKeysFromTo(logs, 65 - static_cast<int>(logs.size()) + 1, 65);
    EXPECT_EQ(logs["65"]["msg"], "new");
}

// A document from outside is written, for a line or a note, as a bounded prefix of its JSON text;
// one that fits is written as dump() writes it.
TEST(BoundedJsonText, ShowsAPrefixOfALargeDocument) {
    const json small = {{"a", {1, 2.5, "x\"y"}}, {"b", nullptr}};
    EXPECT_EQ(boundedJsonText(small), small.dump());
    // The invalid byte is written as U+FFFD inside the quoted string.
    EXPECT_EQ(boundedJsonText(json("bad \xff byte")), "\"bad \xEF\xBF\xBD byte\"");

    json large = json::array();
    for (int i = 0; i < 10000; ++i) large.push_back({{"k", i}, {"t", "\u00e9t\u00e9"}});
    const std::string full = large.dump();
    for (const std::size_t limit : {std::size_t{1}, std::size_t{1000}, std::size_t{4096}}) {
        SCOPED_TRACE(limit);
        const std::string cut = boundedJsonText(large, limit);
        // A cut text ends with this mark naming the limit; for limit 1 the prefix is just the "["
        // that opens the array's text.
        const std::string mark = "...[cut: more than " + std::to_string(limit) + " bytes]";
        ASSERT_GT(cut.size(), mark.size());
        const std::string prefix = cut.substr(0, cut.size() - mark.size());
        EXPECT_EQ(cut.substr(prefix.size()), mark);
        EXPECT_LE(prefix.size(), limit);
        EXPECT_GT(prefix.size() + 2, limit);  // a two-byte letter may end it early
        // The prefix must match the start of the full dump byte for byte.
        EXPECT_EQ(full.compare(0, prefix.size(), prefix), 0);
    }
}

TEST_F(LogTest, AStoredValueThatIsNotALogDictionaryIsReplacedOnTheNextEntry) {
    defaults_->set(VeskSDKLogger::kStoreKey, "not a dictionary");
    // A stored value that is no dictionary counts as no store for reading and for sending.
    EXPECT_FALSE(VeskSDKLogger::retrieveLogs().has_value());
    EXPECT_FALSE(VeskSDKLogger::sendLogs().has_value());
    VeskLogEvent::logWarnMessage("fresh", LogCaller::named("A"));
    // The next entry replaces the value with a new store holding only key 1.
    EXPECT_EQ(*VeskSDKLogger::retrieveLogs(), (json{{"1", (*VeskSDKLogger::retrieveLogs())["1"]}}));
}

TEST_F(LogTest, AStoreChangedElsewhereIsReadAgainBeforeTheNextKeyIsChosen) {
    VeskLogEvent::logWarnMessage("ours", LogCaller::named("A"));
    defaults_->set(VeskSDKLogger::kStoreKey, json{{"1", {{"msg", "ours"}}},
                                                  {"40", {{"msg", "theirs"}}},
                                                  {"note", {{"msg", "odd key"}}}});
    VeskSDKLogger::setMaxStoredEntries(3);
    // The store is read again here, so the new key is 41, one above the highest counter found, and
    // the cap of 3 then trims it.
    VeskLogEvent::logWarnMessage("next", LogCaller::named("A"));
    const json logs = *VeskSDKLogger::retrieveLogs();
    EXPECT_EQ(logs["40"]["msg"], "theirs");
    EXPECT_EQ(logs["41"]["msg"], "next");
    // Keys 1, 40 and 41 stay; "note" is dropped before any counter key.
    EXPECT_EQ(logs.size(), 3u);
    EXPECT_FALSE(logs.contains("note"));  // a key that is no counter goes first
}

TEST_F(LogTest, EntriesFromManyThreadsAreAllKeptUnderDistinctKeys) {
    constexpr int kThreads = 4;
    constexpr int kEach = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kEach; ++i) {
                VeskLogEvent::logErrorMessage(std::to_string(t) + ":" + std::to_string(i),
                                              LogCaller::named("T"));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    const json logs = *VeskSDKLogger::retrieveLogs();
    // 4 threads times 50 entries makes 200 keys; equal counts of keys and distinct messages show
    // no key was reused and no entry lost.
    ASSERT_EQ(logs.size(), static_cast<std::size_t>(kThreads * kEach));
    std::set<std::string> messages;
    for (const auto& entry : logs) messages.insert(entry["msg"].get<std::string>());
    EXPECT_EQ(messages.size(), static_cast<std::size_t>(kThreads * kEach));
}

TEST_F(LogTest, ConsoleLinesArePrintedOrDroppedAndNeverStored) {
    std::vector<std::string> lines;
    // The sink records each printed line in place of normal printing.
    VSKLogger::setSink([&](std::string_view line) { lines.emplace_back(line); });
    VSKLogger::debug("d");
    VSKLogger::warn("abc");
    VSKLogger::fatal("f");
    VSKLogger::info("i");
    VSKLogger::error("e");
    VSKLogger::infoPacket("p");
    // The sink holds a reference to lines, so it is cleared before lines goes out of scope.
    VSKLogger::setSink(nullptr);
    // Only debug, warn and fatal print here, each as "LEVEL: = message"; info, error and
    // infoPacket print nothing.
    EXPECT_EQ(lines, (std::vector<std::string>{"DEBUG: = d", "WARN: = abc", "FATAL: = f"}));
    // Console lines never reach the log store.
    EXPECT_FALSE(VeskSDKLogger::retrieveLogs().has_value());
}

TEST_F(LogTest, WriteToFileAppendsWithoutSeparators) {
    WriteToFile::writeToFile("a");
    WriteToFile::writeToFile("b");
    // The file lives in the documents directory under kFileName; two writes read back as "ab",
    // with no separator between them.
    std::ifstream file(platform::Paths::documentsDirectory() / WriteToFile::kFileName);
    std::string contents((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(contents, "ab");
}

}  // namespace
}  // namespace vesk::services
