// The flag set's number, duration and quoted-text conversions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vesk::utils::flag {

// Outcome of a text-to-number conversion. On failure `value` holds the fallback the flag
// set stores: 0 for bad syntax, the nearest extreme for a number out of range.
template <typename T>
struct Parsed {
    T value{};
    bool ok = false;
    bool outOfRange = false;
};

// "1", "t", "T", "TRUE", "true", "True" and their false counterparts.
Parsed<bool> parseBool(std::string_view text);
// Optional sign, then digits in the base given by the prefix: 0x/0X hexadecimal, a leading 0
// octal, decimal otherwise.
Parsed<int64_t> parseInt64(std::string_view text);
// As parseInt64 without a sign.
Parsed<uint64_t> parseUint64(std::string_view text);
// Decimal or exponent notation.
Parsed<double> parseFloat64(std::string_view text);
// Shortest text that reads back to the same value; exponent form when the decimal exponent is
// below -4 or at least 6 (1e+06, 1.5e-05).
std::string formatFloat64(double value);

// Durations in nanoseconds: one or more decimal numbers with a unit each (ns, us, µs, ms, s,
// m, h), an optional leading sign ("300ms", "-1.5h", "2h45m"); a bare "0" is zero.
Parsed<int64_t> parseDuration(std::string_view text);
// Largest unit first: "1h2m3.5s", "1m30s", "1.5ms", "0s".
std::string formatDuration(int64_t nanoseconds);

// The text in double quotes with backslash escapes for quotes, backslashes, control
// characters and bytes that are not valid UTF-8.
std::string quote(std::string_view text);

}  // namespace vesk::utils::flag
