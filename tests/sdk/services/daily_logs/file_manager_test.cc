// Daily log files: batches, local days, timestamps, the rate limit and clean-up by age, on the
// virtual runtime with a real directory.

#include "sdk/services/daily_logs/file_manager.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/runtime/virtual_runtime.h"
#include "platform/storage/atomic_file.h"
#include "sdk/services/logging/console_logger.h"

namespace vesk::services {
namespace {

namespace fs = std::filesystem;

// 2026-03-01T21:59:00Z, which is 23:59:00 on 1 March in the zone the tests use (UTC+2).
constexpr double kStart = 1772402340.0;

class FileManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* zone = std::getenv("TZ");
        savedZone_ = zone ? std::optional<std::string>(zone) : std::nullopt;
        ::setenv("TZ", "XST-2", 1);
        ::tzset();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() /
               ("vesk-daily-" + std::to_string(::getpid()) + "-" + info->name()) / "logs";
        fs::remove_all(dir_.parent_path());
        VSKFileManager::resetSharedWriteTime();
        VSKLogger::setSink([this](std::string_view line) {
            std::lock_guard lock(consoleMutex_);
            console_.emplace_back(line);
        });
    }

    void TearDown() override {
        VSKLogger::setSink(nullptr);
        VSKFileManager::resetSharedWriteTime();
        fs::remove_all(dir_.parent_path());
        if (savedZone_) {
            ::setenv("TZ", savedZone_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

    std::unique_ptr<VSKFileManager> make(std::int64_t batch) {
        return std::make_unique<VSKFileManager>(runtime_, dir_, batch);
    }
    std::optional<std::string> file(const std::string& day) const {
        return platform::readWholeFile(dir_ / (day + ".txt"));
    }
    std::vector<std::string> console() const {
        std::lock_guard lock(consoleMutex_);
        return console_;
    }
    // Sets the modification time of `path` to `secondsAgo` before the virtual now.
    void age(const fs::path& path, double secondsAgo) {
        const auto when =
            std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(
                static_cast<std::int64_t>((runtime_.clock().now() - secondsAgo) * 1000.0)));
        fs::last_write_time(path, std::chrono::file_clock::from_sys(when));
    }

    platform::VirtualRuntime runtime_{kStart};
    fs::path dir_;
    std::optional<std::string> savedZone_;
    mutable std::mutex consoleMutex_;
    std::vector<std::string> console_;
};

TEST_F(FileManagerTest, ABatchGoesToTodaysFileAtTheWriteThatFindsItFull) {
    auto logs = make(10);
    for (int i = 1; i <= 10; ++i) logs->writeText("line " + std::to_string(i));
    EXPECT_FALSE(file("2026-03-01").has_value());

    logs->writeText("line 11");
    std::string expected;
    for (int i = 1; i <= 10; ++i) expected += "line " + std::to_string(i) + "\n";
    EXPECT_EQ(file("2026-03-01"), expected);
    EXPECT_EQ(logs->bufferedData(), "line 11\n");

    // The next batch is appended, not written over the first.
    for (int i = 12; i <= 21; ++i) logs->writeText("line " + std::to_string(i));
    for (int i = 11; i <= 20; ++i) expected += "line " + std::to_string(i) + "\n";
    EXPECT_EQ(file("2026-03-01"), expected);
    EXPECT_EQ(console().at(1), "FM: line 1");  // after the line about creating the directory
}

TEST_F(FileManagerTest, WithABatchSizeOfZeroEachWriteWritesThePreviousLine) {
    auto logs = make(0);
    logs->writeData("a");
    EXPECT_EQ(file("2026-03-01"), "");
    logs->writeData("b");
    EXPECT_EQ(file("2026-03-01"), "a\n");
}

// The last lines are not lost at exit: an explicit flush and the end of the object write them.
TEST_F(FileManagerTest, BufferedLinesAreWrittenOnFlushAndWhenTheObjectEnds) {
    auto logs = make(10);
    logs->writeData("one");
    logs->writeData("two");
    logs->flush();
    EXPECT_EQ(file("2026-03-01"), "one\ntwo\n");
    EXPECT_EQ(logs->bufferedLines(), 0);
    logs->flush();
    EXPECT_EQ(file("2026-03-01"), "one\ntwo\n");

    logs->writeData("three");
    logs.reset();
    EXPECT_EQ(file("2026-03-01"), "one\ntwo\nthree\n");
}

// Names and stamps are in local time; a batch goes to the file of the day it is written out.
TEST_F(FileManagerTest, StampsAndFileNamesFollowTheLocalDay) {
    auto logs = make(10);
    logs->writeTextWithTimestamp("Reachable");
    EXPECT_EQ(logs->bufferedData(), "2026-03-01-23-59-00: -Reachable\n");
    runtime_.advance(120.0);
    logs->flush();
    EXPECT_FALSE(file("2026-03-01").has_value());
    EXPECT_EQ(file("2026-03-02"), "2026-03-01-23-59-00: -Reachable\n");
}

TEST_F(FileManagerTest, TheRateLimitedWriteWritesAtMostOncePerIntervalAcrossInstances) {
    auto first = make(10);
    auto second = make(10);
    first->writeTextOnceEvery("a", 10.0);  // starts the count
    runtime_.advance(10.0);
    first->writeTextOnceEvery("b", 10.0);  // not more than the interval
    EXPECT_EQ(first->bufferedLines(), 0);

    runtime_.advance(0.5);
    first->writeTextOnceEvery("c", 10.0);
    EXPECT_EQ(first->bufferedData(), "2026-03-01-23-59-10: -c\n");
    runtime_.advance(5.0);
    second->writeTextOnceEvery("d", 10.0);
    EXPECT_EQ(second->bufferedLines(), 0);
}

// What else a directory holds besides the daily logs: another store, a folder, names that merely
// resemble a day's file. Listing, reading and clean-up leave all of it alone.
void addNeighbours(const fs::path& dir) {
    ASSERT_TRUE(platform::writeFileAtomically(dir / "diagnostics.plist", "<plist/>"));
    ASSERT_TRUE(platform::writeFileAtomically(dir / "notes.txt", "n"));
    ASSERT_TRUE(platform::writeFileAtomically(dir / "2026-03-01.txt.bak", "b"));
    ASSERT_TRUE(platform::writeFileAtomically(dir / "2026-3-01.txt", "s"));
    fs::create_directories(dir / "DR" / "inner");
    fs::create_directory(dir / "2026-02-01.txt");  // a folder with a day's name
}

const std::vector<std::string> kNeighbours = {"2026-02-01.txt",    "2026-03-01.txt.bak",
                                              "2026-3-01.txt",     "DR",
                                              "diagnostics.plist", "notes.txt"};

std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(FileManagerTest, OldFilesAreRemovedByAge) {
    auto logs = make(10);
    addNeighbours(dir_);
    ASSERT_TRUE(platform::writeFileAtomically(dir_ / "2026-02-23.txt", "r"));
    ASSERT_TRUE(platform::writeFileAtomically(dir_ / "2026-02-22.txt", "o"));
    age(dir_ / "2026-02-23.txt", 7 * 86400.0 - 3600.0);
    age(dir_ / "2026-02-22.txt", 7 * 86400.0 + 1.0);
    for (const auto& name : kNeighbours) age(dir_ / name, 400 * 86400.0);

    // 30000 days is past what 32 bits of seconds hold; nothing is that old.
    logs->clearDataInPathMoreThanDays(30000);
    EXPECT_EQ(logs->getFilesInPath(),
              (std::vector<std::string>{"2026-02-22.txt", "2026-02-23.txt"}));

    logs->clearDataInPathMoreThanDays(7);
    EXPECT_EQ(logs->getFilesInPath(), std::vector<std::string>{"2026-02-23.txt"});
    EXPECT_EQ(console().back(),
              "Removed files older than 7d at path = " + (dir_ / "2026-02-22.txt").string());
    auto expected = kNeighbours;
    expected.push_back("2026-02-23.txt");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries(dir_), expected);
}

TEST_F(FileManagerTest, ListsReadsAndClearsItsOwnFilesOnly) {
    auto logs = make(10);  // creates the directory and its parent
    ASSERT_TRUE(fs::is_directory(dir_));
    addNeighbours(dir_);
    ASSERT_TRUE(platform::writeFileAtomically(dir_ / "2026-03-02.txt", "bee"));
    ASSERT_TRUE(platform::writeFileAtomically(dir_ / "2026-03-01.txt", "ay"));

    EXPECT_EQ(logs->getFilesInPath(),
              (std::vector<std::string>{"2026-03-01.txt", "2026-03-02.txt"}));
    EXPECT_EQ(logs->getDataInPath(), (std::map<std::string, std::string>{
                                         {"2026-03-01.txt", "ay"}, {"2026-03-02.txt", "bee"}}));
    logs->clearAfter(0.0);
    EXPECT_EQ(logs->getFilesInPath()->size(), 2U);

    logs->clearDataInPath();
    EXPECT_EQ(logs->getFilesInPath(), std::vector<std::string>{});
    EXPECT_EQ(entries(dir_), kNeighbours);
    EXPECT_TRUE(fs::exists(dir_ / "DR" / "inner"));

    fs::remove_all(dir_);
    EXPECT_FALSE(logs->getFilesInPath().has_value());
    EXPECT_TRUE(logs->getDataInPath().empty());
}

}  // namespace
}  // namespace vesk::services
