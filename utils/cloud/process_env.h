// ProcessEnv: what the library reads from, and does to, the process it runs in.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace vesk::utils::cloud {

// What the library reads from, and does to, the process it runs in. The real one reads the
// operating system; tests supply their own host name, variables, files and clock.
class ProcessEnv {
public:
    virtual ~ProcessEnv() = default;
    // Absent when the variable is not set (set to empty text is not absent).
    virtual std::optional<std::string> getenv(const std::string& name) const = 0;
    // The operating system's host name; empty when it cannot be read.
    virtual std::string hostname() const = 0;
    virtual int64_t pid() const = 0;
    // Login name of the user running the process; empty when it cannot be determined.
    virtual std::string userName() const = 0;
    // The argument list, program path first.
    virtual std::vector<std::string> arguments() const = 0;
    virtual bool pathExists(const std::string& path) const = 0;
    // The file's first line without its line end; absent when the file cannot be opened,
    // empty text for an empty file or a read error.
    virtual std::optional<std::string> readFirstLine(const std::string& path) const = 0;
    // Wall-clock time, nanoseconds since 1970 (UTC).
    virtual int64_t nowUnixNanos() const = 0;
    virtual std::ostream& standardOutput() = 0;
    // One line of the process log.
    virtual void log(const std::string& line) = 0;
    // Ends the process with the status.
    virtual void exit(int status) = 0;
};

// The operating system's process.
class RealProcessEnv : public ProcessEnv {
public:
    std::optional<std::string> getenv(const std::string& name) const override;
    std::string hostname() const override;
    int64_t pid() const override;
    std::string userName() const override;
    std::vector<std::string> arguments() const override;
    bool pathExists(const std::string& path) const override;
    std::optional<std::string> readFirstLine(const std::string& path) const override;
    int64_t nowUnixNanos() const override;
    std::ostream& standardOutput() override;
    void log(const std::string& line) override;
    void exit(int status) override;
};

// TMPDIR when set and not empty, otherwise /tmp.
std::string temporaryDirectory(const ProcessEnv& env);

// Set and not empty.
std::optional<std::string> nonEmptyEnv(const ProcessEnv& env, const std::string& name);

}  // namespace vesk::utils::cloud
