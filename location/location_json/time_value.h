// An instant with the zone offset it was written in, as carried in engine records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::loclib::json {

struct Time {
    // Seconds since 0001-01-01T00:00:00Z; the all-zero value is the zero time.
    std::int64_t sec = 0;
    std::int32_t nsec = 0;
    // Offset east of UTC in seconds, kept so the time is written back as it came.
    std::int32_t offset = 0;

    bool isZero() const { return sec == 0 && nsec == 0; }
    // Nanoseconds since 1970-01-01T00:00:00Z (undefined outside about 1678..2262).
    std::int64_t unixNano() const;
    static Time fromUnix(std::int64_t unixSec, std::int32_t nsec);

    friend bool operator==(const Time&, const Time&) = default;
};

// Parses RFC 3339 ("2006-01-02T15:04:05.999999999Z07:00"); nullopt when malformed.
std::optional<Time> parseRfc3339(std::string_view text);
// Writes RFC 3339 with trailing fraction zeros dropped; "Z" for offset 0.
std::string formatRfc3339(const Time& t);

// Days from 1970-01-01 of a proleptic Gregorian date, and whether the date exists.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d);
bool validDate(int y, int m, int d);

// Seconds from 0001-01-01 to 1970-01-01.
inline constexpr std::int64_t kUnixToInternal = 62135596800LL;

}  // namespace vesk::loclib::json
