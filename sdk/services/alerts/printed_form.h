// The phone's default printed forms of dates, dictionaries and words.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/text/bounded_text.h"

// The phone's default printed forms of dates, dictionaries and words, as alert texts and connection
// statistics show them.
namespace vesk::services {

// "2026-01-01 00:00:00 +0000": a wall time (seconds since 1970) in UTC, whole seconds. A time that
// is not finite gives an empty text.
std::string printedDate(double secondsSince1970);

// The first letter of every word in upper case and the rest in lower case; words are separated by
// blanks, tabs and line ends ("ALERT" -> "Alert", "msg" -> "Msg"). Only ASCII letters change.
std::string capitalizedString(std::string_view text);

// The printed description of a value: a text as it is; a dictionary as
//     {
//         Key = value;
//     }
// with keys in sorted order and texts quoted when they hold anything but letters, digits and "_";
// arrays as "( a, b )" over several lines; numbers, booleans and null in their JSON forms. A
// dictionary or array nested kDescribedDepth levels below the value (or deeper) is printed as
// "{...}" or "(...)", so that the text's length stays linear in the value's.
inline constexpr int kDescribedDepth = 16;
std::string describeObject(const nlohmann::json& value);

// The printed description of a value from outside (the cloud, a peer, a file, the app) for a log
// line, a console line or a kept note: describeObject's text when it holds at most `limit` bytes;
// otherwise its longest prefix of at most `limit` bytes that does not split a UTF-8 sequence,
// followed by "...[cut: more than <limit> bytes]" (a text value: platform::boundedText's form).
// Printing stops once the limit is passed, so a value of any size costs about the limit.
std::string boundedDescription(const nlohmann::json& value,
                               std::size_t limit = platform::kOutsideTextShown);

}  // namespace vesk::services
