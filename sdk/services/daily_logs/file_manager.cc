/*
 * Buffers log lines in memory under one mutex and writes them in batches to a file named for the
 * local day of the flush. A new day's file is created atomically, and later batches are appended
 * to it. writeText and writeTextWithTimestamp both end in writeData, which flushes before
 * appending once the buffer holds bufferedLinesMax_ lines; flush() and the destructor write
 * whatever remains. Listing, reading, clearing and age-based removal all go through listNames, so
 * they touch only names shaped like daily logs. A process-wide time, guarded by its own mutex,
 * rate-limits writeTextOnceEvery across all instances.
 */
#include "sdk/services/daily_logs/file_manager.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>

#include "platform/storage/atomic_file.h"
#include "platform/text/bounded_text.h"
#include "sdk/services/alerts/printed_form.h"
#include "sdk/services/logging/console_logger.h"
#include "sdk/services/models/text_form.h"

namespace vesk::services {
namespace {

// Turns a retention in days into seconds: 30 days is 2,592,000.
constexpr std::int64_t kSecondsPerDay = 86'400;

// `pattern` applied to a wall time in the local time zone; empty when the time has no local form.
std::string localText(double secondsSince1970, const char* pattern) {
    // NaN and infinity have no time_t value, so they give the empty text.
    if (!std::isfinite(secondsSince1970)) return {};
    // Flooring keeps a time just before 1970 in the earlier second: -0.5 becomes -1, not 0.
    const auto seconds = static_cast<std::time_t>(std::floor(secondsSince1970));
    std::tm parts{};
    if (::localtime_r(&seconds, &parts) == nullptr) return {};
    char text[64];
    // strftime returns 0 when the text would not fit in 64 bytes, which yields the empty string.
    const std::size_t length = std::strftime(text, sizeof text, pattern, &parts);
    return std::string(text, length);
}

// The process-wide time of the last rate-limited write.
std::mutex sharedWriteMutex;
// Empty until the first rate-limited call of the process, and again after resetSharedWriteTime.
std::optional<double> sharedWriteTime;

double wallSeconds(std::filesystem::file_time_type time) {
    // Goes through the system clock so that the result is seconds since 1970, comparable with
    // clock_.now().
    const auto system = std::chrono::file_clock::to_sys(time);
    return std::chrono::duration<double>(system.time_since_epoch()).count();
}

// Whether `name` is that of a daily log file: "yyyy-MM-dd.txt", digits where the pattern has
// letters.
bool isDailyLogName(std::string_view name) {
    // Only the shape is checked: any digits pass, so a month of 13 still counts as a daily log
    // name.
    constexpr std::string_view kPattern = "dddd-dd-dd.txt";
    if (name.size() != kPattern.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const bool digit = name[i] >= '0' && name[i] <= '9';
        if (kPattern[i] == 'd' ? !digit : name[i] != kPattern[i]) return false;
    }
    return true;
}

// The names of the directory's daily log files, sorted. Nothing else there is listed, read or
// removed: the directory may be shared with other files and folders of the app.
std::optional<std::vector<std::string>> listNames(const std::filesystem::path& directory,
                                                  std::error_code& error) {
    std::vector<std::string> names;
    std::filesystem::directory_iterator it(directory, error);
    if (error) return std::nullopt;
    // A failed increment sets error; the check at the top of the next round, or the one after the
    // loop, catches it.
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error) return std::nullopt;
        std::error_code typeError;
        std::string name = it->path().filename().string();
        // An entry whose type cannot be read counts as not a regular file and is left out without
        // failing the listing.
        if (isDailyLogName(name) && it->is_regular_file(typeError))
            names.push_back(std::move(name));
    }
    if (error) return std::nullopt;
    // Names of this fixed-width year-month-day shape sort in date order, oldest first.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

std::string VSKLocalTimestampFormatter::stringFromDate(double secondsSince1970) const {
    return localText(secondsSince1970, "%Y-%m-%d-%H-%M-%S: ");
}

VSKFileManager::VSKFileManager(platform::Runtime& runtime, std::filesystem::path dirPath,
                               std::int64_t bufferedLinesMax)
    : clock_(runtime.clock()), dirPath_(std::move(dirPath)), bufferedLinesMax_(bufferedLinesMax) {
    std::error_code error;
    // Nothing is created when something already exists at the path, whatever kind of entry it is.
    if (std::filesystem::exists(dirPath_, error)) return;
    consoleLine("Directory path doesn't exist. Will attempt to create. " + dirPath_.string());
    std::filesystem::create_directories(dirPath_, error);
    if (error) {
        consoleLine("Cannot create directory path at " + dirPath_.string() + ". Error " +
                    error.message());
    }
}

VSKFileManager::~VSKFileManager() {
    std::lock_guard lock(mutex_);
    // False means an empty buffer creates no file at destruction.
    flushLocked(false);
}

const VSKLocalTimestampFormatter& VSKFileManager::getDataFormat() {
    static const VSKLocalTimestampFormatter formatter;
    return formatter;
}

void VSKFileManager::flushLocked(bool evenIfEmpty) {
    // With evenIfEmpty (the full-at-zero case of writeData), an empty buffer still reaches the
    // write below.
    if (bufferedData_.empty() && !evenIfEmpty) return;
    bufferedLines_ = 0;
    // Moving out hands the bytes to a local string; the clear that follows makes the buffer
    // certainly empty, since a moved-from string is only valid, not empty.
    const std::string batch = std::move(bufferedData_);
    bufferedData_.clear();
    // The name comes from the flush time, not from when the lines were buffered: lines buffered at
    // 23:59 and flushed at 00:01 go to the next day's file.
    const auto file = dirPath_ / (localText(clock_.now(), "%Y-%m-%d") + ".txt");
    std::error_code error;
    if (std::filesystem::exists(file, error)) {
        // A file that cannot be opened for appending loses the batch.
        std::ofstream out(file, std::ios::binary | std::ios::app);
        out.write(batch.data(), static_cast<std::streamsize>(batch.size()));
    } else {
        // A new day's file is written whole or not at all; an empty batch creates it empty.
        platform::writeFileAtomically(file, batch);
    }
}

void VSKFileManager::writeData(std::string_view bytes) {
    std::lock_guard lock(mutex_);
    if (bufferedLines_ >= bufferedLinesMax_) flushLocked(true);
    bufferedData_.append(bytes);
    bufferedData_.push_back('\n');
    ++bufferedLines_;
}

void VSKFileManager::writeText(std::string_view text) {
    // What is written may be a whole answer of the cloud (field-test recordings): the console line
    // quotes a bounded prefix; the file gets all of it.
    consoleLine("FM: " + platform::boundedText(text));
    writeData(text);
}

void VSKFileManager::writeTextWithTimestamp(std::string_view text) {
    writeText(getDataFormat().stringFromDate(clock_.now()) + "-" + std::string(text));
}

void VSKFileManager::writeTextOnceEvery(std::string_view text, double interval) {
    const double now = clock_.now();
    {
        std::lock_guard lock(sharedWriteMutex);
        // On the first call the stored time is set to now, so the difference is 0 and nothing is
        // written unless interval is negative.
        if (!sharedWriteTime) sharedWriteTime = now;
        // With interval 60 and a start at 100, a call at 160 is skipped and one at 160.5 writes;
        // the negated comparison also skips every call when interval is NaN.
        if (!(now - *sharedWriteTime > interval)) return;
        // The time is taken inside the lock, before writing, so two threads cannot both pass for
        // the same interval.
        sharedWriteTime = now;
    }
    writeTextWithTimestamp(text);
}

void VSKFileManager::resetSharedWriteTime() {
    std::lock_guard lock(sharedWriteMutex);
    sharedWriteTime.reset();
}

void VSKFileManager::flush() {
    std::lock_guard lock(mutex_);
    flushLocked(false);
}

std::optional<std::vector<std::string>> VSKFileManager::getFilesInPath() const {
    std::error_code error;
    auto names = listNames(dirPath_, error);
    // The failure is reported here; the caller sees only nullopt.
    if (!names) consoleLine("Cannot file logs file at " + dirPath_.string());
    return names;
}

std::map<std::string, std::string> VSKFileManager::getDataInPath() const {
    std::map<std::string, std::string> contents;
    const auto names = getFilesInPath();
    if (!names) return contents;
    for (const auto& name : *names) {
        consoleLine("LOG FILES: filename = " + name);
        std::error_code error;
        const auto path = dirPath_ / name;
        // Checked again because the file may have been removed or replaced between the listing and
        // this read.
        if (!std::filesystem::is_regular_file(path, error)) continue;
        if (auto data = platform::readWholeFile(path)) contents.emplace(name, std::move(*data));
    }
    return contents;
}

void VSKFileManager::clearDataInPath() const {
    std::error_code error;
    const auto names = listNames(dirPath_, error);
    if (!names) return;
    // Each remove overwrites error, so one failed removal does not stop the rest.
    for (const auto& name : *names) std::filesystem::remove(dirPath_ / name, error);
}

void VSKFileManager::clearDataInPathMoreThanDays(std::int32_t days) const {
    std::error_code error;
    const auto names = listNames(dirPath_, error);
    if (!names) {
        consoleLine("clearDataInPathMoreThanDays " + error.message());
        return;
    }
    // 64-bit, so that a long retention does not wrap around into the past.
    const std::int64_t maxAge = static_cast<std::int64_t>(days) * kSecondsPerDay;
    // Read once, so every file is aged against the same moment.
    const double now = clock_.now();
    for (const auto& name : *names) {
        const auto path = dirPath_ / name;
        const auto modified = std::filesystem::last_write_time(path, error);
        if (error) {
            consoleLine("Encounter error while getting attributes for path = " + path.string());
            continue;
        }
        // Strictly older: with 30 days, a file exactly 2,592,000 seconds old is kept. A negative
        // days value removes every file not modified in the future.
        if (now - wallSeconds(modified) > static_cast<double>(maxAge)) {
            std::filesystem::remove(path, error);
            consoleLine(
                text_form::format("Removed files older than %dd at path = %s", days, path.c_str()));
        }
    }
}

void VSKFileManager::clearAfter(double /*unused*/) const {
    std::error_code error;
    const auto names = listNames(dirPath_, error);
    if (!names) {
        consoleLine("Cannot read contents in directory " + dirPath_.string() + ". Error " +
                    error.message());
        consoleLine(std::string("contents = ") + text_form::kNull);
        return;
    }
    // Only names that passed the daily-log filter are printed, as a JSON array with a bounded
    // description.
    consoleLine("contents = " + boundedDescription(nlohmann::json(*names)));
}

std::int64_t VSKFileManager::bufferedLines() const {
    std::lock_guard lock(mutex_);
    return bufferedLines_;
}

std::int64_t VSKFileManager::bufferedLinesMax() const {
    std::lock_guard lock(mutex_);
    return bufferedLinesMax_;
}

void VSKFileManager::setBufferedLinesMax(std::int64_t lines) {
    std::lock_guard lock(mutex_);
    // Takes effect at the next write: a value at or below bufferedLines_ makes that write flush
    // first.
    bufferedLinesMax_ = lines;
}

std::string VSKFileManager::bufferedData() const {
    std::lock_guard lock(mutex_);
    return bufferedData_;
}

}  // namespace vesk::services
