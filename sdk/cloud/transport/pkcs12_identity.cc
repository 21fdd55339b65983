#include "sdk/cloud/transport/pkcs12_identity.h"

#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>

#include <climits>
#include <string>

#include "sdk/cloud/transport/pkcs12_import.h"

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

// Whether OpenSSL noted, since its error queue was last emptied, that an algorithm was asked for
// that no provider of the context offers. Empties the queue.
bool algorithmUnavailableNoted() {
    bool unavailable = false;
    for (unsigned long error = ERR_get_error(); error != 0; error = ERR_get_error()) {
        if (ERR_GET_REASON(error) == ERR_R_UNSUPPORTED) unavailable = true;
    }
    return unavailable;
}

KQPKCS12ImportStatus import(OSSL_LIB_CTX* context, std::span<const std::uint8_t> bytes,
                            std::optional<std::string_view> passphrase, KQIdentity* identity,
                            KQTrust* trust) {
    if (bytes.empty() || bytes.size() > static_cast<std::size_t>(LONG_MAX)) {
        return KQPKCS12ImportStatus::Undecodable;
    }
    // Decoded into a blob made in `context`, whose algorithms are then fetched from it. A failed
    // decoding frees the blob and leaves nullptr in its place.
    PKCS12* raw = PKCS12_init_ex(NID_pkcs7_data, context, nullptr);
    if (raw == nullptr) return KQPKCS12ImportStatus::Undecodable;
    const unsigned char* in = bytes.data();
    const PKCS12* decoded = d2i_PKCS12(&raw, &in, static_cast<long>(bytes.size()));
    const std::unique_ptr<PKCS12, Pkcs12Free> blob(raw);
    if (decoded == nullptr || in != bytes.data() + bytes.size()) {
        return KQPKCS12ImportStatus::Undecodable;
    }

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
    ERR_clear_error();
    if (!macOpens(blob.get(), pass)) {
        // A check whose digest this system does not offer cannot tell a wrong pass phrase.
        return algorithmUnavailableNoted() ? KQPKCS12ImportStatus::UnsupportedAlgorithm
                                           : KQPKCS12ImportStatus::AuthFailed;
    }

    // OpenSSL opens the bags only with a pass phrase that also opens an integrity check: a blob
    // without one is opened without a pass phrase, which reads it when its bags are not encrypted
    // either (the usual form of such a blob).
    const bool checked = PKCS12_mac_present(blob.get()) != 0;
    const char* bagPass = checked && pass && !pass->empty() ? pass->c_str() : nullptr;
    EVP_PKEY* rawKey = nullptr;
    X509* rawCertificate = nullptr;
    STACK_OF(X509)* rawOthers = nullptr;
    ERR_clear_error();
    const int parsed = PKCS12_parse(blob.get(), bagPass, &rawKey, &rawCertificate, &rawOthers);
    OwnedEvpPkey key(rawKey);
    OwnedX509 certificate(rawCertificate);
    const std::unique_ptr<STACK_OF(X509), CertificateStackFree> others(rawOthers);
    if (parsed != 1) {
        // Without a check, bags that are encrypted. With the check passed, the bags are as they
        // were sealed: encrypted with an algorithm this system does not offer, or unreadable.
        if (!checked) return KQPKCS12ImportStatus::AuthFailed;
        return algorithmUnavailableNoted() ? KQPKCS12ImportStatus::UnsupportedAlgorithm
                                           : KQPKCS12ImportStatus::Undecodable;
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

OSSL_LIB_CTX* pkcs12LibraryContext() {
    static OSSL_LIB_CTX* const context = [] {
        ERR_set_mark();
        OSSL_LIB_CTX* made = OSSL_LIB_CTX_new();
        // A context with any provider loaded no longer falls back on the default one by itself.
        if (made != nullptr && OSSL_PROVIDER_load(made, "default") == nullptr) {
            OSSL_LIB_CTX_free(made);
            made = nullptr;
        }
        // Without the legacy module, blobs that need it are refused as unsupported.
        if (made != nullptr) OSSL_PROVIDER_load(made, "legacy");
        ERR_pop_to_mark();
        return made;
    }();
    return context;
}

KQPKCS12ImportStatus importPkcs12(OSSL_LIB_CTX* context, std::span<const std::uint8_t> pkcs12,
                                  std::optional<std::string_view> passphrase, KQIdentity* identity,
                                  KQTrust* trust) {
    // The status answers for what OpenSSL notes while reading the blob; none of it must be taken
    // for the failure of the thread's next OpenSSL call.
    ERR_clear_error();
    const KQPKCS12ImportStatus status = import(context, pkcs12, passphrase, identity, trust);
    ERR_clear_error();
    return status;
}

KQPKCS12ImportStatus extractIdentityAndTrust(std::span<const std::uint8_t> pkcs12,
                                             std::optional<std::string_view> passphrase,
                                             KQIdentity* identity, KQTrust* trust) {
    return importPkcs12(pkcs12LibraryContext(), pkcs12, passphrase, identity, trust);
}

}  // namespace vesk::cloud
