// The value kinds of the flag set: bool, integers, text, float, duration and lists.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "utils/flag/value.h"

namespace vesk::utils::flag {

// The value kinds of the flag set. Each writes the caller's variable, which must outlive the
// value. A failed conversion stores its fallback (false, 0 or the nearest extreme) and
// returns "parse error" or "value out of range".

class boolValue : public Value, public BoolFlag {
public:
    explicit boolValue(bool* variable) : p_(variable) {}
    Error Set(const std::string& text) override;
    std::string String() const override;
    bool IsBoolFlag() const override { return true; }
    bool Get() const { return *p_; }

private:
    bool* p_;
};

class int64Value : public Value {
public:
    explicit int64Value(int64_t* variable) : p_(variable) {}
    Error Set(const std::string& text) override;
    std::string String() const override;
    int64_t Get() const { return *p_; }

private:
    int64_t* p_;
};
using intValue = int64Value;

class uint64Value : public Value {
public:
    explicit uint64Value(uint64_t* variable) : p_(variable) {}
    Error Set(const std::string& text) override;
    std::string String() const override;
    uint64_t Get() const { return *p_; }

private:
    uint64_t* p_;
};
using uintValue = uint64Value;

class stringValue : public Value {
public:
    explicit stringValue(std::string* variable) : p_(variable) {}
    Error Set(const std::string& text) override;
    std::string String() const override { return *p_; }
    const std::string& Get() const { return *p_; }

private:
    std::string* p_;
};

class float64Value : public Value {
public:
    explicit float64Value(double* variable) : p_(variable) {}
    Error Set(const std::string& text) override;
    std::string String() const override;
    double Get() const { return *p_; }

private:
    double* p_;
};

class durationValue : public Value {
public:
    explicit durationValue(std::chrono::nanoseconds* variable) : p_(variable) {}
    Error Set(const std::string& text) override;
    std::string String() const override;
    std::chrono::nanoseconds Get() const { return *p_; }

private:
    std::chrono::nanoseconds* p_;
};

// A list of texts. The first Set after a reset replaces the list; later ones append. Each
// Set adds exactly one entry (no splitting at commas).
class stringsValue : public Value, public Resetable {
public:
    // Gives the variable a copy of the default's entries.
    stringsValue(std::vector<std::string>* variable, std::vector<std::string> defaults);
    Error Set(const std::string& text) override;
    std::string String() const override;
    void Reset() override;
    const std::vector<std::string>& Get() const { return *val_; }

private:
    std::vector<std::string> def_val_;
    bool nondefault_ = false;
    std::vector<std::string>* val_;
};

}  // namespace vesk::utils::flag
