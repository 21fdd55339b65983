// Outside text shown or kept in bounded form: a log line, a console line or a kept note quotes at
// most a prefix of what the cloud, a peer or a file sent, so that one large message cannot make
// every later log entry, printed line or stored note large as well.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/text/utf8.h"

namespace vesk::platform {

// How much of a piece of outside text a log line, a console line or a kept note quotes.
inline constexpr std::size_t kOutsideTextShown = 1024;

// `text` when it holds at most `limit` bytes; otherwise its longest prefix of at most `limit` bytes
// that does not split a UTF-8 sequence, followed by a mark that says the text was cut and how long
// it was: "...[cut: 15728640 bytes in all]".
inline std::string boundedText(std::string_view text, std::size_t limit = kOutsideTextShown) {
    if (text.size() <= limit) return std::string(text);
    std::string out(cutUtf8(text, limit));
    out += "...[cut: ";
    out += std::to_string(text.size());
    out += " bytes in all]";
    return out;
}

}  // namespace vesk::platform
