/*
 * Builds a throwaway certificate authority with OpenSSL: a self-signed P-256 authority and a
 * localhost server certificate signed with the authority's key, all returned in memory as PEM and
 * DER. Helpers make a key and a base certificate with serial, validity window, public key and
 * subject, and add one extension at a time. generateTestCertificates sets the issuers, extensions
 * and signatures and encodes the results. The CA is finished before the server certificate because
 * the server's authority key identifier is taken from the CA's subject key identifier. Every
 * OpenSSL object is held in Owned, so each early failure return frees what was built so far.
 */
#include "tools/terminator/test_certificates.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace vesk::terminator {

namespace {

// One overloaded deleter serves every Owned<T> and picks the matching OpenSSL free function by
// pointer type.
struct Free {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
    void operator()(BIO* p) const { BIO_free(p); }
    void operator()(BIGNUM* p) const { BN_free(p); }
};
template <class T>
using Owned = std::unique_ptr<T, Free>;

// notBefore is set this many seconds before now, so a peer whose clock runs slightly behind still
// accepts the certificate; notAfter is kValidity seconds after now.
constexpr long kNotBeforeSlack = -3600;         // one hour back, for clock skew
constexpr long kValidity = 60L * 60 * 24 * 30;  // thirty days

std::string opensslError(const char* what) {
    std::string text = what;
    // ERR_get_error takes the earliest queued error, and the queue is then cleared so leftovers do
    // not appear in a later message.
    const unsigned long code = ERR_get_error();
    if (code != 0) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        text += ": ";
        text += buffer;
    }
    ERR_clear_error();
    return text;
}

Owned<EVP_PKEY> makeKey() {
    // Returns null when key generation fails; every caller checks for it.
    return Owned<EVP_PKEY>(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
}

bool setRandomSerial(X509* cert) {
    Owned<BIGNUM> serial(BN_new());
    // Draws 120 random bits with no top bit forced, so the serial is non-negative and at most 120
    // bits long.
    if (!serial || BN_rand(serial.get(), 120, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1) {
        return false;
    }
    return BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert)) != nullptr;
}

bool addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Both issuer and subject go into the context so that "hash" can read the certificate's public
    // key and "keyid:always" can read the issuer's subject key identifier. That identifier must
    // already be on the issuer.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    Owned<X509_EXTENSION> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

Owned<X509> makeCertificate(EVP_PKEY* key, const std::string& commonName) {
    Owned<X509> cert(X509_new());
    // Version value 2 means X.509 v3, which the extensions added later require.
    if (!cert || X509_set_version(cert.get(), 2) != 1 || !setRandomSerial(cert.get()) ||
        X509_gmtime_adj(X509_getm_notBefore(cert.get()), kNotBeforeSlack) == nullptr ||
        X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValidity) == nullptr ||
        X509_set_pubkey(cert.get(), key) != 1) {
        return nullptr;
    }
    // Only the subject is filled here; the caller sets the issuer, which for the CA is this same
    // name.
    X509_NAME* name = X509_get_subject_name(cert.get());
    if (X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("Vesk test"), -1, -1,
                                   0) != 1 ||
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(commonName.c_str()), -1,
                                   -1, 0) != 1) {
        return nullptr;
    }
    return cert;
}

std::string pemOf(X509* cert) {
    Owned<BIO> bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) {
        return {};
    }
    char* data = nullptr;
    // The memory BIO owns these bytes, so they are copied into the string before bio is freed on
    // return.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

std::string pemOfKey(EVP_PKEY* key) {
    Owned<BIO> bio(BIO_new(BIO_s_mem()));
    if (!bio ||
        PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        return {};
    }
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

std::vector<std::uint8_t> derOf(X509* cert) {
    // The first call only sizes the encoding; the second writes it and advances out, which is why
    // a separate pointer is passed instead of der.data().
    const int size = i2d_X509(cert, nullptr);
    if (size <= 0) {
        return {};
    }
    std::vector<std::uint8_t> der(static_cast<std::size_t>(size));
    unsigned char* out = der.data();
    i2d_X509(cert, &out);
    return der;
}

}  // namespace

std::optional<TestCertificates> generateTestCertificates(const std::string& caName,
                                                         std::string* error) {
    auto fail = [&](const char* what) -> std::optional<TestCertificates> {
        if (error != nullptr) {
            *error = opensslError(what);
        }
        return std::nullopt;
    };

    Owned<EVP_PKEY> caKey = makeKey();
    if (!caKey) {
        return fail("CA key generation failed");
    }
    Owned<X509> ca = makeCertificate(caKey.get(), caName);
    // The CA is self-issued: its issuer is its own subject and it is signed with its own key.
    // CA:TRUE with keyCertSign lets it sign the server certificate below.
    if (!ca || X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get())) != 1 ||
        !addExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE") ||
        !addExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign") ||
        !addExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash") ||
        X509_sign(ca.get(), caKey.get(), EVP_sha256()) == 0) {
        return fail("CA certificate failed");
    }

    Owned<EVP_PKEY> serverKey = makeKey();
    if (!serverKey) {
        return fail("server key generation failed");
    }
    Owned<X509> server = makeCertificate(serverKey.get(), "localhost");
    if (!server || X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get())) != 1 ||
        !addExtension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE") ||
        !addExtension(server.get(), ca.get(), NID_key_usage,
                      "critical,digitalSignature,keyEncipherment") ||
        !addExtension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth") ||
        !addExtension(server.get(), ca.get(), NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1") ||
        !addExtension(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always") ||
        X509_sign(server.get(), caKey.get(), EVP_sha256()) == 0) {
        return fail("server certificate failed");
    }

    TestCertificates result;
    result.caPem = pemOf(ca.get());
    result.caDer = derOf(ca.get());
    result.serverCertificatePem = pemOf(server.get());
    result.serverKeyPem = pemOfKey(serverKey.get());
    // The encoders return empty on failure instead of reporting it, so an empty result is the only
    // failure signal here.
    if (result.caPem.empty() || result.caDer.empty() || result.serverCertificatePem.empty() ||
        result.serverKeyPem.empty()) {
        return fail("certificate encoding failed");
    }
    return result;
}

}  // namespace vesk::terminator
