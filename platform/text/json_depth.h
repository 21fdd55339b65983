// Nesting depth of JSON text, checked before a document from outside is parsed.
#pragma once

#include <cstddef>
#include <string_view>

namespace vesk::platform {

// The deepest nesting of arrays and objects accepted in a document from outside. Real documents
// stay below ten levels; the limit keeps every reader, printer and destructor that recurses over a
// parsed value far from the end of a thread's stack.
inline constexpr std::size_t kMaxJsonDepth = 100;

// True when no array or object of `text` lies more than `limit` levels deep (the outermost value is
// level 1). Brackets inside strings do not count. The text need not be well-formed: the parser
// that runs afterwards rejects what is not JSON.
constexpr bool jsonDepthWithin(std::string_view text, std::size_t limit = kMaxJsonDepth) noexcept {
    std::size_t depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i;  // the escaped character, a quote included
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

}  // namespace vesk::platform
