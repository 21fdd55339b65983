/*
 * Implements the process interface over POSIX calls and the standard library: variables, host
 * name, login name, the argument list from /proc, files, the wall clock, output, logging and exit.
 * The methods keep no state of their own, apart from the mutex that serializes log lines. The two
 * free helpers work over any ProcessEnv, so a test double gets the same TMPDIR and empty-variable
 * handling.
 */
#include "utils/cloud/process_env.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>

namespace vesk::utils::cloud {

std::optional<std::string> RealProcessEnv::getenv(const std::string& name) const {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::string RealProcessEnv::hostname() const {
    std::array<char, 256> buf{};
    // Passing one byte less than the zeroed buffer keeps a final zero byte even when a long name
    // is cut off unterminated, so the string constructor always finds an end.
    if (::gethostname(buf.data(), buf.size() - 1) != 0) return {};
    return std::string(buf.data());
}

int64_t RealProcessEnv::pid() const { return static_cast<int64_t>(::getpid()); }

std::string RealProcessEnv::userName() const {
    // sysconf returns -1 when the system sets no limit, and the buffer then falls back to 16384
    // bytes; an entry that does not fit makes getpwuid_r fail, which gives empty text.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // Both an error code and a missing entry (found left null) give empty text.
    if (::getpwuid_r(::geteuid(), &entry, buf.data(), buf.size(), &found) != 0 || found == nullptr)
        return {};
    return found->pw_name != nullptr ? std::string(found->pw_name) : std::string();
}

std::vector<std::string> RealProcessEnv::arguments() const {
    // /proc/self/cmdline ends each argument with a zero byte; for "prog\0-v\0" the loop yields
    // {"prog", "-v"} and stops when start reaches 8. A file that cannot be opened reads as empty
    // text and gives an empty list.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find('\0', start);
        // A last argument without its zero byte still counts, and an empty argument between two
        // zero bytes is kept as empty text.
        if (end == std::string::npos) end = all.size();
        args.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return args;
}

bool RealProcessEnv::pathExists(const std::string& path) const {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

std::optional<std::string> RealProcessEnv::readFirstLine(const std::string& path) const {
    std::ifstream in(path);
    if (!in.is_open()) return std::nullopt;
    std::string line;
    if (!std::getline(in, line)) return std::string();
    // Only a trailing carriage return is dropped, so a CRLF file reads the same as an LF one.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

int64_t RealProcessEnv::nowUnixNanos() const {
    // The one place where the library reads the wall clock: the load's start time and the
    // shuffle's seed.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::ostream& RealProcessEnv::standardOutput() { return std::cout; }

void RealProcessEnv::log(const std::string& line) {
    static std::mutex mutex;
    const std::lock_guard<std::mutex> lock(mutex);
    std::cerr << line << '\n';
}

void RealProcessEnv::exit(int status) {
    // Flushing first makes text written through standardOutput reach the stream before the process
    // ends.
    std::cout.flush();
    std::exit(status);
}

std::string temporaryDirectory(const ProcessEnv& env) {
    // A TMPDIR set to empty text counts as unset and also gives /tmp.
    auto dir = nonEmptyEnv(env, "TMPDIR");
    return dir ? *dir : std::string("/tmp");
}

std::optional<std::string> nonEmptyEnv(const ProcessEnv& env, const std::string& name) {
    auto value = env.getenv(name);
    if (!value || value->empty()) return std::nullopt;
    return value;
}

}  // namespace vesk::utils::cloud
