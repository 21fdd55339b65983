// Hashes, hexadecimal text, random challenges and the cipher-suite fallback of the authentication.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sdk/cloud/frames/ep_frame.h"

// Small cryptographic helpers of the authentication, on OpenSSL.
namespace vesk::cloud::auth_crypto {

// Lowercase hexadecimal SHA-256 digest (64 digits) of the text's bytes.
std::string getSHA256(std::string_view text);
// The 32-byte SHA-256 digest.
Bytes sha256(ByteView data);
// Lowercase hexadecimal digits of the bytes, without separators.
std::string hexOf(ByteView data);

// The key text of an organisation secret: the secret itself when it has 64 characters or more,
// otherwise its SHA-256 digest in hexadecimal.
std::string keyTextForSecret(std::string_view secret);

// `length` characters drawn from the 62 ASCII letters and digits, each from a 32-bit number of the
// secure random generator taken modulo 62. Empty when the generator fails.
std::string randomAlphanumeric(std::size_t length);

// Equality of two answers in time that does not depend on where they differ (CRYPTO_memcmp).
bool constantTimeEquals(std::string_view a, std::string_view b);

// The upper-case hexadecimal text ("%X") of a decimal text read as a signed 32-bit integer.
std::string qHex(std::string_view decimal);

// The cipher suite that enters the session information: the negotiated one, or when the transport
// reports 0, 49199 (0xC02F) on OS versions from 9 on and 47 (0x002F) before.
std::int32_t effectiveCipherSuite(std::uint16_t negotiated, std::string_view osVersion);

}  // namespace vesk::cloud::auth_crypto
