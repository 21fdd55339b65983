// The access point's local device-information page: "Name: value" lines, one of them the phone's
// "Client MAC".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::central {

struct AccessPointPage {
    // The "Client MAC" value in lower case, when the page has a valid one.
    std::optional<std::string> clientMac;
    // One error text per line that could not be read.
    std::vector<std::string> errors;
};

// Reads the page's lines (split at every newline, a CR before it dropped; empty lines skipped).
// Each line is split at its first ":" into a name and a value, both trimmed of spaces and tabs; a
// line without ":" is an error. Of the names only "Client MAC" is used: its value must be six pairs
// of hexadecimal digits, separated all by ":" or all by "-", or not at all; another value is an
// error.
AccessPointPage parseAccessPointPage(std::string_view text);

// Whether `mac` is six pairs of hexadecimal digits as above.
bool isSixHexOctets(std::string_view mac);

}  // namespace vesk::central
