/*
 * Turns an identifier text into the hyphenated upper-case UUID form: it strips the hyphens, checks
 * that enough characters remain, then regroups the first 32 into 8-4-4-4-12 groups.
 */
#include "sdk/central/site_data/uuid_text.h"

#include <algorithm>
#include <cctype>

#include "platform/text/bounded_text.h"
#include "sdk/services/logging/log_event.h"

namespace vesk::central {

std::optional<std::string> makeUUIDFromString(std::string_view text,
                                              const services::LogCaller& caller) {
    std::string t;
    t.reserve(text.size());
    for (char c : text) {
        if (c != '-') t.push_back(c);
    }
    // A 36-character hyphenated UUID leaves exactly 32 characters here; anything shorter cannot
    // fill the five groups, so it yields nothing and no warning is logged.
    if (t.size() < 32) return std::nullopt;
    services::VeskLogEvent::logWarnMessage(
        "UUID " + platform::boundedText(t) + " is not in the right format", caller);
    std::string out = t.substr(0, 8) + "-" + t.substr(8, 4) + "-" + t.substr(12, 4) + "-" +
                      t.substr(16, 4) + "-" + t.substr(20, 12);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return out;
}

}  // namespace vesk::central
