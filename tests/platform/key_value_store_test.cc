/*
 * Tests KeyValueStore, which keeps JSON values under string keys in a property-list file. Each
 * test works in its own temporary directory. It opens a store over the file, changes it, then
 * opens a second store over the same file to see what was written. The cases cover typed readers
 * and their conversions, deletion, and damaged files that are renamed aside and reported. They
 * also cover the nesting limit, writes that a VirtualRuntime delays and batches, and writes that
 * fail and stay pending.
 */
#include "platform/storage/key_value_store.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "platform/runtime/virtual_runtime.h"
#include "platform/storage/atomic_file.h"
#include "platform/storage/plist_codec.h"

namespace vesk::platform {
namespace {

namespace fs = std::filesystem;

class KeyValueStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The directory name carries the process id and the test's name, so runs and tests never
        // share files. Removing it first clears whatever an interrupted run left.
        dir_ = fs::temp_directory_path() /
               ("vesk-kv-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        file_ = dir_ / "defaults.plist";
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path dir_;
    fs::path file_;
};

TEST_F(KeyValueStoreTest, ValuesSurviveANewStoreOverTheSameFile) {
    // Mixes integers, a real, a string and a boolean in one array and holds an empty object, so
    // both kinds of container must round-trip.
    const nlohmann::json nested = {{"list", {1, -2, 3.5, "four", true}},
                                   {"empty", nlohmann::json::object()}};
    {
        auto store = KeyValueStore::open(file_);
        store->set("vesk_uuid", "0f8fad5b-d9cb-469f-a165-70867728950e");
        store->set("negative", -42);
        // 2 to the 40th is beyond 32 bits, so integers must be kept at 64 bits.
        store->set("big", std::int64_t{1} << 40);
        store->set("real", 0.125);
        store->set("flag", true);
        store->set("nested", nested);
        // Raw bytes including 0x00 and 0xff, which must come back as binary rather than text.
        store->set("bytes", nlohmann::json::binary({0x00, 0x01, 0xff}));
    }
    // The first store has been destroyed, so this reads only what reached the file.
    auto reopened = KeyValueStore::open(file_);
    EXPECT_EQ(reopened->string("vesk_uuid"), "0f8fad5b-d9cb-469f-a165-70867728950e");
    EXPECT_EQ(reopened->integer("negative"), -42);
    EXPECT_EQ(reopened->integer("big"), std::int64_t{1} << 40);
    EXPECT_DOUBLE_EQ(reopened->real("real"), 0.125);
    EXPECT_TRUE(reopened->boolean("flag"));
    EXPECT_EQ(*reopened->value("nested"), nested);
    EXPECT_EQ(reopened->value("bytes")->get_binary(), nlohmann::json::binary_t({0x00, 0x01, 0xff}));
}

TEST_F(KeyValueStoreTest, TypedReadersConvertLikeUserDefaults) {
    auto store = KeyValueStore::open(file_);
    store->set("int", 7);
    store->set("real", 2.9);
    store->set("text", "12");
    store->set("flag", true);
    EXPECT_EQ(store->integer("missing"), 0);
    // 2.9 reads as 2, so reals are truncated. The text 12 is parsed, and true reads as 1.
    EXPECT_EQ(store->integer("real"), 2);
    EXPECT_EQ(store->integer("text"), 12);
    EXPECT_EQ(store->integer("flag"), 1);
    EXPECT_DOUBLE_EQ(store->real("int"), 7.0);
    EXPECT_FALSE(store->boolean("missing"));
    EXPECT_TRUE(store->boolean("int"));
    // A number does not read as text: string gives no value rather than converting.
    EXPECT_EQ(store->string("int"), std::nullopt);

    // Reals beyond the integer range saturate; not-a-number reads as 0.
    store->set("huge", 1e300);
    store->set("tiny", -1e300);
    store->set("nan", std::nan(""));
    EXPECT_EQ(store->integer("huge"), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(store->integer("tiny"), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(store->integer("nan"), 0);
}

TEST_F(KeyValueStoreTest, NullAndRemoveDeleteEntries) {
    auto store = KeyValueStore::open(file_);
    store->set("a", 1);
    store->set("b", 2);
    // Setting null deletes the key like remove does, and an update that leaves null under a
    // missing key must not create it.
    store->set("a", nullptr);
    store->remove("b");
    store->update("c", [](nlohmann::json& value) { value = nullptr; });
    EXPECT_FALSE(store->value("a"));
    EXPECT_FALSE(store->value("b"));
    EXPECT_FALSE(store->value("c"));
    // The file itself must hold an empty dictionary, not keys with null values.
    EXPECT_EQ(*fromXmlPropertyList(*readWholeFile(file_)), nlohmann::json::object());
}

// A property-list file holding `value` under the key "k".
std::string plistWith(const std::string& value) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>k</key>" +
           value + "</dict></plist>\n";
}

// Wraps one integer in `levels` arrays, so 2 gives
// <array><array><integer>1</integer></array></array>.
std::string nestedArrays(std::size_t levels) {
    std::string text;
    for (std::size_t i = 0; i < levels; ++i) text += "<array>";
    text += "<integer>1</integer>";
    for (std::size_t i = 0; i < levels; ++i) text += "</array>";
    return text;
}

TEST_F(KeyValueStoreTest, DamagedFileIsSetAsideReportedAndTheStoreStartsEmpty) {
    // Cases with NUL bytes pass an explicit length (20 and 39) so the byte stays in the string;
    // built from the literal alone, the text would end at it.
    const struct {
        const char* label;
        std::string contents;
        std::string why;
    } cases[] = {
        {"cut short", "<plist><dict><key>broken", "not an XML property list"},
        {"empty", "", "empty"},
        {"not a dictionary", "<plist version=\"1.0\"><array/></plist>", "not a dictionary"},
        // Deep enough to exhaust the stack in the recursive conversion and release of the tree.
        {"nested too deeply", plistWith(nestedArrays(200000)), "nested deeper than 100 levels"},
        // XML has no NUL character: as a byte or as a reference, the same text is refused alike.
        {"a NUL byte in a string", plistWith(std::string("<string>a\0b</string>", 20)),
         "holds a NUL character"},
        {"a NUL byte in a key",
         plistWith(std::string("<string>v</string><key>k\0x</key><true/>", 39)),
         "holds a NUL character"},
        {"a NUL character reference", plistWith("<string>a&#0;b</string>"),
         "not an XML property list"},
        // The whole text is read: nothing but blanks, comments and instructions after the list.
        {"text after the list", plistWith("<string>v</string>") + "junk",
         "not an XML property list"},
        {"a second list after it", plistWith("<string>v</string>") + plistWith("<true/>"),
         "not an XML property list"},
        {"a second value in the list",
         "<plist version=\"1.0\"><dict><key>k</key><true/></dict><dict/></plist>",
         "not an XML property list"},
        {"no end tag", "<plist version=\"1.0\"><dict><key>k</key><true/></dict>",
         "not an XML property list"},
    };
    // Where a damaged file is moved: the same path with .unreadable appended.
    const fs::path aside = file_.string() + ".unreadable";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case starts from an empty directory, so no file set aside by an earlier case is
        // present.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        std::ofstream(file_, std::ios::binary) << c.contents;
        auto store = KeyValueStore::open(file_);
        EXPECT_FALSE(store->value("k"));
        ASSERT_TRUE(store->openProblem());
        // The report names the file, the reason and where the file was moved.
        EXPECT_EQ(*store->openProblem(), "user defaults " + file_.string() + ": " + c.why +
                                             "; set aside as " + aside.string());
        EXPECT_FALSE(fs::exists(file_));
        // The bytes set aside are exactly those written.
        EXPECT_EQ(readWholeFile(aside), c.contents);
        // The next write starts a fresh store; the damaged file stays where it was put.
        store->set("k", "v");
        auto reopened = KeyValueStore::open(file_);
        EXPECT_EQ(reopened->string("k"), "v");
        EXPECT_FALSE(reopened->openProblem());
        // The write must neither overwrite nor remove the file set aside.
        EXPECT_EQ(readWholeFile(aside), c.contents);
    }
}

TEST_F(KeyValueStoreTest, BlanksCommentsAndInstructionsAroundTheListAreRead) {
    fs::create_directories(dir_);
    std::ofstream(file_, std::ios::binary)
        << "<!-- before -->\n" + plistWith("<string>v</string>") + "\n<!-- after --><?pi x?>\n\n";
    EXPECT_EQ(KeyValueStore::open(file_)->string("k"), "v");
}

TEST_F(KeyValueStoreTest, NestingWithinTheLimitIsRead) {
    fs::create_directories(dir_);
    // kMaxPropertyListDepth - 1 arrays inside the dictionary are expected to load in full.
    std::ofstream(file_, std::ios::binary) << plistWith(nestedArrays(kMaxPropertyListDepth - 1));
    nlohmann::json expected = 1;
    // Wraps 1 in a one-element array once per level, kMaxPropertyListDepth - 1 times, matching
    // what was written.
    for (std::size_t i = 0; i + 1 < kMaxPropertyListDepth; ++i) expected = {expected};
    EXPECT_EQ(KeyValueStore::open(file_)->value("k"), expected);
}

TEST_F(KeyValueStoreTest, WithARuntimeChangesAreWrittenTogetherAfterTheDelay) {
    VirtualRuntime runtime;
    // Opened with a delay of 1.0 on a virtual runtime, whose clock moves only through advance.
    auto store = KeyValueStore::open(file_, &runtime, 1.0);
    store->set("first", 1);
    for (int i = 0; i < 100; ++i) {
        store->update("log", [i](nlohmann::json& log) { log[std::to_string(i)] = i; });
    }
    EXPECT_FALSE(fs::exists(file_));
    // Half the delay has passed, and nothing is written yet though 101 changes are pending.
    runtime.advance(0.5);
    EXPECT_FALSE(fs::exists(file_));
    // 0.5 + 0.6 = 1.1 passes the delay, so all the changes appear in one write.
    runtime.advance(0.6);
    ASSERT_TRUE(fs::exists(file_));
    auto reopened = KeyValueStore::open(file_);
    EXPECT_EQ(reopened->integer("first"), 1);
    EXPECT_EQ(reopened->value("log")->size(), 100u);

    store->set("second", 2);
    store.reset();  // the last owner writes what is pending
    EXPECT_EQ(KeyValueStore::open(file_)->integer("second"), 2);
}

TEST_F(KeyValueStoreTest, FailedWriteKeepsChangesPendingAndReportsIt) {
    fs::create_directories(dir_);
    fs::create_directories(file_);  // a directory where the file should be: rename fails
    auto store = KeyValueStore::open(file_);
    store->set("k", 1);
    // synchronize reports the failure by returning false, and the value stays readable in memory.
    EXPECT_FALSE(store->synchronize());
    EXPECT_EQ(store->integer("k"), 1);
    fs::remove_all(file_);
    // With the directory gone, the same pending change is written on the next try.
    EXPECT_TRUE(store->synchronize());
    EXPECT_EQ(KeyValueStore::open(file_)->integer("k"), 1);
}

}  // namespace
}  // namespace vesk::platform
