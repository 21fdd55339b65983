// FakeProcessEnv: a process whose host, variables, files and clock the test sets.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "utils/cloud/process_env.h"

namespace vesk::utils::testing {

// A process whose host name, variables, files and clock the test sets.
class FakeProcessEnv : public cloud::ProcessEnv {
public:
    // Read by getenv. A missing key reads as unset, which is not the same as a key mapped to an
    // empty string.
    std::map<std::string, std::string> variables;
    std::string host;
    int64_t processId = 4711;
    std::string user = "tester";
    std::vector<std::string> args = {"/opt/app/bin/engine"};
    // pathExists answers only from this set, so an entry in files does not make its path exist.
    std::set<std::string> existingPaths;
    std::map<std::string, std::string> files;  // path -> first line
    int64_t now = 1'700'000'000'000'000'000;
    // Collects all text written through standardOutput, so a test can compare what was printed.
    std::ostringstream out;
    std::vector<std::string> logLines;
    // exit records the status and returns, so the code under test keeps running after it asks to
    // end. A test reads the statuses here.
    std::vector<int> exits;

    std::optional<std::string> getenv(const std::string& name) const override {
        const auto it = variables.find(name);
        if (it == variables.end()) return std::nullopt;
        return it->second;
    }
    std::string hostname() const override { return host; }
    int64_t pid() const override { return processId; }
    std::string userName() const override { return user; }
    std::vector<std::string> arguments() const override { return args; }
    bool pathExists(const std::string& path) const override {
        return existingPaths.count(path) != 0;
    }
    // Returns the stored line for an exact path match, or nullopt when files has no entry for it.
    std::optional<std::string> readFirstLine(const std::string& path) const override {
        const auto it = files.find(path);
        if (it == files.end()) return std::nullopt;
        return it->second;
    }
    int64_t nowUnixNanos() const override { return now; }
    std::ostream& standardOutput() override { return out; }
    void log(const std::string& line) override { logLines.push_back(line); }
    void exit(int status) override { exits.push_back(status); }

    // True when any log line contains fragment anywhere in it, not only as the whole line. False
    // when nothing was logged.
    bool logged(const std::string& fragment) const {
        for (const auto& line : logLines) {
            if (line.find(fragment) != std::string::npos) return true;
        }
        return false;
    }
};

}  // namespace vesk::utils::testing
