// KQWebSocketError: why a transport failed, and the codes of its own error domain.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::cloud {

inline constexpr std::string_view kKQWebSocketErrorDomain = "KQWebSocketErrorDomain";

// Error codes of the transport's own domain.
enum KQWebSocketErrorCode : std::int64_t {
    KQBadResponseCode = 2132,       // "received bad response code from server %ld"
    KQInvalidHandshake = 2133,      // bad Sec-WebSocket-Accept, or a subprotocol not requested
    KQWriteFailed = 2145,           // "Error writing to stream"
    KQInvalidUrl = 2146,            // not an absolute wss URL with a host
    KQUnknownEnvironment = 2150,    // "Server certificate for URL: '%@' not found"
    KQMissingCaCertificate = 2151,  // "Client certificate not found"
    KQTrustFailed = 2152,           // "Trust of the certificate failed"
};

// Why a transport failed. Errors of the network and TLS layers keep their own domain ("system",
// "asio.ssl", ...), code and message.
struct KQWebSocketError {
    std::string domain;
    std::int64_t code = 0;
    std::string localizedDescription;
    // "HTTPResponseStatusCode": the status of a refused upgrade.
    std::optional<std::int64_t> httpResponseStatusCode;

    std::string description() const {
        return domain + " " + std::to_string(code) + ": " + localizedDescription;
    }
};

}  // namespace vesk::cloud
