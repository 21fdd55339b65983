#include "sdk/cloud/transport/tls_trust.h"

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <iterator>
#include <map>

#include "platform/base/guarded.h"

namespace vesk::cloud {

namespace {

struct X509Free {
    void operator()(X509* cert) const { X509_free(cert); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

X509Ptr decode(const std::vector<std::uint8_t>& der) {
    const unsigned char* in = der.data();
    X509Ptr cert(d2i_X509(nullptr, &in, static_cast<long>(der.size())));
    if (cert && in != der.data() + der.size()) {
        return nullptr;  // trailing bytes: not one certificate
    }
    return cert;
}

// The client contexts made so far, by the DER of the CA certificate each one trusts.
using Contexts = std::map<std::vector<std::uint8_t>, std::shared_ptr<boost::asio::ssl::context>>;

platform::Guarded<Contexts>& contexts() {
    static platform::Guarded<Contexts> instance;
    return instance;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> loadDerCertificate(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> der((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    if (der.empty()) {
        return std::nullopt;
    }
    // The file is read for every connection, so that a replaced certificate is taken at once; the
    // bytes of one that a context was already made from are known to be one certificate, and are
    // not decoded again (decoding its public key is the costliest step of opening a connection
    // before the handshake).
    const bool known = contexts().with([&](const Contexts& made) { return made.contains(der); });
    if (!known && !decode(der)) {
        return std::nullopt;
    }
    return der;
}

namespace {

std::shared_ptr<boost::asio::ssl::context> buildClientTlsContext(
    const std::vector<std::uint8_t>& caDer, std::string* error) {
    auto context =
        std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_client);
    SSL_CTX* native = context->native_handle();
    if (SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) != 1) {
        *error = "cannot require TLS 1.2";
        return nullptr;
    }
    boost::system::error_code ec;
    // The system's own anchors stay trusted; a host without a default store still has the CA below.
    context->set_default_verify_paths(ec);
    X509Ptr ca = decode(caDer);
    if (!ca || X509_STORE_add_cert(SSL_CTX_get_cert_store(native), ca.get()) != 1) {
        *error = "cannot add the environment's CA certificate";
        return nullptr;
    }
    context->set_verify_mode(boost::asio::ssl::verify_peer);
    return context;
}

}  // namespace

std::shared_ptr<boost::asio::ssl::context> makeClientTlsContext(
    const std::vector<std::uint8_t>& caDer, std::string* error) {
    return contexts().with([&](Contexts& known) {
        const auto it = known.find(caDer);
        if (it != known.end()) return it->second;
        auto context = buildClientTlsContext(caDer, error);
        if (context) known.emplace(caDer, context);
        return context;
    });
}

bool requireHost(SSL* ssl, const WebSocketUrl& url) {
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    if (url.isIpAddress()) {
        return X509_VERIFY_PARAM_set1_ip_asc(param, url.address.c_str()) == 1;
    }
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    // The server name for SNI (SSL_set_tlsext_host_name without its cast).
    return SSL_set1_host(ssl, url.address.c_str()) == 1 &&
           SSL_ctrl(ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                    const_cast<char*>(url.address.c_str())) == 1;
}

std::vector<std::uint8_t> peerLeafCertificateDer(SSL* ssl) {
    X509Ptr leaf(SSL_get1_peer_certificate(ssl));
    if (!leaf) {
        return {};
    }
    const int size = i2d_X509(leaf.get(), nullptr);
    if (size <= 0) {
        return {};
    }
    std::vector<std::uint8_t> der(static_cast<std::size_t>(size));
    unsigned char* out = der.data();
    i2d_X509(leaf.get(), &out);
    return der;
}

std::uint16_t negotiatedCipherSuite(SSL* ssl) {
    const SSL_CIPHER* cipher = SSL_get_current_cipher(ssl);
    return cipher == nullptr ? 0 : SSL_CIPHER_get_protocol_id(cipher);
}

std::optional<std::string> certificateRejection(SSL* ssl) {
    const long result = SSL_get_verify_result(ssl);
    if (result == X509_V_OK) {
        return std::nullopt;
    }
    return std::string(X509_verify_cert_error_string(result));
}

}  // namespace vesk::cloud
