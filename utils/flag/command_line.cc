/*
 * Holds the process-wide argument list and a flag set created on first use, with shortcuts that
 * forward to it. The set's fallback usage calls whatever Usage() holds when an error occurs, so
 * replacing Usage later still takes effect. PartialParse drops the program path before parsing.
 */
#include "utils/flag/command_line.h"

#include <iostream>

namespace vesk::utils::flag {
namespace {

std::vector<std::string>& arguments() {
    // A function-local static is built on first use, so callers in other translation units never
    // see it uninitialized.
    static std::vector<std::string> args;
    return args;
}

std::string programPath() { return arguments().empty() ? std::string() : arguments().front(); }

}  // namespace

const std::vector<std::string>& processArguments() { return arguments(); }

void setProcessArguments(std::vector<std::string> args) { arguments() = std::move(args); }

std::function<void()>& Usage() {
    static std::function<void()> usage = [] {
        std::cerr << "Usage of " << programPath() << ":\n";
        CommandLine().PrintDefaults();
    };
    return usage;
}

FlagSet& CommandLine() {
    // Created once with new and never deleted, so it stays usable while other statics are
    // destroyed; its name is the program path at first use, which is empty text if the arguments
    // are not yet set.
    static FlagSet* set = [] {
        auto* created = new FlagSet(programPath(), ErrorHandling::ExitOnError);
        created->setFallbackUsage([] {
            // When Usage has been set to an empty function, errors print no usage text.
            if (Usage()) Usage()();
        });
        return created;
    }();
    return *set;
}

Error PartialParse() {
    const auto& args = arguments();
    // With an empty list both iterators are end() and nothing is parsed; otherwise the program
    // path is skipped.
    const std::vector<std::string> rest(args.empty() ? args.end() : args.begin() + 1, args.end());
    return CommandLine().PartialParse(rest);
}

void PrintDefaults() { CommandLine().PrintDefaults(); }

Error BoolVar(bool* p, const std::string& name, bool value, const std::string& usage) {
    return CommandLine().BoolVar(p, name, value, usage);
}

Error IntVar(int64_t* p, const std::string& name, int64_t value, const std::string& usage) {
    return CommandLine().IntVar(p, name, value, usage);
}

Error StringVar(std::string* p, const std::string& name, const std::string& value,
                const std::string& usage) {
    return CommandLine().StringVar(p, name, value, usage);
}

Error StringsVar(std::vector<std::string>* p, const std::string& name,
                 const std::vector<std::string>& value, const std::string& usage) {
    return CommandLine().StringsVar(p, name, value, usage);
}

Error Var(std::shared_ptr<Value> value, const std::string& name, const std::string& usage) {
    return CommandLine().Var(std::move(value), name, usage);
}

}  // namespace vesk::utils::flag
