/*
 * JSON text helpers. appendFloat prints a double, or a value narrowed to float, with the shortest
 * digits that read back to it. appendQuoted writes a string literal, escaping quotes, backslashes,
 * control bytes, <, > and &, invalid UTF-8 and U+2028/U+2029. repairText runs one scanner twice:
 * first to learn whether anything needs changing and which null literals stand for replaced
 * numbers, then to copy the text with each repair spliced in. It repairs lone surrogate escapes,
 * invalid UTF-8 bytes inside strings and numbers too large for a double, which become null.
 */
#include "location/location_json/text.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "platform/text/hex.h"
#include "platform/text/utf8.h"

namespace vesk::loclib::json {

void appendFloat(std::string& out, double v, int bits) {
    // NaN and infinities have no JSON form, so they print as 0; with bits 32, a finite double
    // beyond float range, such as 1e39, does too.
    if (!std::isfinite(v) || (bits == 32 && !std::isfinite(static_cast<float>(v)))) {
        out += '0';
        return;
    }
    const double a = std::fabs(v);
    bool sci = false;
    if (a != 0) {
        if (bits == 32) {
            const auto f = static_cast<float>(a);
            // Tested on the float-rounded magnitude so the choice agrees with the digits printed
            // from the float. Magnitudes from 1e-6 up to just below 1e21 print in plain notation,
            // and zero always does.
            sci = f < 1e-6f || f >= 1e21f;
        } else {
            sci = a < 1e-6 || a >= 1e21;
        }
    }
    // The shortest digits that read back to the value ("-d.ddde±xx"), then laid out in plain or
    // exponent notation (plain notation pads with zeros rather than printing more digits). The
    // number is put together on the stack and appended once.
    char buf[64];
    // Scientific format with no precision yields the shortest round-trip digits: 1234.5 gives
    // "1.2345e+03" and 0.00012 gives "1.2e-04".
    const char* const end =
        (bits == 32 ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(v),
                                    std::chars_format::scientific)
                    : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific))
            .ptr;
    char text[64];
    std::size_t len = 0;
    const char* p = buf;
    if (*p == '-') {
        text[len++] = '-';
        ++p;
    }
    char digits[32];
    int n = 0;
    // Collects the mantissa digits without the point: "1.2345e+03" gives digits 12345 and n 5.
    for (; p != end && *p != 'e'; ++p) {
        if (*p != '.') digits[n++] = *p;
    }
    ++p;  // the 'e'
    const bool negative = *p == '-';
    int exp = 0;
    // Starts past the sign character read above: "e+03" gives exp 3, and "e-04" gives -4.
    for (++p; p < end; ++p) exp = exp * 10 + (*p - '0');
    if (negative) exp = -exp;
    const auto put = [&](const char* from, std::size_t count) {
        std::memcpy(text + len, from, count);
        len += count;
    };
    if (sci) {
        text[len++] = digits[0];
        if (n > 1) {
            text[len++] = '.';
            put(digits + 1, static_cast<std::size_t>(n - 1));
        }
        text[len++] = 'e';
        text[len++] = exp < 0 ? '-' : '+';
        // The exponent is printed without padding, so 1e-7, formatted above as "1e-07", comes out
        // as "1e-7".
        len = static_cast<std::size_t>(
            std::to_chars(text + len, text + sizeof text, exp < 0 ? -exp : exp).ptr - text);
    } else if (exp < 0) {
        // Below 1, -exp-1 zeros follow "0.": 0.00012 (exp -4) gives "0." then "000" then "12".
        put("0.", 2);
        std::memset(text + len, '0', static_cast<std::size_t>(-exp - 1));
        len += static_cast<std::size_t>(-exp - 1);
        put(digits, static_cast<std::size_t>(n));
    } else if (exp + 1 >= n) {
        // Every digit lies left of the point, padded with exp+1-n zeros: 1.5e20 gives "15" and 19
        // zeros, and zero ("0e+00") gives "0".
        put(digits, static_cast<std::size_t>(n));
        std::memset(text + len, '0', static_cast<std::size_t>(exp + 1 - n));
        len += static_cast<std::size_t>(exp + 1 - n);
    } else {
        // The point falls after exp+1 digits: 1234.5 (digits 12345, exp 3) splits into "1234", "."
        // and "5".
        put(digits, static_cast<std::size_t>(exp + 1));
        text[len++] = '.';
        put(digits + exp + 1, static_cast<std::size_t>(n - exp - 1));
    }
    out.append(text, len);
}

void appendQuoted(std::string& out, std::string_view s) {
    out += '"';
    std::size_t start = 0;
    std::size_t i = 0;
    const auto flush = [&] { out.append(s.data() + start, i - start); };
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            if (c >= 0x20 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&') {
                ++i;
                continue;
            }
            flush();
            switch (c) {
                case '"':
                    out += "\\\"";
                    break;
                case '\\':
                    out += "\\\\";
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
                default:
                    out += "\\u00";
                    platform::appendHexByte(out, c);
            }
            start = ++i;
            continue;
        }
        const std::size_t n = platform::utf8SequenceLength(s, i);
        if (n == 0) {
            flush();
            out += "\\ufffd";
            start = ++i;
            continue;
        }
        // Matches both U+2028 and U+2029 by masking the low bit of the last byte, and writes them
        // as escapes.
        if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
            flush();
            out += (static_cast<unsigned char>(s[i + 2]) == 0xA8) ? "\\u2028" : "\\u2029";
            start = i += 3;
            continue;
        }
        i += n;
    }
    flush();
    out += '"';
}

namespace {

// The code unit of a \uXXXX escape at s[i] (s[i] == '\\'), or -1.
int escapeUnit(std::string_view s, std::size_t i) {
    if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
    int v = 0;
    for (std::size_t k = 2; k < 6; ++k) {
        int h = platform::hexDigitValue(s[i + k]);
        if (h < 0) return -1;
        v = v * 16 + h;
    }
    return v;
}

// Whether the token is a number by the JSON grammar: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool jsonNumber(std::string_view t) {
    std::size_t i = 0;
    const auto digits = [&] {
        const std::size_t start = i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
        return i > start;
    };
    if (i < t.size() && t[i] == '-') ++i;
    // A leading 0 takes no more integer digits, so "01" fails the final length check while "0.5"
    // passes.
    if (i < t.size() && t[i] == '0') {
        ++i;
    } else if (!digits()) {
        return false;
    }
    if (i < t.size() && t[i] == '.') {
        ++i;
        if (!digits()) return false;
    }
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        if (!digits()) return false;
    }
    return i == t.size();
}

// Whether a JSON number token is too large in magnitude for a double. Underflow is not:
// such a number reads as zero. A token that is no JSON number is left to the parser.
bool overflowsDouble(std::string_view tok) {
    if (!jsonNumber(tok)) return false;
    double v = 0;
    const auto r = std::from_chars(tok.data(), tok.data() + tok.size(), v);
    // from_chars reports result_out_of_range for values too large and too small alike, so in-range
    // tokens return here and only out-of-range ones are sorted below.
    if (r.ec != std::errc::result_out_of_range) return false;
    // Out of range either way: tell overflow from underflow by the decimal exponent of the
    // first significant digit.
    std::size_t i = tok.front() == '-' ? 1 : 0;
    long long lead = 0;  // power of ten of the first significant digit, without the exponent
    bool found = false;
    long long intDigits = 0;
    for (; i < tok.size() && tok[i] >= '0' && tok[i] <= '9'; ++i) {
        if (!found && tok[i] != '0') found = true;
        if (found) ++intDigits;
    }
    // lead is the power of ten of the first nonzero digit: "12345" gives 4, and "0.0001" gives -4,
    // from three zeros after the point.
    if (found) {
        lead = intDigits - 1;
    } else if (i < tok.size() && tok[i] == '.') {
        long long zeros = 0;
        for (++i; i < tok.size() && tok[i] == '0'; ++i) ++zeros;
        lead = -zeros - 1;
    }
    long long exp = 0;
    const std::size_t e = tok.find_first_of("eE");
    if (e != std::string_view::npos) {
        std::size_t k = e + 1;
        const bool neg = k < tok.size() && tok[k] == '-';
        if (k < tok.size() && (tok[k] == '-' || tok[k] == '+')) ++k;
        for (; k < tok.size() && tok[k] >= '0' && tok[k] <= '9'; ++k) {
            // Stops accumulating near a billion so a very long exponent cannot overflow long long;
            // the result still lies far outside double range.
            if (exp < 1000000000) exp = exp * 10 + (tok[k] - '0');
        }
        if (neg) exp = -exp;
    }
    // Overflow when the leading digit's total power is positive: "1e400" gives 0+400, which
    // overflows, while "1e-400" gives -400 and reads as zero.
    return lead + exp > 0;
}

enum class Repair { Escape, Byte, Number };

// Walks the text; calls emit(kind, pos, len) for every place that needs a change, and
// null(ordinal) for every null literal, counting the numbers that are replaced by null.
template <class F, class N>
void scanRepairs(std::string_view in, F&& emit, N&& null) {
    bool inString = false;
    std::size_t nulls = 0;
    std::size_t i = 0;
    while (i < in.size()) {
        const char c = in[i];
        if (!inString) {
            if (c == '"') {
                inString = true;
                ++i;
            } else if (c == '-' || (c >= '0' && c <= '9')) {
                const std::size_t start = i;
                bool big = false;
                // Takes a loose run of number characters; overflowsDouble rejects any run that
                // jsonNumber refuses.
                while (i < in.size() &&
                       ((in[i] >= '0' && in[i] <= '9') || in[i] == '-' || in[i] == '+' ||
                        in[i] == '.' || in[i] == 'e' || in[i] == 'E')) {
                    if (in[i] == 'e' || in[i] == 'E') big = true;
                    ++i;
                }
                const std::string_view tok = in.substr(start, i - start);
                // Only tokens with an exponent or more than 300 characters are checked: without an
                // exponent, at most 300 integer digits stay below 1e300, inside double range.
                if ((big || tok.size() > 300) && overflowsDouble(tok)) {
                    emit(Repair::Number, start, tok.size());
                    // The replaced number will read as null, so it takes a null ordinal just as a
                    // literal does.
                    null(nulls++, true);
                }
            } else if (c == 'n') {
                // A literal null, counted and skipped, so ordinals number the nulls of the
                // repaired text in order.
                null(nulls++, false);
                while (i < in.size() && in[i] >= 'a' && in[i] <= 'z') ++i;
            } else {
                ++i;
            }
            continue;
        }
        if (c == '"') {
            inString = false;
            ++i;
        } else if (c == '\\') {
            const int u = escapeUnit(in, i);
            // A high surrogate escape is kept only when a low surrogate escape follows at once;
            // the pair is then skipped as 12 characters.
            if (u >= 0xD800 && u <= 0xDBFF) {
                const int lo = escapeUnit(in, i + 6);
                if (lo >= 0xDC00 && lo <= 0xDFFF) {
                    i += 12;
                } else {
                    // A lone high surrogate: the 6-character escape is marked for replacement.
                    emit(Repair::Escape, i, 6);
                    i += 6;
                }
            } else if (u >= 0xDC00 && u <= 0xDFFF) {
                // A low surrogate with no high one before it is marked the same way.
                emit(Repair::Escape, i, 6);
                i += 6;
            } else {
                i += 2;  // any other escape; a malformed one is left for the parser to reject
            }
        } else if (static_cast<unsigned char>(c) >= 0x80) {
            const std::size_t n = platform::utf8SequenceLength(in, i);
            if (n == 0) {
                // An invalid byte is replaced alone, and scanning resumes at the next byte.
                emit(Repair::Byte, i, 1);
                ++i;
            } else {
                i += n;
            }
        } else {
            ++i;
        }
    }
}

}  // namespace

bool repairText(std::string_view in, std::string& out, std::vector<std::size_t>* overflowNulls) {
    bool any = false;
    // Cleared first, so a call with nothing to repair leaves it empty.
    if (overflowNulls) overflowNulls->clear();
    // First pass only detects: any records that a change is needed, and the ordinals of replaced
    // numbers are collected.
    scanRepairs(
        in, [&](Repair, std::size_t, std::size_t) { any = true; },
        [&](std::size_t ordinal, bool replaced) {
            if (replaced && overflowNulls) overflowNulls->push_back(ordinal);
        });
    // Returns false with out untouched when no repair is needed.
    if (!any) return false;
    out.clear();
    out.reserve(in.size() + 16);
    std::size_t last = 0;
    // The second pass meets the same repairs at the same positions in ascending order, so each
    // appends the unchanged text since the last repair and then its replacement.
    scanRepairs(
        in,
        [&](Repair kind, std::size_t pos, std::size_t len) {
            out.append(in.data() + last, pos - last);
            out += kind == Repair::Escape ? "\\ufffd"
                   : kind == Repair::Byte ? "\xEF\xBF\xBD"
                                          : "null";
            last = pos + len;
        },
        [](std::size_t, bool) {});
    // Copies the text after the last repair.
    out.append(in.data() + last, in.size() - last);
    return true;
}

}  // namespace vesk::loclib::json
