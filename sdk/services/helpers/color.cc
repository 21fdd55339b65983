#include "sdk/services/helpers/color.h"

#include <optional>
#include <string>

namespace vesk::services {
namespace {

int hexValue(char32_t c) {
    if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0');
    if (c >= U'a' && c <= U'f') return static_cast<int>(c - U'a') + 10;
    if (c >= U'A' && c <= U'F') return static_cast<int>(c - U'A') + 10;
    return -1;
}

bool isSpace(char32_t c) {
    return c == U' ' || c == U'\t' || c == U'\n' || c == U'\r' || c == U'\v' || c == U'\f';
}

// The text as characters; a byte that is not valid UTF-8 stands for one character of its own (it
// can never be a hexadecimal digit, so only the count matters).
std::u32string characters(std::string_view text) {
    std::u32string result;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            result.push_back(lead);
            ++i;
            continue;
        }
        std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        std::size_t taken = 1;
        while (taken < length && i + taken < text.size() &&
               (static_cast<unsigned char>(text[i + taken]) & 0xC0) == 0x80) {
            ++taken;
        }
        result.push_back(0xFFFD);  // not a digit; its value does not matter
        i += taken;
    }
    return result;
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
    std::u32string chars = characters(text);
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
