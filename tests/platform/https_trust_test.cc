// HTTPS through HttpClient against a loopback TLS server, and the trust store it keeps per client.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "platform/network/http_client.h"
#include "platform/network/trust_store.h"
#include "tests/platform/loopback_listener.h"
#include "tests/platform/send_and_wait.h"

namespace vesk::platform {
namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// Serialises a certificate to PEM text through a memory BIO. The BIO's data is not NUL-terminated,
// so the string is built from the pointer and the length BIO_get_mem_data returns, and copied out
// before the BIO is freed.
std::string pemOf(X509* certificate) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, certificate);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return text;
}

// Does the same for a private key, written with no cipher and no passphrase, so the test server
// can load it directly.
std::string pemOf(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return text;
}

// A certificate authority and a server certificate it issued for 127.0.0.1 only.
struct Authority {
    // PEM texts of the CA certificate, the server certificate and the server's private key, ready
    // for a client's trusted roots or for the TLS server.
    std::string caPem, serverPem, serverKeyPem;
    // The server certificate, also kept parsed for verifying directly against a trust store. This
    // object owns it and frees it on destruction.
    X509* server = nullptr;

    // Each Authority makes fresh P-256 keys, so two authorities never vouch for each other's
    // certificates. The CA is self-signed: it is its own issuer and signs with its own key.
    explicit Authority(const std::string& name) {
        EVP_PKEY* caKey = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
        EVP_PKEY* serverKey = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
        X509* ca = make(caKey, name, nullptr, caKey, "critical,CA:TRUE");
        server = make(serverKey, "127.0.0.1", ca, caKey, "CA:FALSE");
        addExtension(server, ca, NID_subject_alt_name, "IP:127.0.0.1");
        // Signed again because the extension was added after make signed it, so the earlier
        // signature does not cover the extension.
        X509_sign(server, caKey, EVP_sha256());
        caPem = pemOf(ca);
        serverPem = pemOf(server);
        serverKeyPem = pemOf(serverKey);
        // Only the CA's PEM is kept; its parsed certificate and both keys are released here.
        X509_free(ca);
        EVP_PKEY_free(caKey);
        EVP_PKEY_free(serverKey);
    }
    ~Authority() { X509_free(server); }
    // Copying is deleted because the raw server pointer is freed once, by the destructor.
    Authority(const Authority&) = delete;
    Authority& operator=(const Authority&) = delete;

private:
    static void addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
        X509V3_CTX context;
        X509V3_set_ctx_nodb(&context);
        // With no issuer the certificate is its own issuer, as for the self-signed CA.
        X509V3_set_ctx(&context, issuer ? issuer : certificate, certificate, nullptr, nullptr, 0);
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
        X509_add_ext(certificate, extension, -1);
        X509_EXTENSION_free(extension);
    }
    static X509* make(EVP_PKEY* key, const std::string& commonName, X509* issuer,
                      EVP_PKEY* issuerKey, const char* constraints) {
        // Atomic and shared by every certificate made in the process, so each one gets its own
        // serial number.
        static std::atomic<long> serial{1};
        X509* certificate = X509_new();
        // Version field 2 stands for X.509 v3, the version that carries extensions.
        X509_set_version(certificate, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial++);
        // Valid from an hour before now to an hour after, so small clock differences cannot make
        // it not yet valid.
        X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
        X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
        X509_set_pubkey(certificate, key);
        X509_NAME* name = X509_get_subject_name(certificate);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(commonName.c_str()), -1,
                                   -1, 0);
        // A self-signed certificate names itself as issuer. An issued one takes the issuer's
        // subject, which is how verification chains it to the CA.
        X509_set_issuer_name(certificate, issuer ? X509_get_subject_name(issuer) : name);
        addExtension(certificate, issuer, NID_basic_constraints, constraints);
        X509_sign(certificate, issuerKey, EVP_sha256());
        return certificate;
    }
};

// A one-thread HTTPS server on 127.0.0.1 that answers one request per connection and closes it,
// so that every request opens a new TLS connection: "hello", or what `respond` makes.
class TlsServer {
public:
    using Response = http::response<http::string_body>;
    using Handler = std::function<Response(const http::request<http::string_body>&)>;

    // Loads the server certificate and key from PEM. With no handler, every request is answered
    // with hello.
    explicit TlsServer(const Authority& authority, Handler respond = {})
        : tls_(ssl::context::tls_server), respond_(std::move(respond)) {
        tls_.use_certificate_chain(asio::buffer(authority.serverPem));
        tls_.use_private_key(asio::buffer(authority.serverKeyPem), ssl::context::pem);
    }
    std::string url(const std::string& host, const std::string& path = "/") const {
        return "https://" + host + ":" + std::to_string(listener_.port()) + path;
    }
    int answered() const { return answered_; }

private:
    void serve(tcp::socket& socket) {
        boost::system::error_code error;
        ssl::stream<tcp::socket> stream(std::move(socket), tls_);
        stream.handshake(ssl::stream_base::server, error);
        if (error) return;  // the client refused the certificate
        boost::beast::flat_buffer buffer;
        http::request<http::string_body> request;
        http::read(stream, buffer, request, error);
        if (error) return;
        Response response{http::status::ok, request.version()};
        response.body() = "hello";
        if (respond_) response = respond_(request);
        // Set after the handler runs, so not even a handler's answer can keep the connection open.
        response.keep_alive(false);
        response.prepare_payload();
        http::write(stream, response, error);
        // Counted only once an answer has been written after a completed handshake, so refused
        // connections never count.
        if (!error) ++answered_;
        stream.shutdown(error);
    }

    ssl::context tls_;
    Handler respond_;
    std::atomic<int> answered_{0};
    vesk::testing::LoopbackListener listener_{[this](tcp::socket& socket) { serve(socket); }};
};

using vesk::testing::sendAndWait;

TEST(HttpsTrust, EveryConnectionOfAClientVerifiesTheServerAndItsName) {
    const Authority ours("Our CA"), other("Other CA");
    TlsServer server(ours);
    // One client per trust setting: our CA, an unrelated CA, and default options named system,
    // which is expected not to accept our CA.
    HttpClient trusting({.trustedRootsPem = ours.caPem});
    HttpClient trustingOther({.trustedRootsPem = other.caPem});
    HttpClient system({});
    struct Case {
        HttpClient* client;
        std::string host;
        bool accepted;
    };
    // The last case repeats the first after three refusals, so a refused connection must leave the
    // client's trust store usable.
    const Case cases[] = {
        {&trusting, "127.0.0.1", true},
        // The same client's store again, on a new connection.
        {&trusting, "127.0.0.1", true},
        {&trusting, "localhost", false},  // a name the certificate does not carry
        {&trustingOther, "127.0.0.1", false},
        {&system, "127.0.0.1", false},
        {&trusting, "127.0.0.1", true},
    };
    int accepted = 0;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const HttpResponse response =
            sendAndWait(*cases[i].client, {.url = server.url(cases[i].host)});
        if (cases[i].accepted) {
            ++accepted;
            EXPECT_EQ(response.error, "") << "case " << i;
            EXPECT_EQ(response.body, "hello") << "case " << i;
        } else {
            EXPECT_EQ(response.status, 0) << "case " << i;
            EXPECT_NE(response.error, "") << "case " << i;
        }
    }
    // Refused connections never reach the handler, so the count must equal the accepted cases,
    // three here.
    EXPECT_EQ(server.answered(), accepted);
}

// Redirects are followed to https addresses only, and only a few in a row.
TEST(HttpsTrust, RedirectsAreFollowedAFewTimesToHttpsOnly) {
    const Authority ours("Our CA");
    // Captured by reference and read only when /plain is requested, so it can be set after the
    // server starts.
    std::string plainUrl;
    TlsServer server(ours, [&](const http::request<http::string_body>& request) {
        // Every path answers 302 Found with the body moved, unless a branch below changes it.
        TlsServer::Response response{http::status::found, request.version()};
        const std::string target(request.target());
        response.body() = "moved";
        if (target == "/image") {
            response.result(http::status::ok);
            response.body() = "the image";
        } else if (target.rfind("/hop", 0) == 0) {
            // /hopN redirects to /hop(N-1), /hop0 to the image.
            const int n = std::stoi(target.substr(4));
            response.set(http::field::location, n == 0 ? "/image" : "/hop" + std::to_string(n - 1));
        } else if (target == "/plain") {
            response.set(http::field::location, plainUrl);
        }
        return response;
    });
    // An http address, which the client is expected to refuse to follow whatever listens on port
    // 1.
    plainUrl = "http://127.0.0.1:1/image";
    HttpClient client({.trustedRootsPem = ours.caPem});

    // /hop0 needs one redirect and /hop4 needs five (down to /hop0, then /image), and both must
    // succeed.
    for (const int hops : {0, 4}) {
        const HttpResponse response =
            sendAndWait(client, {.url = server.url("127.0.0.1", "/hop" + std::to_string(hops))});
        EXPECT_EQ(response.error, "") << hops;
        EXPECT_EQ(response.status, 200) << hops;
        EXPECT_EQ(response.body, "the image") << hops;
    }
    // /hop5 needs six redirects in a row, one more than the previous loop needed.
    const HttpResponse tooMany = sendAndWait(client, {.url = server.url("127.0.0.1", "/hop5")});
    EXPECT_EQ(tooMany.status, 0);
    EXPECT_NE(tooMany.error, "");
    // An https answer that redirects to plain http must end in an error, not in a request over
    // http.
    const HttpResponse plain = sendAndWait(client, {.url = server.url("127.0.0.1", "/plain")});
    EXPECT_EQ(plain.status, 0);
    EXPECT_NE(plain.error, "");
}

// Whether `store` vouches for the certificate.
bool verifies(X509_STORE* store, X509* certificate) {
    // Frees the store it is given, so each result of acquire is released once here. A null store
    // verifies nothing and is not freed.
    if (!store) return false;
    X509_STORE_CTX* context = X509_STORE_CTX_new();
    X509_STORE_CTX_init(context, store, certificate, nullptr);
    // X509_verify_cert returns 1 only when a chain to a trusted root is built and checks out; 0
    // and negative errors both count as false.
    const bool ok = X509_verify_cert(context) == 1;
    X509_STORE_CTX_free(context);
    X509_STORE_free(store);
    return ok;
}

TEST(HttpsTrust, AChangedCaFileAppliesToTheNextConnection) {
    const Authority first("First CA"), second("Second CA");
    // The process id keeps concurrent runs from sharing a directory.
    const auto directory =
        std::filesystem::temp_directory_path() / ("vesk-trust-" + std::to_string(::getpid()));
    std::filesystem::create_directories(directory);
    const auto file = directory / "roots.pem";
    auto write = [&](const std::string& text) {
        // Written beside and renamed over, as bundles are updated.
        std::ofstream(directory / "next.pem") << text;
        // rename replaces the file in one step, so a reader sees the old bundle or the new one,
        // never a half-written file.
        std::filesystem::rename(directory / "next.pem", file);
    };
    write(first.caPem);
    // acquire is called for each check, and the results below show it reflects the file as it is
    // at that moment.
    const auto trust = TrustStore::fromFiles(file.string(), "");
    EXPECT_TRUE(verifies(trust->acquire(), first.server));
    EXPECT_FALSE(verifies(trust->acquire(), second.server));

    write(second.caPem);
    // After the rename, the next acquire trusts only the second CA, with the same TrustStore.
    EXPECT_FALSE(verifies(trust->acquire(), first.server));
    EXPECT_TRUE(verifies(trust->acquire(), second.server));

    // A file that no longer loads gives no store: the connection fails rather than trusting the
    // roots read before.
    std::filesystem::remove(file);
    EXPECT_EQ(trust->acquire(), nullptr);
    // Once the file is back, the next acquire loads it again, so a failed load does not stick.
    write(first.caPem);
    EXPECT_TRUE(verifies(trust->acquire(), first.server));
    std::filesystem::remove_all(directory);
}

}  // namespace
}  // namespace vesk::platform
