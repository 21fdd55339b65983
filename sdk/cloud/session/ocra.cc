/*
 * Computes the answer of the mutual authentication: dataInput lays out the bytes, decoding both
 * Base64 questions and the hexadecimal session digest, and generateOCRAForSuite signs them with
 * HMAC-SHA256 under the hexadecimal key and writes the 32-byte result as Base64. The codecs are
 * strict, so malformed input yields nothing rather than a wrong answer.
 */
#include "sdk/cloud/session/ocra.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <charconv>

#include "platform/text/hex.h"

namespace vesk::cloud {
namespace {

using platform::hexDigitValue;

// Reads a decimal text after any leading blanks or tabs and one optional plus sign; parsing stops
// at the first non-digit, so "300" and "300x" both give 300, and text with no digits gives 0.
std::int64_t decimalValue(std::string_view text) {
    std::int64_t value = 0;
    const char* begin = text.data();
    const char* end = begin + text.size();
    while (begin != end && (*begin == ' ' || *begin == '\t')) ++begin;
    if (begin != end && *begin == '+') ++begin;
    std::from_chars(begin, end, value);  // no digits leaves 0
    return value;
}

// The value of a character of the standard Base64 alphabet; -1 for any other character.
int base64DigitValue(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Writes the low `bytes` bytes of value, most significant first: 300 in 8 bytes gives 00 00 00 00
// 00 00 01 2C.
void appendBigEndian(Bytes& out, std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace

std::optional<Bytes> OCRA::dataInput(std::string_view counter, std::string_view question1,
                                     std::string_view question2, std::string_view password,
                                     std::string_view sessionInformation, std::int64_t timestamp) {
    const auto q1 = dataFromBase64String(question1);
    const auto q2 = dataFromBase64String(question2);
    if (!q1 || !q2) return std::nullopt;

    Bytes input;
    // Reserves the usual size: two leading bytes, 8 counter bytes, the 128-byte questions field,
    // the password, the 32-byte digest and 8 timestamp bytes.
    input.reserve(2 + 8 + kQuestionsFieldSize + password.size() + 32 + 8);
    input.push_back(0x01);  // suite byte
    input.push_back(0x00);  // separator
    // Counter: four zero bytes, then its low 32 bits.
    appendBigEndian(input, static_cast<std::uint32_t>(decimalValue(counter)), 8);
    const std::size_t questionsStart = input.size();
    input.insert(input.end(), q1->begin(), q1->end());
    input.insert(input.end(), q2->begin(), q2->end());
    const std::size_t questions = input.size() - questionsStart;
    // Questions shorter than the field are padded with zeros: two 16-byte questions give 32 bytes
    // plus 96 zeros. Longer questions are kept whole, which lengthens the input instead of
    // truncating it.
    if (questions < kQuestionsFieldSize) input.resize(questionsStart + kQuestionsFieldSize, 0);
    input.insert(input.end(), password.begin(), password.end());
    // The 64-digit digest decodes to 32 bytes; text that is not hexadecimal fails the whole input.
    const auto digest = dataFromHexString(sessionInformation);
    if (!digest) return std::nullopt;
    input.insert(input.end(), digest->begin(), digest->end());
    appendBigEndian(input, static_cast<std::uint64_t>(timestamp), 8);
    return input;
}

std::optional<std::string> OCRA::generateOCRAForSuite(
    std::string_view /*suite*/, std::string_view key, std::string_view counter,
    std::string_view question1, std::string_view question2, std::string_view password,
    std::string_view sessionInformation, std::int64_t timestamp) {
    const auto input =
        dataInput(counter, question1, question2, password, sessionInformation, timestamp);
    if (!input) return std::nullopt;
    const auto keyText = dataFromHexString(key);
    if (!keyText) return std::nullopt;
    const Bytes& keyBytes = *keyText;
    // For an empty key a pointer to this single zero byte is passed with length 0, so no null
    // pointer reaches HMAC.
    static const std::uint8_t kNoKey = 0;
    std::uint8_t mac[EVP_MAX_MD_SIZE];
    unsigned int macLength = 0;
    if (HMAC(EVP_sha256(), keyBytes.empty() ? &kNoKey : keyBytes.data(),
             static_cast<int>(keyBytes.size()), input->data(), input->size(), mac,
             &macLength) == nullptr) {
        return std::nullopt;
    }
    // SHA-256 gives 32 bytes, which encode as 44 Base64 characters.
    return base64StringFromData(ByteView(mac, macLength));
}

std::string OCRA::base64StringFromData(ByteView data) {
    if (data.empty()) return {};
    // Four characters per started group of three bytes: 32 bytes give 4 * 11 = 44. EVP_EncodeBlock
    // returns the count it wrote, and the string is cut to that.
    std::string out(4 * ((data.size() + 2) / 3), '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data.data(),
                                        static_cast<int>(data.size()));
    out.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
    return out;
}

std::optional<Bytes> OCRA::dataFromBase64String(std::string_view text) {
    // Padded to a multiple of four; "=" only as the last one or two characters.
    if (text.size() % 4 != 0) return std::nullopt;
    // An empty text is a multiple of four and decodes to no bytes.
    Bytes out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        // Padding is looked for only in the last group; an "=" anywhere else is not a Base64 digit
        // and fails the decoding.
        const std::size_t padding =
            last ? (text[i + 3] == '=' ? (text[i + 2] == '=' ? 2 : 1) : 0) : 0;
        std::uint32_t group = 0;
        for (std::size_t k = 0; k < 4 - padding; ++k) {
            const int value = base64DigitValue(text[i + k]);
            if (value < 0) return std::nullopt;
            group = (group << 6) | static_cast<std::uint32_t>(value);
        }
        // Shifting by the missing six-bit digits aligns the group as if it were full: with one
        // "=", three digits give 18 bits, shifted to 24, and only the top two bytes are kept.
        group <<= 6 * padding;
        // The low bits of the last character that no byte holds are ignored.
        out.push_back(static_cast<std::uint8_t>(group >> 16));
        if (padding < 2) out.push_back(static_cast<std::uint8_t>(group >> 8));
        if (padding < 1) out.push_back(static_cast<std::uint8_t>(group));
    }
    return out;
}

std::optional<Bytes> OCRA::dataFromHexString(std::string_view text) {
    Bytes out;
    out.reserve(text.size() / 2 + 1);
    unsigned value = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const int digit = hexDigitValue(text[i]);
        if (digit < 0) return std::nullopt;
        value = value * 16 + static_cast<unsigned>(digit);
        // A byte per pair; a final lone digit is a byte of its own.
        if (i % 2 == 1 || i + 1 == text.size()) {
            // Example: "abc" gives the bytes 0xAB and 0x0C.
            out.push_back(static_cast<std::uint8_t>(value));
            value = 0;
        }
    }
    return out;
}

}  // namespace vesk::cloud
