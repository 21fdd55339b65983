// VSKFileManager: plain-text log files, one per local day, written in batches of buffered lines.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/runtime.h"

namespace vesk::services {

// Formats wall times (seconds since 1970) in the device's local time zone as
// "yyyy-MM-dd-HH-mm-ss: ", the stamp of a timestamped line.
class VSKLocalTimestampFormatter {
public:
    std::string stringFromDate(double secondsSince1970) const;
};

// Keeps log lines in files named after the local day of their flush ("2018-03-01.txt") in one
// directory. A line costs an append to a memory buffer; the buffer goes to the file when a write
// finds it holding bufferedLinesMax lines (so a batch size of 10 writes the first ten lines at the
// eleventh), on flush(), and when the object is destroyed. The day's file is created atomically by
// its first batch and appended to by later ones. Lines are their bytes followed by "\n".
//
// The object also lists, reads and removes its own files of the directory: regular files named
// "yyyy-MM-dd.txt". Whatever else the directory holds is neither listed nor touched. Failures are
// reported on the system console only; the object stays usable. Thread-safe: writes from different
// threads are serialised, and a batch is written once.
class VSKFileManager {
public:
    static constexpr std::int64_t kDefaultBufferedLines = 100;

    // Creates `dirPath` (with its parents) when nothing exists there. `runtime` supplies the clock
    // for file names, stamps and ages, and must outlive the object.
    VSKFileManager(platform::Runtime& runtime, std::filesystem::path dirPath,
                   std::int64_t bufferedLinesMax = kDefaultBufferedLines);
    // Writes the lines still buffered.
    ~VSKFileManager();
    VSKFileManager(const VSKFileManager&) = delete;
    VSKFileManager& operator=(const VSKFileManager&) = delete;

    // Buffers one line of bytes, first writing out the buffer when it is full.
    void writeData(std::string_view bytes);
    // Prints "FM: <text>" on the console and buffers the text as a line.
    void writeText(std::string_view text);
    // Buffers "<yyyy-MM-dd-HH-mm-ss>: -<text>" in local time.
    void writeTextWithTimestamp(std::string_view text);
    // writeTextWithTimestamp() at most once per `interval` seconds, counted over all instances of
    // the process. The first call of a process starts the count and writes nothing.
    void writeTextOnceEvery(std::string_view text, double interval);
    // Writes the buffered lines, if any, to today's file now.
    void flush();

    const std::filesystem::path& getDirPath() const { return dirPath_; }
    // The names (not paths) of the directory's daily log files, sorted; nullopt when the directory
    // cannot be listed.
    std::optional<std::vector<std::string>> getFilesInPath() const;
    // Each daily log file's name to its contents; files that cannot be read are left out.
    std::map<std::string, std::string> getDataInPath() const;
    // Removes every daily log file of the directory; failures are ignored.
    void clearDataInPath() const;
    // Removes the daily log files last modified more than `days` days ago.
    void clearDataInPathMoreThanDays(std::int32_t days) const;
    // Prints the listing of the daily log files on the console; removes nothing.
    void clearAfter(double unused) const;

    // The stamp formatter shared by all instances.
    static const VSKLocalTimestampFormatter& getDataFormat();

    std::int64_t bufferedLines() const;
    std::int64_t bufferedLinesMax() const;
    void setBufferedLinesMax(std::int64_t lines);
    // The bytes buffered and not yet written.
    std::string bufferedData() const;

    // Forgets the process-wide time of the last rate-limited write, as a new process starts
    // (tests).
    static void resetSharedWriteTime();

private:
    // Writes the buffer to today's file; with `evenIfEmpty` a full-but-empty batch (a batch size of
    // 0) still creates the file.
    void flushLocked(bool evenIfEmpty);

    platform::Clock& clock_;
    const std::filesystem::path dirPath_;

    mutable std::mutex mutex_;
    std::string bufferedData_;
    std::int64_t bufferedLines_ = 0;
    std::int64_t bufferedLinesMax_;
};

}  // namespace vesk::services
