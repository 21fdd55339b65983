// The PKCS #12 import behind extractIdentityAndTrust, and the library context it runs in.
#pragma once

#include <openssl/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "sdk/cloud/transport/pkcs12_identity.h"

namespace vesk::cloud {

// The SDK's own OpenSSL library context for reading PKCS #12: OpenSSL's default algorithms and,
// where its legacy module is installed, the legacy ones. Made on the first call (from any thread)
// and never freed, since the keys imported in it stay bound to it. nullptr (OpenSSL's default
// context) only where no context could be made at all.
OSSL_LIB_CTX* pkcs12LibraryContext();

// extractIdentityAndTrust with the blob's algorithms fetched from `context` (nullptr: OpenSSL's
// default context).
KQPKCS12ImportStatus importPkcs12(OSSL_LIB_CTX* context, std::span<const std::uint8_t> pkcs12,
                                  std::optional<std::string_view> passphrase, KQIdentity* identity,
                                  KQTrust* trust);

}  // namespace vesk::cloud
