// Value: the interface of a flag's value, and the flag set's error type.
#pragma once

#include <optional>
#include <string>

namespace vesk::utils::flag {

// A failure of a flag operation: absent on success, otherwise the message text.
using Error = std::optional<std::string>;

// The error a full parse returns when -help or -h was asked for.
inline const std::string ErrHelp = "flag: help requested";

// A flag's value: set from text and shown as text. Each value writes a variable that
// belongs to whoever defined the flag.
class Value {
public:
    virtual ~Value() = default;
    virtual Error Set(const std::string& text) = 0;
    virtual std::string String() const = 0;
};

// Capability of values that need no argument on the command line (-v alone means true).
class BoolFlag {
public:
    virtual ~BoolFlag() = default;
    virtual bool IsBoolFlag() const = 0;
};

// Capability of values that go back to their default at the start of every parse.
class Resetable {
public:
    virtual ~Resetable() = default;
    virtual void Reset() = 0;
};

}  // namespace vesk::utils::flag
