// FlagSet: named, typed command-line flags with full and partial parsing.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "utils/flag/value.h"

namespace vesk::utils::flag {

// What a parse does with an error once it has been reported.
enum class ErrorHandling : int {
    ContinueOnError = 0,  // return it to the caller
    ExitOnError = 1,      // end the process with status 2
    // Treat it as a programming fault. No exception leaves the flag set, so the error is
    // returned to the caller as with ContinueOnError.
    PanicOnError = 2,
};

struct Flag {
    std::string Name;
    std::string Usage;
    std::shared_ptr<flag::Value> Value;
    std::string DefValue;  // the value's text when the flag was defined
};

// A set of named, typed flags filled from an argument list. Not thread-safe: define and
// parse on one thread; only Parsed() may be read from others.
class FlagSet {
public:
    FlagSet(std::string name, ErrorHandling errorHandling);
    FlagSet(const FlagSet&) = delete;
    FlagSet& operator=(const FlagSet&) = delete;

    // Run when usage is to be shown; empty means the default listing.
    std::function<void()> Usage;

    void Init(std::string name, ErrorHandling errorHandling);
    const std::string& Name() const { return name_; }
    ErrorHandling errorHandling() const { return errorHandling_; }

    // Defines a flag on a value. A name defined before is a programming error: the message
    // "<set> flag redefined: <name>" is written to the output and returned, and the first
    // definition stays. The typed definitions below return the same error; the allocating
    // ones then return a variable that holds the default but belongs to no flag.
    Error Var(std::shared_ptr<flag::Value> value, const std::string& name,
              const std::string& usage);

    Error BoolVar(bool* p, const std::string& name, bool value, const std::string& usage);
    bool* Bool(const std::string& name, bool value, const std::string& usage);
    Error IntVar(int64_t* p, const std::string& name, int64_t value, const std::string& usage);
    int64_t* Int(const std::string& name, int64_t value, const std::string& usage);
    Error Int64Var(int64_t* p, const std::string& name, int64_t value, const std::string& usage);
    int64_t* Int64(const std::string& name, int64_t value, const std::string& usage);
    Error UintVar(uint64_t* p, const std::string& name, uint64_t value, const std::string& usage);
    uint64_t* Uint(const std::string& name, uint64_t value, const std::string& usage);
    Error Uint64Var(uint64_t* p, const std::string& name, uint64_t value, const std::string& usage);
    uint64_t* Uint64(const std::string& name, uint64_t value, const std::string& usage);
    Error StringVar(std::string* p, const std::string& name, const std::string& value,
                    const std::string& usage);
    std::string* String(const std::string& name, const std::string& value,
                        const std::string& usage);
    Error Float64Var(double* p, const std::string& name, double value, const std::string& usage);
    double* Float64(const std::string& name, double value, const std::string& usage);
    Error DurationVar(std::chrono::nanoseconds* p, const std::string& name,
                      std::chrono::nanoseconds value, const std::string& usage);
    std::chrono::nanoseconds* Duration(const std::string& name, std::chrono::nanoseconds value,
                                       const std::string& usage);
    Error StringsVar(std::vector<std::string>* p, const std::string& name,
                     const std::vector<std::string>& value, const std::string& usage);
    std::vector<std::string>* Strings(const std::string& name,
                                      const std::vector<std::string>& value,
                                      const std::string& usage);

    const Flag* Lookup(const std::string& name) const;
    // Sets a defined flag outside parsing and records it as given.
    Error Set(const std::string& name, const std::string& value);

    // Both visit in ascending byte order of the names.
    void VisitAll(const std::function<void(const Flag&)>& fn) const;
    void Visit(const std::function<void(const Flag&)>& fn) const;

    int NFlag() const { return static_cast<int>(actual_.size()); }
    int NArg() const { return static_cast<int>(args_.size()); }
    std::string Arg(int i) const;
    const std::vector<std::string>& Args() const { return args_; }
    bool Parsed() const { return parsed_.load(std::memory_order_acquire) != 0; }

    // Null means the standard error stream.
    void SetOutput(std::ostream* sink) { output_ = sink; }
    std::ostream& Output() const;
    void PrintDefaults() const;

    // Both start each list flag over (from its default) and keep, when they fail, the lists they
    // did not reach. Parse fails on flags that are not defined; it marks the set parsed when it
    // succeeds.
    Error Parse(const std::vector<std::string>& arguments);
    // Passes over flags that are not defined, leaving them among the leftovers.
    Error PartialParse(const std::vector<std::string>& arguments);

    // How ExitOnError ends the process; the default calls std::exit.
    void setExitHandler(std::function<void(int)> handler) { exit_ = std::move(handler); }
    // Usage run when Usage is empty, before the default listing (used by the process-wide set).
    void setFallbackUsage(std::function<void()> usage) { fallbackUsage_ = std::move(usage); }

private:
    struct Step {
        bool more = false;
        Error error;
    };
    Error parse(const std::vector<std::string>& arguments, bool partial);
    Step parseOne(bool partial);
    void resetBeforeFirstValue(Flag& flag);
    Error fail(const std::string& message);
    void usage();
    template <typename T>
    T* allocate(T initial);

    std::string name_;
    std::atomic<int32_t> parsed_{0};
    std::map<std::string, Flag*> actual_;
    std::map<std::string, Flag> formal_;
    std::vector<std::string> argv_;
    size_t next_ = 0;
    std::vector<std::string> args_;
    ErrorHandling errorHandling_;
    std::ostream* output_ = nullptr;
    std::function<void(int)> exit_;
    std::function<void()> fallbackUsage_;
    std::vector<std::shared_ptr<void>> owned_;
    std::set<Flag*> pendingReset_;  // list flags not yet reset by the parse in progress
};

std::unique_ptr<FlagSet> NewFlagSet(std::string name, ErrorHandling errorHandling);

}  // namespace vesk::utils::flag
