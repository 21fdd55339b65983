// KeyValueStore: the app's user defaults, kept in an XML property list.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/runtime/runtime.h"

namespace vesk::platform {

// The app's user defaults: a dictionary of values kept in an XML property list.
//
// Without a runtime every change is written through at once. With a runtime, changes are kept in
// memory and written together `flushDelay` seconds after the first unwritten one (as the phone's
// user defaults do), so that a busy writer such as the SDK log store costs one file write a second
// rather than one per change; synchronize() and the destructor write at once. Every write replaces
// the file atomically. Thread-safe.
class KeyValueStore : public std::enable_shared_from_this<KeyValueStore> {
public:
    // Opens the store kept in `file`. A missing file starts an empty store; so does one that cannot
    // be read, which is first renamed to "<file>.unreadable" and reported (openProblem() and a line
    // on the standard error stream).
    static std::shared_ptr<KeyValueStore> open(std::filesystem::path file,
                                               Runtime* runtime = nullptr, double flushDelay = 1.0);
    ~KeyValueStore();
    KeyValueStore(const KeyValueStore&) = delete;
    KeyValueStore& operator=(const KeyValueStore&) = delete;

    // The process's user defaults, in the data directory (Paths); replaceable in tests.
    static std::shared_ptr<KeyValueStore> standard();
    static void setStandard(std::shared_ptr<KeyValueStore> store);

    std::optional<nlohmann::json> value(std::string_view key) const;
    // Typed readers in the manner of user defaults: a missing or mistyped entry reads as empty, 0
    // or false; numbers convert between integer and real; booleans read as 0 or 1.
    std::optional<std::string> string(std::string_view key) const;
    std::int64_t integer(std::string_view key) const;
    double real(std::string_view key) const;
    bool boolean(std::string_view key) const;

    // Sets an entry; a null value removes it.
    void set(std::string_view key, nlohmann::json value);
    void remove(std::string_view key);
    // Changes one entry in place (null when missing) without copying it; leaving it null removes
    // it.
    void update(std::string_view key, const std::function<void(nlohmann::json&)>& change);

    // Writes pending changes now. False when the file could not be written (the changes stay
    // pending and are tried again on the next write).
    bool synchronize();

    const std::filesystem::path& file() const { return file_; }
    // Why the file could not be read when the store was opened, and where it went; empty when it
    // was read or did not exist.
    const std::optional<std::string>& openProblem() const { return openProblem_; }

private:
    KeyValueStore(std::filesystem::path file, Runtime* runtime, double flushDelay);
    void load();
    void changed();  // called with mutex_ held

    const std::filesystem::path file_;
    Runtime* const runtime_;
    const double flushDelay_;
    QueuePtr flushQueue_;
    std::optional<std::string> openProblem_;

    mutable std::mutex mutex_;
    nlohmann::json values_ = nlohmann::json::object();
    std::uint64_t revision_ = 0;
    std::uint64_t writtenRevision_ = 0;
    bool flushScheduled_ = false;

    std::mutex writeMutex_;
};

}  // namespace vesk::platform
