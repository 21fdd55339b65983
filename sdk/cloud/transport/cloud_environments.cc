/*
 * Keeps one process-wide list of environments behind a Guarded wrapper, filled from the four
 * built-ins on first use. Each accessor reads or edits the list through that wrapper, and lookups
 * return copies of entries.
 */
#include "sdk/cloud/transport/cloud_environments.h"

#include <algorithm>

#include "platform/base/guarded.h"
#include "platform/storage/paths.h"

namespace vesk::cloud {

namespace {

std::vector<VeskCloudEnvironment> builtIn() {
    return {
        {"production", "wss://ep.vesk.cloud:443/ws", "client-production-CA-cert"},
        {"staging", "wss://ep.staging.vesk.cloud:443/ws", "client-staging-CA-cert"},
        {"zelko", "wss://ep.zelko.vesk.cloud:443/ws", "client-zelko-CA-cert"},
        {"eu", "wss://ep.eu.vesk.cloud:443/ws", "client-eu-CA-cert"},
    };
}

using Table = platform::Guarded<std::vector<VeskCloudEnvironment>>;

Table& table() {
    // As a function-local static, the table is built on the first call, whatever the order of
    // static initialization.
    static Table instance(builtIn());
    return instance;
}

}  // namespace

std::vector<VeskCloudEnvironment> VeskCloudEnvironments::all() { return table().get(); }

void VeskCloudEnvironments::set(VeskCloudEnvironment environment) {
    table().with([&](std::vector<VeskCloudEnvironment>& list) {
        // Matches by exact name. A match is replaced where it stands, so lookup order is kept; a
        // new name goes at the end.
        const auto it = std::find_if(list.begin(), list.end(),
                                     [&](const auto& e) { return e.name == environment.name; });
        if (it != list.end()) {
            *it = std::move(environment);
        } else {
            list.push_back(std::move(environment));
        }
    });
}

void VeskCloudEnvironments::remove(std::string_view name) {
    table().with([&](std::vector<VeskCloudEnvironment>& list) {
        // Erases every entry with that name; it does nothing when there is none.
        std::erase_if(list, [&](const auto& e) { return e.name == name; });
    });
}

// Replaces the whole list, dropping added environments and undoing edits to the built-ins.
void VeskCloudEnvironments::reset() { table().set(builtIn()); }

std::optional<VeskCloudEnvironment> VeskCloudEnvironments::named(std::string_view name) {
    return table().with(
        [&](const std::vector<VeskCloudEnvironment>& list) -> std::optional<VeskCloudEnvironment> {
            for (const auto& e : list) {
                if (e.name == name) return e;
            }
            return std::nullopt;
        });
}

std::optional<VeskCloudEnvironment> VeskCloudEnvironments::forSocketUrl(
    std::string_view socketUrl) {
    return table().with(
        [&](const std::vector<VeskCloudEnvironment>& list) -> std::optional<VeskCloudEnvironment> {
            for (const auto& e : list) {
                // Uses a substring match, not equality: an entry's URL matches any socket URL that
                // contains it, such as one with a query string added. Empty URLs are skipped
                // because every URL contains the empty string.
                if (!e.url.empty() && socketUrl.find(e.url) != std::string_view::npos) return e;
            }
            return std::nullopt;
        });
}

std::filesystem::path VeskCloudEnvironments::caCertificatePath(
    const VeskCloudEnvironment& environment) {
    // For example, caResource "client-eu-CA-cert" gives "client-eu-CA-cert.der" in the resources
    // directory.
    return platform::Paths::resourcesDirectory() / (environment.caResource + ".der");
}

}  // namespace vesk::cloud
