// WebSocketUrl: the parts of a socket URL the transport uses, and the upgrade's Origin.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::cloud {

// The parts of a socket URL that the transport uses.
struct WebSocketUrl {
    std::string scheme;   // lower case
    std::string host;     // as written in the URL (IPv6 literals keep their brackets)
    std::string address;  // the host to connect to and check the certificate for (no brackets)
    std::optional<std::uint16_t> port;
    std::string path;

    bool isSecure() const { return scheme == "wss" || scheme == "https"; }
    // The port given, else 443 for a secure URL and 80 otherwise.
    std::uint16_t effectivePort() const;
    // The Host field of the upgrade: the host, with ":port" when the URL gives a port.
    std::string hostField() const;
    bool isIpAddress() const;
};

// Nothing for a text that is not an absolute URL with a host.
std::optional<WebSocketUrl> parseWebSocketUrl(std::string_view text);

// The Origin of the upgrade request: "wss" becomes "https" and "ws" "http" (other schemes are
// kept), then "scheme://host:port/" when the URL gives a port, else "scheme://host/".
std::string KQ_origin(const WebSocketUrl& url);

// Base64 of the SHA-1 digest of `bytes` (the Sec-WebSocket-Accept rule).
std::string stringBySHA1ThenBase64Encoding(std::string_view bytes);

}  // namespace vesk::cloud
