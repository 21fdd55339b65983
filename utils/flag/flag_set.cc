/*
 * Implements a flag set: flags are defined by name into formal_, then a parse walks an argument
 * list, sets values, records the flags given in actual_ and collects other arguments in args_. The
 * typed definers write the default into the target before wrapping it in a Value, and the
 * pointer-returning forms allocate storage that the set owns. Parse and PartialParse share one
 * loop; the partial form passes unknown flags through as arguments instead of failing. Errors are
 * printed together with usage and then returned, or exit is called, depending on the error
 * handling.
 */
#include "utils/flag/flag_set.h"

#include <cstdlib>
#include <iostream>
#include <utility>

#include "utils/flag/text_format.h"
#include "utils/flag/values.h"

namespace vesk::utils::flag {

FlagSet::FlagSet(std::string name, ErrorHandling errorHandling)
    : name_(std::move(name)),
      errorHandling_(errorHandling),
      exit_([](int status) { std::exit(status); }) {}

std::unique_ptr<FlagSet> NewFlagSet(std::string name, ErrorHandling errorHandling) {
    return std::make_unique<FlagSet>(std::move(name), errorHandling);
}

void FlagSet::Init(std::string name, ErrorHandling errorHandling) {
    name_ = std::move(name);
    errorHandling_ = errorHandling;
}

std::ostream& FlagSet::Output() const { return output_ != nullptr ? *output_ : std::cerr; }

Error FlagSet::Var(std::shared_ptr<flag::Value> value, const std::string& name,
                   const std::string& usage) {
    // On a duplicate name the first definition is kept, and the message is both printed and
    // returned.
    if (formal_.count(name) != 0) {
        std::string message =
            name_.empty() ? "flag redefined: " + name : name_ + " flag redefined: " + name;
        Output() << message << '\n';
        return message;
    }
    // DefValue is the value's text at definition time, which the typed definers have already set
    // to the default.
    Flag flag{name, usage, value, value->String()};
    formal_.emplace(name, std::move(flag));
    return std::nullopt;
}

template <typename T>
T* FlagSet::allocate(T initial) {
    // owned_ keeps the storage for the set's lifetime; growing the vector moves only the shared
    // pointers, so the returned raw pointers stay valid.
    auto storage = std::make_shared<T>(std::move(initial));
    T* raw = storage.get();
    owned_.push_back(std::move(storage));
    return raw;
}

Error FlagSet::BoolVar(bool* p, const std::string& name, bool value, const std::string& usage) {
    *p = value;
    return Var(std::make_shared<boolValue>(p), name, usage);
}

bool* FlagSet::Bool(const std::string& name, bool value, const std::string& usage) {
    // The Error from BoolVar is not passed on; on a duplicate name the storage holds the default
    // but is tied to no flag.
    bool* p = allocate<bool>(false);
    BoolVar(p, name, value, usage);
    return p;
}

Error FlagSet::IntVar(int64_t* p, const std::string& name, int64_t value,
                      const std::string& usage) {
    *p = value;
    return Var(std::make_shared<intValue>(p), name, usage);
}

int64_t* FlagSet::Int(const std::string& name, int64_t value, const std::string& usage) {
    int64_t* p = allocate<int64_t>(0);
    IntVar(p, name, value, usage);
    return p;
}

Error FlagSet::Int64Var(int64_t* p, const std::string& name, int64_t value,
                        const std::string& usage) {
    *p = value;
    return Var(std::make_shared<int64Value>(p), name, usage);
}

int64_t* FlagSet::Int64(const std::string& name, int64_t value, const std::string& usage) {
    int64_t* p = allocate<int64_t>(0);
    Int64Var(p, name, value, usage);
    return p;
}

Error FlagSet::UintVar(uint64_t* p, const std::string& name, uint64_t value,
                       const std::string& usage) {
    *p = value;
    return Var(std::make_shared<uintValue>(p), name, usage);
}

uint64_t* FlagSet::Uint(const std::string& name, uint64_t value, const std::string& usage) {
    uint64_t* p = allocate<uint64_t>(0);
    UintVar(p, name, value, usage);
    return p;
}

Error FlagSet::Uint64Var(uint64_t* p, const std::string& name, uint64_t value,
                         const std::string& usage) {
    *p = value;
    return Var(std::make_shared<uint64Value>(p), name, usage);
}

uint64_t* FlagSet::Uint64(const std::string& name, uint64_t value, const std::string& usage) {
    uint64_t* p = allocate<uint64_t>(0);
    Uint64Var(p, name, value, usage);
    return p;
}

Error FlagSet::StringVar(std::string* p, const std::string& name, const std::string& value,
                         const std::string& usage) {
    *p = value;
    return Var(std::make_shared<stringValue>(p), name, usage);
}

std::string* FlagSet::String(const std::string& name, const std::string& value,
                             const std::string& usage) {
    std::string* p = allocate<std::string>({});
    StringVar(p, name, value, usage);
    return p;
}

Error FlagSet::Float64Var(double* p, const std::string& name, double value,
                          const std::string& usage) {
    *p = value;
    return Var(std::make_shared<float64Value>(p), name, usage);
}

double* FlagSet::Float64(const std::string& name, double value, const std::string& usage) {
    double* p = allocate<double>(0);
    Float64Var(p, name, value, usage);
    return p;
}

Error FlagSet::DurationVar(std::chrono::nanoseconds* p, const std::string& name,
                           std::chrono::nanoseconds value, const std::string& usage) {
    *p = value;
    return Var(std::make_shared<durationValue>(p), name, usage);
}

std::chrono::nanoseconds* FlagSet::Duration(const std::string& name, std::chrono::nanoseconds value,
                                            const std::string& usage) {
    auto* p = allocate<std::chrono::nanoseconds>(std::chrono::nanoseconds{0});
    DurationVar(p, name, value, usage);
    return p;
}

Error FlagSet::StringsVar(std::vector<std::string>* p, const std::string& name,
                          const std::vector<std::string>& value, const std::string& usage) {
    // Unlike the scalar definers, this does not write the default into *p; it passes the default
    // to stringsValue.
    return Var(std::make_shared<stringsValue>(p, value), name, usage);
}

std::vector<std::string>* FlagSet::Strings(const std::string& name,
                                           const std::vector<std::string>& value,
                                           const std::string& usage) {
    auto* p = allocate<std::vector<std::string>>({});
    StringsVar(p, name, value, usage);
    return p;
}

const Flag* FlagSet::Lookup(const std::string& name) const {
    const auto it = formal_.find(name);
    return it == formal_.end() ? nullptr : &it->second;
}

Error FlagSet::Set(const std::string& name, const std::string& value) {
    const auto it = formal_.find(name);
    // The flag counts as given only when its value was accepted.
    if (it == formal_.end()) return "no such flag -" + name;
    if (auto error = it->second.Value->Set(value)) return error;
    actual_[name] = &it->second;
    return std::nullopt;
}

void FlagSet::VisitAll(const std::function<void(const Flag&)>& fn) const {
    for (const auto& [name, flag] : formal_) fn(flag);
}

void FlagSet::Visit(const std::function<void(const Flag&)>& fn) const {
    for (const auto& [name, flag] : actual_) fn(*flag);
}

std::string FlagSet::Arg(int i) const {
    // Out-of-range indices give empty text instead of failing.
    if (i < 0 || i >= NArg()) return {};
    return args_[static_cast<size_t>(i)];
}

void FlagSet::PrintDefaults() const {
    auto& out = Output();
    for (const auto& [name, flag] : formal_) {
        // Only string flags have their default passed through quote.
        const bool isString = dynamic_cast<const stringValue*>(flag.Value.get()) != nullptr;
        out << "  -" << name << '=' << (isString ? quote(flag.DefValue) : flag.DefValue) << ": "
            << flag.Usage << '\n';
    }
}

void FlagSet::usage() {
    // The set's own Usage comes first, then the fallback its owner installed, then a generic
    // listing of the flags.
    if (Usage) {
        Usage();
    } else if (fallbackUsage_) {
        fallbackUsage_();
    } else {
        Output() << (name_.empty() ? std::string("Usage:\n") : "Usage of " + name_ + ":\n");
        PrintDefaults();
    }
}

// Every parse error comes through here: the message and the usage are written to the output before
// the error is returned.
Error FlagSet::fail(const std::string& message) {
    Output() << message << '\n';
    usage();
    return message;
}

FlagSet::Step FlagSet::parseOne(bool partial) {
    if (next_ >= argv_.size()) return {};
    const std::string s = argv_[next_];
    // Text shorter than two characters or without a leading '-' is an argument, so "-" on its own
    // is one too; parsing then goes on with the next item instead of stopping.
    if (s.size() < 2 || s[0] != '-') {
        args_.push_back(s);
        ++next_;
        return {true, std::nullopt};
    }
    size_t minuses = 1;
    if (s[1] == '-') {
        minuses = 2;
        // A bare "--" ends flag parsing: everything after it goes to args_, even text that starts
        // with '-'.
        if (s.size() == 2) {
            ++next_;
            args_.insert(args_.end(), argv_.begin() + static_cast<std::ptrdiff_t>(next_),
                         argv_.end());
            next_ = argv_.size();
            return {};
        }
    }
    std::string name = s.substr(minuses);
    // Names such as "---x" or "-=v" are rejected.
    if (name.empty() || name[0] == '-' || name[0] == '=')
        return {false, fail("bad flag syntax: " + s)};
    ++next_;

    bool hasValue = false;
    std::string value;
    // The search starts at 1, so "-a=b=c" gives the name "a" and the value "b=c".
    if (const auto eq = name.find('=', 1); eq != std::string::npos) {
        value = name.substr(eq + 1);
        hasValue = true;
        name.resize(eq);
    }

    const auto it = formal_.find(name);
    if (it == formal_.end()) {
        // In a partial parse an unknown flag goes to args_ as written, with any =value; for "-x 5"
        // the 5 is then read as a separate argument.
        if (partial) {
            args_.push_back(s);
            return {true, std::nullopt};
        }
        // help and h are special only when they are not defined: they print usage and return
        // ErrHelp without the "not defined" message.
        if (name == "help" || name == "h") {
            usage();
            return {false, ErrHelp};
        }
        return {false, fail("flag provided but not defined: -" + name)};
    }
    Flag& flag = it->second;
    resetBeforeFirstValue(flag);
    const auto* boolFlag = dynamic_cast<const BoolFlag*>(flag.Value.get());
    // Bool flags never take the next argument: "-v false" sets v to true and leaves "false" as an
    // argument.
    if (boolFlag != nullptr && boolFlag->IsBoolFlag()) {
        if (hasValue) {
            if (auto error = flag.Value->Set(value)) {
                return {false, fail("invalid boolean value " + quote(value) + " for -" + name +
                                    ": " + *error)};
            }
        } else {
            (void)flag.Value->Set("true");
        }
    } else {
        // Other flags take the next argument even when it starts with '-', so "-name -x" sets name
        // to "-x".
        if (!hasValue && next_ < argv_.size()) {
            hasValue = true;
            value = argv_[next_++];
        }
        if (!hasValue) return {false, fail("flag needs an argument: -" + name)};
        if (auto error = flag.Value->Set(value)) {
            return {false,
                    fail("invalid value " + quote(value) + " for flag -" + name + ": " + *error)};
        }
    }
    actual_[name] = &flag;
    return {true, std::nullopt};
}

void FlagSet::resetBeforeFirstValue(Flag& flag) {
    // erase returns 0 when the flag is not a list or was already reset in this parse, so each list
    // is reset at most once per parse.
    if (pendingReset_.erase(&flag) == 0) return;
    if (auto* resetable = dynamic_cast<Resetable*>(flag.Value.get())) resetable->Reset();
}

Error FlagSet::parse(const std::vector<std::string>& arguments, bool partial) {
    argv_ = arguments;
    next_ = 0;
    // Position and arguments start over, but actual_ is kept, so a flag given in an earlier parse
    // still counts as given.
    args_.clear();
    // List values start over at every parse, so the same arguments give the same lists however
    // often they are parsed. Each list is reset just before its first value of this parse, and the
    // ones not given are reset when the parse ends without error: a parse that fails leaves the
    // lists it did not reach as they were, as it leaves every other flag.
    pendingReset_.clear();
    for (auto& [name, flag] : formal_) {
        if (dynamic_cast<Resetable*>(flag.Value.get()) != nullptr) pendingReset_.insert(&flag);
    }
    Error error;
    while (true) {
        auto step = parseOne(partial);
        if (step.more) continue;
        error = std::move(step.error);
        break;
    }
    if (!error) {
        // exchange leaves pendingReset_ empty before the resets run.
        for (Flag* flag : std::exchange(pendingReset_, {})) {
            if (auto* resetable = dynamic_cast<Resetable*>(flag->Value.get())) resetable->Reset();
        }
        return std::nullopt;
    }
    pendingReset_.clear();
    switch (errorHandling_) {
        case ErrorHandling::ContinueOnError:
            return error;
        case ErrorHandling::ExitOnError:
            // If exit_ returns, the error is still handed back to the caller.
            exit_(2);
            return error;
        case ErrorHandling::PanicOnError:
            return error;
    }
    return error;
}

Error FlagSet::Parse(const std::vector<std::string>& arguments) {
    auto error = parse(arguments, false);
    // Only a full parse that succeeds marks the set parsed; the release store makes this parse's
    // values visible to a thread that reads the mark with acquire.
    if (!error) parsed_.store(1, std::memory_order_release);
    return error;
}

Error FlagSet::PartialParse(const std::vector<std::string>& arguments) {
    // A partial parse never marks the set parsed.
    return parse(arguments, true);
}

}  // namespace vesk::utils::flag
