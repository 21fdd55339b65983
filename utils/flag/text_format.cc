/*
 * Converts flag text to numbers, durations and quoted strings and back, returning Parsed results
 * whose value on failure is the fallback the flag set stores. Both integer parsers share one
 * unsigned magnitude reader whose base comes from the prefix, and the signed parser applies the
 * asymmetric int64 limits on top of it. Durations are read segment by segment, each a decimal
 * number with a unit, and summed in unsigned nanoseconds under a 2^63 ceiling; they are printed
 * largest unit first by prepending digits. Quoting escapes ASCII controls by name or hex, and
 * escapes non-ASCII bytes that do not start a sequence.
 */
#include "utils/flag/text_format.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>

#include "platform/text/hex.h"
#include "platform/text/utf8.h"

namespace vesk::utils::flag {
namespace {

// 2^63 is the magnitude of int64 min and one more than int64 max; the integer and duration parsers
// check unsigned totals against it.
constexpr uint64_t kSignBit = uint64_t{1} << 63;

// A digit's value, or 99 for a character that is no hexadecimal digit (above every base).
int digitValue(char c) {
    const int value = platform::hexDigitValue(c);
    return value < 0 ? 99 : value;
}

// Digits after any sign. Sets ok=false for bad syntax and outOfRange when the magnitude does
// not fit in 64 bits.
Parsed<uint64_t> parseMagnitude(std::string_view text) {
    Parsed<uint64_t> out;
    int base = 10;
    // The prefix picks the base: "0x1F" reads 1F in base 16 and "017" reads 17 in base 8 (15). A
    // lone "0" stays decimal because both checks need two characters.
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    } else if (text.size() >= 2 && text[0] == '0') {
        base = 8;
        text.remove_prefix(1);
    }
    // A bare "0x" leaves no digits and fails as bad syntax.
    if (text.empty()) return out;
    for (char c : text) {
        // Every character is validated before any accumulation, so a bad character is reported as
        // bad syntax even when the digits before it would overflow. For example, twenty 9s
        // followed by "z" returns with ok and outOfRange both false.
        if (digitValue(c) >= base) return out;
    }
    uint64_t value = 0;
    for (char c : text) {
        const auto digit = static_cast<uint64_t>(digitValue(c));
        const auto b = static_cast<uint64_t>(base);
        // The test runs before multiplying, so value * b + digit never wraps. In decimal,
        // 1844674407370955161 followed by 5 gives exactly uint64 max, while a following 6 sets
        // outOfRange.
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / b) {
            out.outOfRange = true;
            return out;
        }
        value = value * b + digit;
    }
    out.value = value;
    out.ok = true;
    return out;
}

}  // namespace

Parsed<bool> parseBool(std::string_view text) {
    static constexpr std::array<std::string_view, 6> kTrue{"1", "t", "T", "TRUE", "true", "True"};
    static constexpr std::array<std::string_view, 6> kFalse{"0",     "f",     "F",
                                                            "FALSE", "false", "False"};
    Parsed<bool> out;
    for (auto t : kTrue) {
        // Returns the aggregate in Parsed's field order: value, ok, outOfRange.
        if (text == t) return {true, true, false};
    }
    for (auto f : kFalse) {
        if (text == f) return {false, true, false};
    }
    // Any other text, such as "tRUE" or "yes", fails with value false.
    return out;
}

Parsed<int64_t> parseInt64(std::string_view text) {
    Parsed<int64_t> out;
    bool negative = false;
    // Only one leading sign is taken here; a second one reaches parseMagnitude and fails there
    // because '+' and '-' are no digits.
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    const auto magnitude = parseMagnitude(text);
    // Bad syntax returns with value 0; only an overflowing magnitude goes on to the range handling
    // below.
    if (!magnitude.ok && !magnitude.outOfRange) return out;
    // A negative number may reach 2^63 (int64 min) while a positive one must stay below it. So
    // "-9223372036854775808" parses, and "9223372036854775808" is out of range with value int64
    // max.
    const bool fits =
        magnitude.ok && (negative ? magnitude.value <= kSignBit : magnitude.value < kSignBit);
    if (!fits) {
        out.outOfRange = true;
        out.value =
            negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
        return out;
    }
    out.ok = true;
    if (negative) {
        // 2^63 cannot be cast to int64 before negating, so that one magnitude maps straight to the
        // minimum.
        out.value = magnitude.value == kSignBit ? std::numeric_limits<int64_t>::min()
                                                : -static_cast<int64_t>(magnitude.value);
    } else {
        out.value = static_cast<int64_t>(magnitude.value);
    }
    return out;
}

Parsed<uint64_t> parseUint64(std::string_view text) {
    // There is no sign handling: "+5" and "-5" fail as bad syntax. An overflow stores uint64 max
    // as its fallback.
    auto out = parseMagnitude(text);
    if (out.outOfRange) out.value = std::numeric_limits<uint64_t>::max();
    return out;
}

Parsed<double> parseFloat64(std::string_view text) {
    Parsed<double> out;
    bool negative = false;
    std::string_view body = text;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    // Rejects an empty body and a doubled sign such as "+-1". from_chars itself takes no leading
    // plus, so the sign is stripped here and applied at the end.
    if (body.empty() || body[0] == '+' || body[0] == '-') return out;
    double value = 0;
    const auto* first = body.data();
    const auto* last = body.data() + body.size();
    const auto result = std::from_chars(first, last, value, std::chars_format::general);
    // Trailing text, as in "1.5x", fails even though a number was read before it.
    if (result.ptr != last) return out;
    if (result.ec == std::errc::result_out_of_range) {
        // Either too large (an infinity and a range error) or too small (zero).
        const std::string copy(body);
        // from_chars does not supply the value on a range error, so strtod on a NUL-terminated
        // copy tells the two cases apart. Overflow such as "1e400" gives an infinity and is
        // reported as out of range; underflow such as "1e-400" is accepted as zero.
        const double approx = std::strtod(copy.c_str(), nullptr);
        if (std::isinf(approx)) {
            out.outOfRange = true;
            out.value = negative ? -approx : approx;
            return out;
        }
        value = 0;
    } else if (result.ec != std::errc()) {
        return out;
    }
    out.ok = true;
    out.value = negative ? -value : value;
    return out;
}

std::string formatFloat64(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
    std::array<char, 64> buf{};
    // to_chars without a precision gives the shortest text that reads back to the same double;
    // this form is made first only to read the decimal exponent.
    auto sci =
        std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::scientific);
    std::string scientific(buf.data(), sci.ptr);
    const auto e = scientific.find('e');
    // Reads the signed exponent after 'e'. 1234.5 gives "1.2345e+03", exponent 3, so the fixed
    // form "1234.5" is returned; 1e6 gives exponent 6 and stays "1e+06".
    const int exponent = std::atoi(scientific.c_str() + e + 1);
    if (exponent < -4 || exponent >= 6) return scientific;
    auto fixed =
        std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed);
    return std::string(buf.data(), fixed.ptr);
}

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Leading decimal digits; false when the number does not fit below 2^63 + 1.
bool leadingInt(std::string_view& s, uint64_t& x) {
    // Digits are consumed up to the first non-digit. With no digits, x stays 0, s is unchanged and
    // the result is true, so the caller compares lengths to learn whether any were read.
    x = 0;
    size_t i = 0;
    for (; i < s.size() && isDigit(s[i]); ++i) {
        // Two checks keep x at most 2^63: the first stops x * 10 from wrapping, and the second
        // rejects a last digit that passes 2^63.
        if (x > kSignBit / 10) return false;
        x = x * 10 + static_cast<uint64_t>(s[i] - '0');
        if (x > kSignBit) return false;
    }
    s.remove_prefix(i);
    return true;
}

// Digits after the decimal point; keeps what fits and skips the rest.
void leadingFraction(std::string_view& s, uint64_t& x, double& scale) {
    x = 0;
    scale = 1;
    bool overflow = false;
    size_t i = 0;
    for (; i < s.size() && isDigit(s[i]); ++i) {
        // Digits past the point where x would exceed 2^63 are still consumed but ignored, and
        // scale stops growing with them. So x / scale keeps the leading part of the fraction; for
        // example, ".25" gives x 25 and scale 100.
        if (overflow) continue;
        if (x > (kSignBit - 1) / 10) {
            overflow = true;
            continue;
        }
        const uint64_t y = x * 10 + static_cast<uint64_t>(s[i] - '0');
        if (y > kSignBit) {
            overflow = true;
            continue;
        }
        x = y;
        scale *= 10;
    }
    s.remove_prefix(i);
}

// Returns nanoseconds per unit, matched exactly and case-sensitively, with 0 marking an unknown
// unit. The microsecond entry accepts "us" and two multi-byte spellings.
uint64_t unitNanoseconds(std::string_view unit) {
    if (unit == "ns") return 1;
    if (unit == "us" || unit == "\xC2\xB5s" || unit == "\xCE\xBCs") return 1000;
    if (unit == "ms") return 1000000;
    if (unit == "s") return 1000000000;
    if (unit == "m") return 60ULL * 1000000000;
    if (unit == "h") return 3600ULL * 1000000000;
    return 0;
}

}  // namespace

Parsed<int64_t> parseDuration(std::string_view s) {
    Parsed<int64_t> fail;
    bool negative = false;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    // A bare zero, with or without a sign, is the only number allowed without a unit; "5" alone
    // fails at the unit check below.
    if (s == "0") return {0, true, false};
    if (s.empty()) return fail;
    uint64_t total = 0;
    while (!s.empty()) {
        // Each segment must start with a digit or a point, so a unit with no number before it
        // fails, as does a sign after the first one.
        if (!(s[0] == '.' || isDigit(s[0]))) return fail;
        const size_t before = s.size();
        uint64_t whole = 0;
        if (!leadingInt(s, whole)) return fail;
        // pre and post record whether digits came before or after the point. "5s", ".5s" and "5.s"
        // are accepted; a lone "." before a unit is not.
        const bool pre = before != s.size();
        bool post = false;
        uint64_t fraction = 0;
        double scale = 1;
        if (!s.empty() && s[0] == '.') {
            s.remove_prefix(1);
            const size_t beforeFraction = s.size();
            leadingFraction(s, fraction, scale);
            post = beforeFraction != s.size();
        }
        if (!pre && !post) return fail;
        // The unit is every character up to the next digit or point. So "2h45m" splits into "2h"
        // and "45m", while "5 s" fails because " s" is not a unit.
        size_t i = 0;
        while (i < s.size() && s[i] != '.' && !isDigit(s[i])) ++i;
        if (i == 0) return fail;
        const uint64_t unit = unitNanoseconds(s.substr(0, i));
        if (unit == 0) return fail;
        s.remove_prefix(i);
        // This check runs before multiplying, so whole * unit cannot pass 2^63 and wrap.
        if (whole > kSignBit / unit) return fail;
        whole *= unit;
        if (fraction > 0) {
            // The fraction is converted through double. For "1.5h", fraction 5, scale 10 and unit
            // 3.6e12 add 1.8e12 to 3.6e12, giving 5.4e12 nanoseconds.
            whole += static_cast<uint64_t>(static_cast<double>(fraction) *
                                           (static_cast<double>(unit) / scale));
            if (whole > kSignBit) return fail;
        }
        total += whole;
        if (total > kSignBit) return fail;
    }
    if (negative) {
        return {
            total == kSignBit ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(total),
            true, false};
    }
    // A negative total may equal 2^63 (int64 min) but a positive one must be below it, the same
    // asymmetry as in parseInt64.
    if (total > kSignBit - 1) return fail;
    return {static_cast<int64_t>(total), true, false};
}

namespace {

// Prepends the fraction of v / 10^precision without trailing zeros (and without the point
// when the fraction is zero); returns v / 10^precision.
uint64_t prependFraction(std::string& out, uint64_t v, int precision) {
    // Digits are produced from the right, and print turns on at the first nonzero one, which drops
    // trailing zeros. For example, v 1500000 with precision 6 prepends "5", then ".", and returns
    // 1.
    bool print = false;
    for (int i = 0; i < precision; ++i) {
        const auto digit = static_cast<char>(v % 10);
        print = print || digit != 0;
        if (print) out.insert(out.begin(), static_cast<char>('0' + digit));
        v /= 10;
    }
    if (print) out.insert(out.begin(), '.');
    return v;
}

void prependInt(std::string& out, uint64_t v) { out.insert(0, std::to_string(v)); }

}  // namespace

std::string formatDuration(int64_t nanoseconds) {
    const bool negative = nanoseconds < 0;
    uint64_t u = static_cast<uint64_t>(nanoseconds);
    // Negating in unsigned arithmetic turns int64 min into 2^63 without signed overflow.
    if (negative) u = ~u + 1;
    std::string out;
    // Below one second, one unit is chosen by size, and precision is the number of digits that go
    // after the point. So 1500 ns prints as 1.5 in the middle unit, and 999 ns stays "999ns".
    if (u < 1000000000ULL) {
        if (u == 0) return "0s";
        int precision = 0;
        if (u < 1000) {
            out = "ns";
        } else if (u < 1000000) {
            precision = 3;
            out = "\xC2\xB5s";
        } else {
            precision = 6;
            out = "ms";
        }
        std::string number;
        u = prependFraction(number, u, precision);
        prependInt(number, u);
        out = number + out;
    } else {
        // From one second up, the seconds carry nine fractional digits, and minutes and hours are
        // prepended only while something remains. So 3723500000000 ns gives "1h2m3.5s", and 3600 s
        // gives "1h0m0s" because inner zeros are still written.
        out = "s";
        u = prependFraction(out, u, 9);
        prependInt(out, u % 60);
        u /= 60;
        if (u > 0) {
            out.insert(out.begin(), 'm');
            prependInt(out, u % 60);
            u /= 60;
            if (u > 0) {
                out.insert(out.begin(), 'h');
                prependInt(out, u);
            }
        }
    }
    if (negative) out.insert(out.begin(), '-');
    return out;
}

namespace {

void appendEscape(std::string& out, const char* prefix, uint32_t value, int digits) {
    out += prefix;
    platform::appendHex(out, value, digits);
}

}  // namespace

std::string quote(std::string_view text) {
    std::string out = "\"";
    size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        // ASCII bytes are handled one at a time: named escapes first, then \xNN for the other
        // controls and DEL, and everything else is copied.
        if (c < 0x80) {
            switch (c) {
                case '"':
                    out += "\\\"";
                    break;
                case '\\':
                    out += "\\\\";
                    break;
                case '\a':
                    out += "\\a";
                    break;
                case '\b':
                    out += "\\b";
                    break;
                case '\f':
                    out += "\\f";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                case '\v':
                    out += "\\v";
                    break;
                default:
                    if (c < 0x20 || c == 0x7F) {
                        appendEscape(out, "\\x", c, 2);
                    } else {
                        out += static_cast<char>(c);
                    }
            }
            ++i;
            continue;
        }
        uint32_t codePoint = 0;
        // For a byte of 0x80 or more, a length of 0 means no sequence starts here, and only that
        // one byte is escaped before moving on.
        const size_t length = platform::utf8SequenceLength(text, i, &codePoint);
        if (length == 0) {
            appendEscape(out, "\\x", c, 2);
            ++i;
        } else if (codePoint < 0xA0) {
            appendEscape(out, "\\u", codePoint, 4);
            i += length;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    out += '"';
    return out;
}

}  // namespace vesk::utils::flag
