/*
 * OpenSSL helpers for the authentication: SHA-256 digests and their lowercase hex, key text from a
 * secret, random challenges, constant-time comparison and two text conversions. No function keeps
 * state between calls.
 */
#include "sdk/cloud/session/auth_crypto.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <charconv>
#include <climits>
#include <cstdio>

namespace vesk::cloud::auth_crypto {

Bytes sha256(ByteView data) {
    Bytes out(SHA256_DIGEST_LENGTH);
    SHA256(data.data(), data.size(), out.data());
    return out;
}

std::string hexOf(ByteView data) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(data.size() * 2);
    for (std::uint8_t byte : data) {
        out += kDigits[byte >> 4];
        out += kDigits[byte & 0x0F];
    }
    return out;
}

std::string getSHA256(std::string_view text) {
    return hexOf(sha256(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
}

std::string keyTextForSecret(std::string_view secret) {
    // A 64-character secret is used as is; "abc" becomes its 64-digit hex digest, so key text
    // always has at least 64 characters.
    return secret.size() >= 64 ? std::string(secret) : getSHA256(secret);
}

std::string randomAlphanumeric(std::size_t length) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // Four random bytes per character, drawn in one call: each call to the generator takes its
    // locks and checks for a fork, which for a 63-character challenge cost more than all the rest
    // of the authentication's arithmetic.
    if (length == 0 || length > static_cast<std::size_t>(INT_MAX) / 4) return {};
    Bytes bytes(length * 4);
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return {};
    std::string out;
    out.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint8_t* b = bytes.data() + 4 * i;
        const std::uint32_t draw = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) |
                                   (std::uint32_t{b[2]} << 8) | b[3];
        // The four bytes form a big-endian value; 0x00000041 is 65, and 65 % 62 = 3 picks 'D'.
        out += kAlphabet[draw % 62];
    }
    // The raw random bytes are wiped before the buffer is freed.
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return out;
}

bool constantTimeEquals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    if (a.empty()) return true;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string qHex(std::string_view decimal) {
    std::int64_t value = 0;
    // Text that does not parse leaves value 0, giving "0"; "255" gives "FF" and "-1" gives
    // "FFFFFFFF" through the 32-bit cast.
    std::from_chars(decimal.data(), decimal.data() + decimal.size(), value);
    char text[16];
    std::snprintf(text, sizeof text, "%X",
                  static_cast<unsigned>(static_cast<std::uint32_t>(value)));
    return text;
}

std::int32_t effectiveCipherSuite(std::uint16_t negotiated, std::string_view osVersion) {
    if (negotiated != 0) return negotiated;
    int major = 0;
    std::from_chars(osVersion.data(), osVersion.data() + osVersion.size(), major);
    // Only the leading integer counts: "10.3" gives 10 and so 49199, while "8.1" or unparsable
    // text gives 47.
    return major >= 9 ? 49199 : 47;
}

}  // namespace vesk::cloud::auth_crypto
