/*
 * Reads one fixed UTC date-time text and turns it into nanoseconds since 1970, using two cursor
 * helpers that move the position only when they succeed. Any mismatch, leftover text or
 * out-of-range field gives 0.
 */
#include "location/loclib/timestamp.h"

#include <limits>

#include "location/location_json/time_value.h"

namespace vesk::loclib {
namespace {

// Reads exactly n digits; on failure neither pos nor out changes, which lets the hour probe below
// try a second digit without undoing anything.
bool readDigits(std::string_view s, std::size_t& pos, std::size_t n, int& out) {
    if (pos + n > s.size()) return false;
    int v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const char c = s[pos + i];
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    pos += n;
    out = v;
    return true;
}

bool expect(std::string_view s, std::size_t& pos, char c) {
    if (pos >= s.size() || s[pos] != c) return false;
    ++pos;
    return true;
}

}  // namespace

std::int64_t TimestampFromDate(std::string_view s) {
    std::size_t p = 0;
    int y, mo, d, h, mi, se, ms;
    if (!readDigits(s, p, 4, y) || !expect(s, p, '-') || !readDigits(s, p, 2, mo) ||
        !expect(s, p, '-') || !readDigits(s, p, 2, d) || !expect(s, p, 'T')) {
        return 0;
    }
    // One or two hour digits.
    if (!readDigits(s, p, 1, h)) return 0;
    int h2;
    // The second hour digit is tried on a copy so that a non-digit leaves p on the ':'; "T9:"
    // gives h = 9, "T09:" gives 9 after consuming both digits.
    std::size_t q = p;
    if (readDigits(s, q, 1, h2)) {
        h = h * 10 + h2;
        p = q;
    }
    if (!expect(s, p, ':') || !readDigits(s, p, 2, mi) || !expect(s, p, ':') ||
        !readDigits(s, p, 2, se) || !expect(s, p, '.') || !readDigits(s, p, 3, ms) ||
        !expect(s, p, 'Z') || p != s.size()) {
        return 0;
    }
    // A second of 60 is rejected, and validDate checks the day against its month and year.
    if (!json::validDate(y, mo, d) || h > 23 || mi > 59 || se > 59) return 0;
    const std::int64_t days =
        json::daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
    const std::int64_t secs = days * 86400 + h * 3600 + mi * 60 + se;
    // Nanoseconds since 1970 fit 64 bits only from 1677 to 2262.
    constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 1000000000 - 1;
    // With kLimit = max/1e9 − 1, secs·1e9 plus at most 999·1e6 milliseconds still fits in 64 bits
    // at both ends.
    if (secs > kLimit || secs < -kLimit) return 0;
    return secs * 1000000000 + static_cast<std::int64_t>(ms) * 1000000;
}

}  // namespace vesk::loclib
