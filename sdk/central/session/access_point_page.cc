/*
 * Turns the access point's plain-text device page into an AccessPointPage. The text is split into
 * lines, each line into a name and a value at its first colon, and only the "Client MAC" value is
 * checked with isSixHexOctets and kept in lower case. A bad line becomes an error string instead
 * of ending the parse, so a caller can get both errors and a MAC from one page.
 */
#include "sdk/central/session/access_point_page.h"

#include <cctype>

#include "platform/text/bounded_text.h"

namespace vesk::central {

namespace {

// Only spaces and tabs are removed; a trailing CR has already been cut by the caller.
std::string_view trimmed(std::string_view text) {
    const auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

}  // namespace

// Two shapes pass: 12 bare hex digits, or 17 characters where positions 2, 5, 8, 11 and 14 (i % 3
// == 2) hold one separator. The separator is taken from position 2 and must match everywhere, so
// "aa:bb:cc:dd:ee:ff" passes and "aa:bb-cc:dd:ee:ff" fails.
bool isSixHexOctets(std::string_view mac) {
    if (mac.size() == 12) {
        for (char c : mac) {
            if (!isHex(c)) return false;
        }
        return true;
    }
    if (mac.size() != 17) return false;
    const char separator = mac[2];
    if (separator != ':' && separator != '-') return false;
    for (std::size_t i = 0; i < mac.size(); ++i) {
        if (i % 3 == 2) {
            if (mac[i] != separator) return false;
        } else if (!isHex(mac[i])) {
            return false;
        }
    }
    return true;
}

AccessPointPage parseAccessPointPage(std::string_view text) {
    AccessPointPage page;
    while (!text.empty()) {
        // With no newline left, end is npos: the rest becomes the last line and text empties,
        // ending the loop.
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // Lines may end in CR LF as HTTP text often does.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        // Only the first colon splits, so "Client MAC: aa:bb:cc:dd:ee:ff" keeps the whole MAC,
        // colons included, as the value.
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            page.errors.push_back("Unexpected AP response name/value pair for line '" +
                                  platform::boundedText(line) + "'");
            continue;
        }
        const std::string_view name = trimmed(line.substr(0, colon));
        const std::string_view value = trimmed(line.substr(colon + 1));
        // Other names are skipped without any error.
        if (name != "Client MAC") continue;
        if (!isSixHexOctets(value)) {
            page.errors.push_back("Unexpected client MAC '" + platform::boundedText(value) +
                                  "' from AP");
            continue;
        }
        std::string mac(value);
        for (char& c : mac) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // A later valid "Client MAC" line overwrites an earlier one, so the last valid one wins.
        page.clientMac = std::move(mac);
    }
    return page;
}

}  // namespace vesk::central
