/*
 * Converts between RFC 3339 text and Time, which holds seconds from 0001-01-01 together with the
 * zone offset the time was written in. parseRfc3339 checks the fixed-width fields with digits and
 * validDate, turns the date into days from 1970 with daysFromCivil, and shifts the result by
 * kUnixToInternal. formatRfc3339 runs the reverse path through floorDiv and civilFromDays. Both
 * day conversions count years from March, so the leap day falls last, and they work in 400-year
 * eras of 146097 days.
 */
#include "location/location_json/time_value.h"

#include <cstdio>

namespace vesk::loclib::json {
namespace {

// Reads exactly n decimal digits at pos into out; on a short string or a non-digit it returns
// false and leaves out untouched.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
    if (pos + n > s.size()) return false;
    int v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        char c = s[pos + i];
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    out = v;
    return true;
}

// Floor division helpers for negative day counts.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    // C++ division truncates toward zero, so an inexact quotient with mixed signs is lowered by
    // one: floorDiv(-1, 86400) is -1, not 0.
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

void civilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    // 719468 is the day count from 0000-03-01 to 1970-01-01. Example z = 0: era 4, doe 135080, yoe
    // 369, doy 306, mp 10, which gives day 1 and month 1, and the March shift turns year 1969 into
    // 1970.
    z += 719468;
    const std::int64_t era = floorDiv(z, 146097);
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
}

}  // namespace

std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // January and February count as the last months of the previous year; 1970-01-01 traces to era
    // 4, doe 135080 and a result of 0.
    y -= m <= 2;
    const std::int64_t era = floorDiv(y, 400);
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool validDate(int y, int m, int d) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m < 1 || m > 12 || d < 1) return false;
    int max = kDays[m - 1];
    if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) max = 29;
    return d <= max;
}

std::int64_t Time::unixNano() const { return (sec - kUnixToInternal) * 1000000000LL + nsec; }

Time Time::fromUnix(std::int64_t unixSec, std::int32_t ns) {
    return Time{unixSec + kUnixToInternal, ns, 0};
}

std::optional<Time> parseRfc3339(std::string_view s) {
    int y, mo, d, h, mi, se;
    // digits checks bounds itself, and the size test runs before any fixed index such as s[4], so
    // short input returns nullopt without reading past the end.
    if (!digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mo) ||
        s[7] != '-' || !digits(s, 8, 2, d) || s[10] != 'T' || !digits(s, 11, 2, h) ||
        s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, se)) {
        return std::nullopt;
    }
    // A leap second (60) is rejected.
    if (!validDate(y, mo, d) || h > 23 || mi > 59 || se > 59) return std::nullopt;
    std::size_t pos = 19;
    std::int32_t nsec = 0;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        std::size_t start = pos;
        std::int64_t scale = 100000000;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            // Digits beyond the ninth are below a nanosecond and are dropped.
            nsec += static_cast<std::int32_t>((s[pos] - '0') * scale);
            scale /= 10;
            ++pos;
        }
        if (pos == start) return std::nullopt;
    }
    std::int32_t offset = 0;
    if (pos < s.size() && s[pos] == 'Z') {
        ++pos;
    } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        int oh, om;
        if (pos + 6 > s.size() || !digits(s, pos + 1, 2, oh) || s[pos + 3] != ':' ||
            !digits(s, pos + 4, 2, om) || oh > 23 || om > 59) {
            return std::nullopt;
        }
        // A west offset is negative: "-05:00" gives -18000, and because the offset is subtracted
        // below, 10:00-05:00 becomes 15:00 UTC.
        offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
        pos += 6;
    } else {
        return std::nullopt;
    }
    // Any text after the zone is rejected, and UTC is accepted only as an uppercase 'Z'.
    if (pos != s.size()) return std::nullopt;
    std::int64_t days = daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
    std::int64_t unixSec = days * 86400 + h * 3600 + mi * 60 + se - offset;
    return Time{unixSec + kUnixToInternal, nsec, offset};
}

std::string formatRfc3339(const Time& t) {
    // Adding the offset gives local wall-clock seconds; floorDiv keeps rem in 0..86399 even for
    // instants before 1970.
    std::int64_t local = t.sec - kUnixToInternal + t.offset;
    std::int64_t days = floorDiv(local, 86400);
    std::int64_t rem = local - days * 86400;
    std::int64_t y;
    unsigned m, d;
    civilFromDays(days, y, m, d);
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02d",
                          static_cast<long long>(y), m, d, static_cast<int>(rem / 3600),
                          static_cast<int>(rem / 60 % 60), static_cast<int>(rem % 60));
    std::string out(buf, static_cast<std::size_t>(n));
    if (t.nsec != 0) {
        std::snprintf(buf, sizeof buf, ".%09d", t.nsec);
        std::string frac(buf);
        while (frac.back() == '0') frac.pop_back();
        out += frac;
    }
    // An input written with "+00:00" comes back as "Z", and the seconds part of a nonzero offset
    // is not written.
    if (t.offset == 0) {
        out += 'Z';
    } else {
        int off = t.offset < 0 ? -t.offset : t.offset;
        std::snprintf(buf, sizeof buf, "%c%02d:%02d", t.offset < 0 ? '-' : '+', off / 3600,
                      off / 60 % 60);
        out += buf;
    }
    return out;
}

}  // namespace vesk::loclib::json
