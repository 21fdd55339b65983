// Test certificates made at start: a CA and a server certificate for loopback.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vesk::terminator {

// A certificate authority made for one run and a server certificate that it issued for localhost
// and 127.0.0.1. Keys are P-256; everything is kept in memory.
struct TestCertificates {
    std::string caPem;
    std::vector<std::uint8_t> caDer;
    std::string serverCertificatePem;
    std::string serverKeyPem;
};

// Makes a fresh authority and server certificate with the OpenSSL API. `caName` is the authority's
// common name. Nothing on failure (the OpenSSL error text goes to `error`).
std::optional<TestCertificates> generateTestCertificates(const std::string& caName,
                                                         std::string* error);

}  // namespace vesk::terminator
