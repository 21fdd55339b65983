#include "sdk/cloud/transport/pkcs12_identity.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/ssl.h>

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sdk/cloud/transport/pkcs12_import.h"
#include "tools/terminator/test_certificates.h"

namespace vesk::cloud {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct StackFree {
    void operator()(STACK_OF(X509) * stack) const { sk_X509_pop_free(stack, X509_free); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct Pkcs12Free {
    void operator()(PKCS12* blob) const { PKCS12_free(blob); }
};
struct SslContextFree {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
struct DigestFree {
    void operator()(EVP_MD* digest) const { EVP_MD_free(digest); }
};

// A library context of the test's own with the given providers; `get()` is nullptr when one of
// them does not load. The providers loaded are unloaded before the context is freed, as loading
// holds each.
class TestLibraryContext {
public:
    explicit TestLibraryContext(std::initializer_list<const char*> providers)
        : context_(OSSL_LIB_CTX_new()) {
        for (const char* name : providers) {
            OSSL_PROVIDER* provider =
                context_ != nullptr ? OSSL_PROVIDER_load(context_, name) : nullptr;
            if (provider == nullptr) loadedAll_ = false;
            if (provider != nullptr) providers_.push_back(provider);
        }
        ERR_clear_error();
    }
    ~TestLibraryContext() {
        for (OSSL_PROVIDER* provider : providers_) OSSL_PROVIDER_unload(provider);
        OSSL_LIB_CTX_free(context_);
    }
    TestLibraryContext(const TestLibraryContext&) = delete;
    TestLibraryContext& operator=(const TestLibraryContext&) = delete;

    OSSL_LIB_CTX* get() const { return loadedAll_ ? context_ : nullptr; }

private:
    OSSL_LIB_CTX* context_;
    std::vector<OSSL_PROVIDER*> providers_;
    bool loadedAll_ = true;
};

std::unique_ptr<BIO, BioFree> memoryOf(const std::string& pem) {
    return std::unique_ptr<BIO, BioFree>(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
}

OwnedX509 certificateOf(const std::string& pem) {
    return OwnedX509(PEM_read_bio_X509(memoryOf(pem).get(), nullptr, nullptr, nullptr));
}

OwnedEvpPkey keyOf(const std::string& pem) {
    return OwnedEvpPkey(PEM_read_bio_PrivateKey(memoryOf(pem).get(), nullptr, nullptr, nullptr));
}

// A leaf identity (P-256 key and certificate) issued by a certificate authority, made for the
// test program, and blobs that carry it.
class Pkcs12Identity : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string error;
        certificates_ = terminator::generateTestCertificates("PKCS12 Test CA", &error);
        ASSERT_TRUE(certificates_) << error;
        legacyContext_.emplace(std::initializer_list<const char*>{"default", "legacy"});
        legacy_ = legacyContext_->get();
        ASSERT_NE(legacy_, nullptr) << "OpenSSL's legacy module does not load";
        defaultOnlyContext_.emplace(std::initializer_list<const char*>{"default"});
        defaultOnly_ = defaultOnlyContext_->get();
        ASSERT_NE(defaultOnly_, nullptr);
    }
    static void TearDownTestSuite() {
        certificates_.reset();
        legacy_ = defaultOnly_ = nullptr;
        legacyContext_.reset();
        defaultOnlyContext_.reset();
    }

    OwnedX509 leaf() const { return certificateOf(certificates_->serverCertificatePem); }
    OwnedX509 authority() const { return certificateOf(certificates_->caPem); }

    enum class Protection { Sealed, Open, Legacy, Md4Check };

    // The identity and its authority as one blob: sealed with `passphrase` under OpenSSL's default
    // algorithms (AES-256 and PBKDF2 for the bags, an HMAC-SHA-256 integrity check), or open
    // (neither encrypted nor checked), or in the legacy form of older exports (the certificates
    // under RC2-40, the key under 3DES, an HMAC-SHA-1 check), or sealed as by default but with an
    // MD4 check. `withKey` false leaves the identity out: certificates only.
    Bytes blob(const char* passphrase, Protection protection = Protection::Sealed,
               bool withKey = true) const {
        OwnedEvpPkey key = keyOf(certificates_->serverKeyPem);
        OwnedX509 certificate = leaf();
        std::unique_ptr<STACK_OF(X509), StackFree> others(sk_X509_new_null());
        EXPECT_EQ(sk_X509_push(others.get(), authority().release()), 1);
        const bool legacy = protection == Protection::Legacy;
        const int none = protection == Protection::Open ? -1 : 0;
        const std::unique_ptr<PKCS12, Pkcs12Free> made(
            PKCS12_create_ex(passphrase, "vesk test identity", withKey ? key.get() : nullptr,
                             withKey ? certificate.get() : nullptr, others.get(),
                             legacy ? NID_pbe_WithSHA1And3_Key_TripleDES_CBC : none,
                             legacy ? NID_pbe_WithSHA1And40BitRC2_CBC : none, 0,
                             protection == Protection::Sealed ? 0 : -1, 0, legacy_, nullptr));
        EXPECT_TRUE(made);
        if (!made) return {};
        if (protection == Protection::Legacy || protection == Protection::Md4Check) {
            const std::unique_ptr<EVP_MD, DigestFree> md4(EVP_MD_fetch(legacy_, "MD4", nullptr));
            const EVP_MD* digest = legacy ? EVP_sha1() : md4.get();
            EXPECT_EQ(PKCS12_set_mac(made.get(), passphrase, -1, nullptr, 0, 2048, digest), 1);
        }
        const int size = i2d_PKCS12(made.get(), nullptr);
        Bytes der(static_cast<std::size_t>(size));
        unsigned char* out = der.data();
        i2d_PKCS12(made.get(), &out);
        return der;
    }

    static inline std::optional<terminator::TestCertificates> certificates_;
    static inline std::optional<TestLibraryContext> legacyContext_;
    static inline std::optional<TestLibraryContext> defaultOnlyContext_;
    static inline OSSL_LIB_CTX* legacy_ = nullptr;       // default and legacy algorithms
    static inline OSSL_LIB_CTX* defaultOnly_ = nullptr;  // as where the legacy module is missing
};

TEST_F(Pkcs12Identity, OpensWithTheRightPassPhraseOrWithNoneWhereNoneIsNeeded) {
    struct Case {
        const char* name;
        Bytes blob;
        std::optional<std::string_view> passphrase;
    };
    const Case cases[] = {
        {"sealed, right pass phrase", blob("s3cret pass"), "s3cret pass"},
        {"sealed with the empty pass phrase, none given", blob(""), std::nullopt},
        {"sealed with no pass phrase, none given", blob(nullptr), std::nullopt},
        {"open, none given", blob(nullptr, Protection::Open), std::nullopt},
        {"open, one given all the same", blob(nullptr, Protection::Open), "unused"},
        {"legacy form, right pass phrase", blob("s3cret pass", Protection::Legacy), "s3cret pass"},
        {"legacy form with no pass phrase, none given", blob(nullptr, Protection::Legacy),
         std::nullopt},
        {"sealed with an MD4 check, right pass phrase", blob("s3cret pass", Protection::Md4Check),
         "s3cret pass"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KQIdentity identity;
        KQTrust trust;
        ASSERT_EQ(extractIdentityAndTrust(c.blob, c.passphrase, &identity, &trust),
                  KQPKCS12ImportStatus::Success);
        ASSERT_TRUE(identity.privateKey && identity.certificate);
        EXPECT_EQ(X509_cmp(identity.certificate.get(), leaf().get()), 0);
        EXPECT_EQ(X509_check_private_key(identity.certificate.get(), identity.privateKey.get()), 1);
        ASSERT_EQ(trust.certificates.size(), 2u);
        EXPECT_EQ(X509_cmp(trust.certificates[0].get(), leaf().get()), 0);
        EXPECT_EQ(X509_cmp(trust.certificates[1].get(), authority().get()), 0);
        // The identity serves a TLS context of OpenSSL's default library context.
        const std::unique_ptr<SSL_CTX, SslContextFree> tls(SSL_CTX_new(TLS_client_method()));
        ASSERT_TRUE(tls);
        EXPECT_EQ(SSL_CTX_use_certificate(tls.get(), identity.certificate.get()), 1);
        EXPECT_EQ(SSL_CTX_use_PrivateKey(tls.get(), identity.privateKey.get()), 1);
        EXPECT_EQ(SSL_CTX_check_private_key(tls.get()), 1);
    }
}

// A blob, the pass phrase it is opened with and what the import says.
struct ImportCase {
    const char* name;
    Bytes blob;
    std::optional<std::string_view> passphrase;
    KQPKCS12ImportStatus status;
};

// Every refusal has its own status, leaves the results as they were and leaks nothing (the
// sanitizer build checks the last).
TEST_F(Pkcs12Identity, RefusalsSayWhy) {
    const Bytes sealed = blob("s3cret pass");
    const Bytes legacy = blob("s3cret pass", Protection::Legacy);
    Bytes cut(sealed.begin(), sealed.begin() + static_cast<std::ptrdiff_t>(sealed.size() / 2));
    Bytes trailing = sealed;
    trailing.push_back(0x00);
    Bytes header = sealed;
    header[0] ^= 0xFF;
    Bytes sealedPart = sealed;
    sealedPart[sealedPart.size() - 40] ^= 0x01;  // within the integrity check's digest
    const ImportCase cases[] = {
        {"wrong pass phrase", sealed, "wrong pass", KQPKCS12ImportStatus::AuthFailed},
        {"no pass phrase for a sealed blob", sealed, std::nullopt,
         KQPKCS12ImportStatus::AuthFailed},
        {"pass phrase with a NUL", sealed, std::string_view("s3cret pass\0x", 13),
         KQPKCS12ImportStatus::AuthFailed},
        {"sealed part altered", sealedPart, "s3cret pass", KQPKCS12ImportStatus::AuthFailed},
        {"cut in half", cut, "s3cret pass", KQPKCS12ImportStatus::Undecodable},
        {"followed by another byte", trailing, "s3cret pass", KQPKCS12ImportStatus::Undecodable},
        {"header damaged", header, "s3cret pass", KQPKCS12ImportStatus::Undecodable},
        {"empty", Bytes{}, std::nullopt, KQPKCS12ImportStatus::Undecodable},
        {"not PKCS12 at all", Bytes{'h', 'e', 'l', 'l', 'o'}, std::nullopt,
         KQPKCS12ImportStatus::Undecodable},
        {"certificates only", blob("s3cret pass", Protection::Sealed, false), "s3cret pass",
         KQPKCS12ImportStatus::NoIdentity},
        {"legacy form, wrong pass phrase", legacy, "wrong pass", KQPKCS12ImportStatus::AuthFailed},
        {"legacy form, no pass phrase", legacy, std::nullopt, KQPKCS12ImportStatus::AuthFailed},
    };
    for (const ImportCase& c : cases) {
        SCOPED_TRACE(c.name);
        KQIdentity identity;
        KQTrust trust;
        EXPECT_EQ(extractIdentityAndTrust(c.blob, c.passphrase, &identity, &trust), c.status);
        EXPECT_FALSE(identity.privateKey);
        EXPECT_FALSE(identity.certificate);
        EXPECT_TRUE(trust.certificates.empty());
        EXPECT_EQ(ERR_peek_error(), 0u);  // nothing left for the thread's next OpenSSL call
    }
}

// Where OpenSSL's legacy module is missing, a blob that needs it is refused as unsupported, not as
// damaged; a wrong pass phrase is still told where the integrity check can be worked out.
TEST_F(Pkcs12Identity, WithoutTheLegacyModuleItsAlgorithmsAreUnsupported) {
    const Bytes legacy = blob("s3cret pass", Protection::Legacy);
    const ImportCase cases[] = {
        {"legacy form, right pass phrase", legacy, "s3cret pass",
         KQPKCS12ImportStatus::UnsupportedAlgorithm},
        {"legacy form, wrong pass phrase", legacy, "wrong pass", KQPKCS12ImportStatus::AuthFailed},
        {"MD4 check", blob("s3cret pass", Protection::Md4Check), "s3cret pass",
         KQPKCS12ImportStatus::UnsupportedAlgorithm},
        {"today's form", blob("s3cret pass"), "s3cret pass", KQPKCS12ImportStatus::Success},
    };
    for (const ImportCase& c : cases) {
        SCOPED_TRACE(c.name);
        KQIdentity identity;
        KQTrust trust;
        EXPECT_EQ(importPkcs12(defaultOnly_, c.blob, c.passphrase, &identity, &trust), c.status);
        EXPECT_EQ(identity.privateKey != nullptr, c.status == KQPKCS12ImportStatus::Success);
        EXPECT_EQ(trust.certificates.empty(), c.status != KQPKCS12ImportStatus::Success);
        EXPECT_EQ(ERR_peek_error(), 0u);
    }
}

TEST_F(Pkcs12Identity, EitherResultMayBeLeftOut) {
    const Bytes sealed = blob("s3cret pass");
    KQIdentity identity;
    EXPECT_EQ(extractIdentityAndTrust(sealed, "s3cret pass", &identity, nullptr),
              KQPKCS12ImportStatus::Success);
    EXPECT_TRUE(identity.privateKey);
    KQTrust trust;
    EXPECT_EQ(extractIdentityAndTrust(sealed, "s3cret pass", nullptr, &trust),
              KQPKCS12ImportStatus::Success);
    EXPECT_EQ(trust.certificates.size(), 2u);
}

}  // namespace
}  // namespace vesk::cloud
