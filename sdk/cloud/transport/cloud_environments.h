// The cloud environments: socket URL and CA certificate of each.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::cloud {

// A cloud environment: its WebSocket URL and the certificate authority its terminator's certificate
// chains to, a DER file "<caResource>.der" in the resources directory.
struct VeskCloudEnvironment {
    std::string name;
    std::string url;
    std::string caResource;
};

// The environment table. It starts with production, staging, zelko and eu (wss, port 443, path
// /ws); it is data, so tests and the demo add a loopback environment. Thread-safe.
class VeskCloudEnvironments {
public:
    VeskCloudEnvironments() = delete;

    // In lookup order.
    static std::vector<VeskCloudEnvironment> all();
    // Adds an environment, or replaces the one of the same name in its place.
    static void set(VeskCloudEnvironment environment);
    static void remove(std::string_view name);
    // Back to the four built-in environments.
    static void reset();

    static std::optional<VeskCloudEnvironment> named(std::string_view name);
    // The first environment, in table order, whose URL the socket URL contains.
    static std::optional<VeskCloudEnvironment> forSocketUrl(std::string_view socketUrl);
    // Where the environment's CA certificate is read from.
    static std::filesystem::path caCertificatePath(const VeskCloudEnvironment& environment);
};

}  // namespace vesk::cloud
