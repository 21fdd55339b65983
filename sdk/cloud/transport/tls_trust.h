// The transport's TLS trust: client contexts per CA, host check, peer certificate and cipher suite.
#pragma once

#include <openssl/ssl.h>

#include <boost/asio/ssl/context.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sdk/cloud/transport/web_socket_url.h"

namespace vesk::cloud {

// Reads a DER certificate file. Nothing when the file is missing or is not a certificate.
std::optional<std::vector<std::uint8_t>> loadDerCertificate(const std::filesystem::path& path);

// A client TLS context: TLS 1.2 or later, the default trust store with `caDer` added as a further
// anchor, and peer verification on. Nothing (with the reason in `error`) when the context cannot be
// made or the certificate not added. Contexts are kept per CA certificate and shared by every
// connection that trusts it, so the default store is loaded once per process, not per connection.
std::shared_ptr<boost::asio::ssl::context> makeClientTlsContext(
    const std::vector<std::uint8_t>& caDer, std::string* error);

// Asks the connection to check the certificate against the URL's host (a DNS name or an IP address)
// and, for names, to send it as the server name. False when OpenSSL refuses the name.
bool requireHost(SSL* ssl, const WebSocketUrl& url);

// After the handshake: the peer's leaf certificate as DER and the IANA number of the cipher suite.
std::vector<std::uint8_t> peerLeafCertificateDer(SSL* ssl);
std::uint16_t negotiatedCipherSuite(SSL* ssl);

// After a failed handshake: why the certificate was refused, or nothing when it was not the
// certificate that failed.
std::optional<std::string> certificateRejection(SSL* ssl);

}  // namespace vesk::cloud
