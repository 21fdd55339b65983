// extractIdentityAndTrust: an identity (private key and certificate) and its chain out of PKCS #12.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace vesk::cloud {

struct OpenSslFree {
    void operator()(X509* certificate) const { X509_free(certificate); }
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using OwnedX509 = std::unique_ptr<X509, OpenSslFree>;
using OwnedEvpPkey = std::unique_ptr<EVP_PKEY, OpenSslFree>;

// A private key and the certificate that carries its public key.
struct KQIdentity {
    OwnedEvpPkey privateKey;
    OwnedX509 certificate;
};

// The chain of an identity: its certificate first, then the other certificates the blob carries
// (its issuers), in the blob's order.
struct KQTrust {
    std::vector<OwnedX509> certificates;
};

// The status of a PKCS #12 import.
enum class KQPKCS12ImportStatus {
    Success = 0,
    // Not a PKCS #12 blob: damaged, cut short, followed by other bytes, or its contents unreadable
    // once opened.
    Undecodable,
    // The pass phrase (or its absence) does not open the blob's integrity check: a wrong pass
    // phrase, or contents altered since the blob was sealed. Also a blob without an integrity
    // check whose contents are encrypted, which cannot be opened.
    AuthFailed,
    // The blob opens but holds no private key with its certificate.
    NoIdentity,
    // The blob is sealed or encrypted with an algorithm that this system's OpenSSL does not offer:
    // on one without its legacy module, the RC2, RC4, DES or MD4 of older exports.
    UnsupportedAlgorithm,
};

// Imports a PKCS #12 blob with its pass phrase (none for a blob that needs none; an empty pass
// phrase counts as none) and gives back the first identity in `identity` and its chain in `trust`,
// both owned by the caller; they are left as they were unless the import succeeds. Either may be
// nullptr when not wanted. The result is the import's status. The SDK presents no client
// certificate: this is offered to apps that do.
//
// Blobs in the legacy form (an RC2-40 certificate bag and a 3DES key bag, as older exports write)
// are read as well as today's. The import runs in an OpenSSL library context of the SDK's own,
// made on first use and kept for the life of the process, which offers OpenSSL's default and
// legacy algorithms; the process's default context is left as it is. The key given back belongs to
// that context and serves the default one (a TLS context, a signature) like any other key.
KQPKCS12ImportStatus extractIdentityAndTrust(std::span<const std::uint8_t> pkcs12,
                                             std::optional<std::string_view> passphrase,
                                             KQIdentity* identity, KQTrust* trust);

}  // namespace vesk::cloud
