// Compact JSON text of a document from outside, bounded for a log line, a console line or a kept
// note.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/text/bounded_text.h"

namespace vesk::services {

// The compact JSON text of `value` (as dump() writes it, text that is not UTF-8 repaired) when it
// holds at most `limit` bytes; otherwise its longest prefix of at most `limit` bytes that does not
// split a UTF-8 sequence, followed by "...[cut: more than <limit> bytes]". Writing stops once the
// limit is passed, so a document of any size costs about the limit.
std::string boundedJsonText(const nlohmann::json& value,
                            std::size_t limit = platform::kOutsideTextShown);

// Ends a text whose writing stopped once it passed `limit` bytes: cuts it to its longest prefix of
// at most `limit` bytes that does not split a UTF-8 sequence and adds
// "...[cut: more than <limit> bytes]".
void markCutAfter(std::string& text, std::size_t limit);

}  // namespace vesk::services
