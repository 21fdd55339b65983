#include "sdk/services/helpers/color.h"

#include <optional>
#include <string>

#include "platform/text/hex.h"
#include "platform/text/utf8.h"

namespace vesk::services {
namespace {

// A character's value as a hexadecimal digit, or -1.
int hexValue(char32_t c) { return c < 0x80 ? platform::hexDigitValue(static_cast<char>(c)) : -1; }

bool isSpace(char32_t c) {
    return c == U' ' || c == U'\t' || c == U'\n' || c == U'\r' || c == U'\v' || c == U'\f';
}

// Reads leading hexadecimal digits after optional white space, as a hexadecimal scanner does.
std::optional<unsigned> scanHex(std::u32string_view text) {
    std::size_t i = 0;
    while (i < text.size() && isSpace(text[i])) ++i;
    unsigned value = 0;
    std::size_t digits = 0;
    for (; i < text.size(); ++i, ++digits) {
        const int digit = hexValue(text[i]);
        if (digit < 0) break;
        value = value * 16 + static_cast<unsigned>(digit);
    }
    if (digits == 0) return std::nullopt;
    return value;
}

}  // namespace

VeskColor VeskColor::colorWithHexString(std::string_view text) {
    // A byte that is not valid UTF-8 is a character of its own (U+FFFD, never a digit).
    std::u32string chars = platform::utf8CodePoints(text);
    if (chars.size() >= 2 && chars.front() == U'#') chars.erase(0, 1);
    if (chars.size() != 3 && chars.size() != 6) return black();
    const std::size_t width = chars.size() / 3;
    unsigned values[3] = {};
    for (std::size_t component = 0; component < 3; ++component) {
        std::u32string pair = chars.substr(component * width, width);
        if (width == 1) pair += pair;
        const auto value = scanHex(pair);
        if (!value) return black();
        values[component] = *value;
    }
    return VeskColor{values[0] / 256.0, values[1] / 256.0, values[2] / 256.0, 1.0};
}

}  // namespace vesk::services
