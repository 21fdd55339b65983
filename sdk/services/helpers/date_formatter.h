// ISO-8601 text of wall times, as requests and log entries carry them.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace vesk::services {

// ISO-8601 text of a wall time in UTC with milliseconds, "2018-03-01T12:05:00.000" followed by
// `zoneSuffix` ("Z" for request dates, "+0000" for log entries). Milliseconds are truncated, as the
// phone's date formatter does. A time that is not finite gives an empty text.
std::string formatIsoUtc(double secondsSince1970, std::string_view zoneSuffix);

// A formatter for one fixed pattern: UTC, Gregorian calendar, milliseconds and a fixed zone suffix.
class IsoDateFormatter {
public:
    explicit IsoDateFormatter(std::string zoneSuffix = "Z") : zoneSuffix_(std::move(zoneSuffix)) {}

    std::string stringFromDate(double secondsSince1970) const {
        return formatIsoUtc(secondsSince1970, zoneSuffix_);
    }
    const std::string& zoneSuffix() const { return zoneSuffix_; }

private:
    std::string zoneSuffix_;
};

// The request-date formatter: "yyyy-MM-ddTHH:mm:ss.SSSZ" in UTC. The central manager keeps one for
// its request dates and the heartbeat alert keeps one of its own.
class GetDateFormatter {
public:
    GetDateFormatter() { initDate(); }

    // Builds the formatter (again).
    void initDate() { dataFormatter = IsoDateFormatter("Z"); }
    const IsoDateFormatter& getDateFormatter() const { return dataFormatter; }

    IsoDateFormatter dataFormatter;
};

}  // namespace vesk::services
