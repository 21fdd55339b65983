#include "sdk/cloud/transport/pkcs12_identity.h"

#include <openssl/err.h>
#include <openssl/pkcs12.h>

#include <climits>
#include <string>

namespace vesk::cloud {

namespace {

struct Pkcs12Free {
    void operator()(PKCS12* blob) const { PKCS12_free(blob); }
};
struct CertificateStackFree {
    void operator()(STACK_OF(X509) * stack) const { sk_X509_pop_free(stack, X509_free); }
};

// Whether `passphrase` opens the blob's integrity check; a blob without one opens with any.
// No pass phrase (or an empty one) is tried as none and as the empty text, as blobs made without
// one carry either.
bool macOpens(PKCS12* blob, const std::optional<std::string>& passphrase) {
    if (PKCS12_mac_present(blob) == 0) return true;
    if (!passphrase || passphrase->empty()) {
        return PKCS12_verify_mac(blob, nullptr, 0) == 1 || PKCS12_verify_mac(blob, "", 0) == 1;
    }
    return PKCS12_verify_mac(blob, passphrase->c_str(), static_cast<int>(passphrase->size())) == 1;
}

KQPKCS12ImportStatus import(std::span<const std::uint8_t> bytes,
                            std::optional<std::string_view> passphrase, KQIdentity* identity,
                            KQTrust* trust) {
    if (bytes.empty() || bytes.size() > static_cast<std::size_t>(LONG_MAX)) {
        return KQPKCS12ImportStatus::Undecodable;
    }
    const unsigned char* in = bytes.data();
    const std::unique_ptr<PKCS12, Pkcs12Free> blob(
        d2i_PKCS12(nullptr, &in, static_cast<long>(bytes.size())));
    if (!blob || in != bytes.data() + bytes.size()) return KQPKCS12ImportStatus::Undecodable;

    std::optional<std::string> pass;
    if (passphrase) {
        // OpenSSL reads the pass phrase up to its first NUL: one holding a NUL opens nothing.
        if (passphrase->find('\0') != std::string_view::npos) {
            return KQPKCS12ImportStatus::AuthFailed;
        }
        if (passphrase->size() > static_cast<std::size_t>(INT_MAX)) {
            return KQPKCS12ImportStatus::AuthFailed;
        }
        pass.emplace(*passphrase);
    }
    if (!macOpens(blob.get(), pass)) return KQPKCS12ImportStatus::AuthFailed;

    // OpenSSL opens the bags only with a pass phrase that also opens an integrity check: a blob
    // without one is opened without a pass phrase, which reads it when its bags are not encrypted
    // either (the usual form of such a blob).
    const bool checked = PKCS12_mac_present(blob.get()) != 0;
    const char* bagPass = checked && pass && !pass->empty() ? pass->c_str() : nullptr;
    EVP_PKEY* rawKey = nullptr;
    X509* rawCertificate = nullptr;
    STACK_OF(X509)* rawOthers = nullptr;
    const int parsed = PKCS12_parse(blob.get(), bagPass, &rawKey, &rawCertificate, &rawOthers);
    OwnedEvpPkey key(rawKey);
    OwnedX509 certificate(rawCertificate);
    const std::unique_ptr<STACK_OF(X509), CertificateStackFree> others(rawOthers);
    if (parsed != 1) {
        // With the integrity check passed, bags that cannot be read; without a check, bags that
        // are encrypted.
        return checked ? KQPKCS12ImportStatus::Undecodable : KQPKCS12ImportStatus::AuthFailed;
    }
    if (!key || !certificate) return KQPKCS12ImportStatus::NoIdentity;

    KQTrust chain;
    const int count = others ? sk_X509_num(others.get()) : 0;
    chain.certificates.reserve(static_cast<std::size_t>(count) + 1);
    if (X509_up_ref(certificate.get()) != 1) return KQPKCS12ImportStatus::Undecodable;
    chain.certificates.emplace_back(certificate.get());
    for (int i = 0; i < count; ++i) {
        X509* other = sk_X509_value(others.get(), i);
        if (X509_up_ref(other) != 1) return KQPKCS12ImportStatus::Undecodable;
        chain.certificates.emplace_back(other);
    }
    if (identity != nullptr) *identity = KQIdentity{std::move(key), std::move(certificate)};
    if (trust != nullptr) *trust = std::move(chain);
    return KQPKCS12ImportStatus::Success;
}

}  // namespace

KQPKCS12ImportStatus extractIdentityAndTrust(std::span<const std::uint8_t> pkcs12,
                                             std::optional<std::string_view> passphrase,
                                             KQIdentity* identity, KQTrust* trust) {
    const KQPKCS12ImportStatus status = import(pkcs12, passphrase, identity, trust);
    // What OpenSSL noted while reading the blob is answered by the status; it must not be taken
    // for the failure of the thread's next OpenSSL call.
    ERR_clear_error();
    return status;
}

}  // namespace vesk::cloud
