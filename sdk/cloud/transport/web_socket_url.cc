/*
 * Turns a socket URL's text into a WebSocketUrl with boost::urls, derives the upgrade's port, Host
 * field and Origin from it, and computes the SHA-1 then Base64 accept value. parseWebSocketUrl
 * fills every field that the other functions only read.
 */
#include "sdk/cloud/transport/web_socket_url.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <boost/url/parse.hpp>

namespace vesk::cloud {

std::uint16_t WebSocketUrl::effectivePort() const {
    if (port) {
        return *port;
    }
    return isSecure() ? 443 : 80;
}

std::string WebSocketUrl::hostField() const {
    return port ? host + ":" + std::to_string(*port) : host;
}

bool WebSocketUrl::isIpAddress() const {
    return address.find(':') != std::string::npos ||
           std::all_of(address.begin(), address.end(),
                       [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

std::optional<WebSocketUrl> parseWebSocketUrl(std::string_view text) {
    const auto parsed = boost::urls::parse_absolute_uri(text);
    if (!parsed || !parsed->has_authority() || parsed->encoded_host().empty()) {
        return std::nullopt;
    }
    WebSocketUrl url;
    url.scheme = std::string(parsed->scheme());
    std::transform(url.scheme.begin(), url.scheme.end(), url.scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    url.host = std::string(parsed->encoded_host());
    url.address = parsed->host_address();
    if (parsed->has_port()) {
        const std::string_view digits = parsed->port();
        unsigned long value = 0;
        // Each digit is checked against 65535 as it is added, so "70000" or a longer run stops at
        // the first value over the limit and never overflows.
        for (char c : digits) {
            value = value * 10 + static_cast<unsigned long>(c - '0');
            if (value > 65535) {
                return std::nullopt;
            }
        }
        // An authority ending in a bare colon has a port but no digits; it is refused rather than
        // read as 0.
        if (digits.empty()) {
            return std::nullopt;
        }
        url.port = static_cast<std::uint16_t>(value);
    }
    url.path = std::string(parsed->encoded_path());
    return url;
}

std::string KQ_origin(const WebSocketUrl& url) {
    std::string scheme = url.scheme;
    if (scheme == "wss") {
        scheme = "https";
    } else if (scheme == "ws") {
        scheme = "http";
    }
    if (url.port) {
        return scheme + "://" + url.host + ":" + std::to_string(*url.port) + "/";
    }
    return scheme + "://" + url.host + "/";
}

std::string stringBySHA1ThenBase64Encoding(std::string_view bytes) {
    std::array<unsigned char, SHA_DIGEST_LENGTH> digest{};
    SHA1(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
    // SHA-1 gives 20 bytes; Base64 needs 4 * ((20 + 2) / 3) = 28 characters, plus one for the NUL
    // that EVP_EncodeBlock writes and that `length` leaves out.
    std::array<unsigned char, 4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1> text{};
    const int length = EVP_EncodeBlock(text.data(), digest.data(), static_cast<int>(digest.size()));
    return std::string(reinterpret_cast<const char*>(text.data()),
                       static_cast<std::size_t>(length));
}

}  // namespace vesk::cloud
