// VeskCloudHosts: the REST API host and admin base URL of each one-letter environment.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::cloud {

// The hosts of one environment letter. `restHost` is a host name with an optional ":port" (the
// enrolment requests go to "https://<restHost>/..."); `adminUrl` is a base URL with its scheme.
struct VeskCloudHost {
    std::optional<std::string> restHost;
    std::optional<std::string> adminUrl;
};

// The table of environment letters: "P" production, "S" staging, "D" development (the staging
// hosts), "A" a further environment, "K" the zelko environment (no admin host), "E" the European
// environment (its admin URL is its REST API base). The built-in host names are placeholders to be
// configured; the table is data, so tests and the demo point a letter at the stand-in cloud.
// Thread-safe.
class VeskCloudHosts {
public:
    VeskCloudHosts() = delete;

    static std::optional<std::string> restHost(std::string_view letter);
    static std::optional<std::string> adminUrl(std::string_view letter);
    // Replaces the hosts of a letter (adds the letter when new).
    static void set(std::string letter, VeskCloudHost hosts);
    // Back to the built-in table.
    static void reset();
    // Every configured REST host (the hosts an invite link may name), lower case.
    static std::vector<std::string> enrolmentHosts();
};

}  // namespace vesk::cloud
