// Number and string text of the engine's JSON.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::loclib::json {

// Shortest text that reads back to the same value (as a float when bits is 32), plain
// decimal unless the magnitude is below 1e-6 or at least 1e21; non-finite gives "0".
void appendFloat(std::string& out, double v, int bits);

// A JSON string literal: quotes, escapes (<, >, & and U+2028/U+2029 too) and U+FFFD for
// every byte that does not start a valid UTF-8 sequence.
void appendQuoted(std::string& out, std::string_view s);

// Input text rewritten so that a strict parser accepts what the engine reads: invalid
// UTF-8 bytes in strings become U+FFFD, unpaired surrogate escapes become \ufffd, and a
// number too large for a double becomes null. When overflowNulls is given it receives,
// in text order, the ordinals (counted over all null literals of the rewritten text,
// from 0) of the nulls that stand for such numbers, so a reader can still treat them as
// out-of-range numbers. Returns false (and leaves out untouched) when the text needs no
// change.
bool repairText(std::string_view in, std::string& out,
                std::vector<std::size_t>* overflowNulls = nullptr);

}  // namespace vesk::loclib::json
