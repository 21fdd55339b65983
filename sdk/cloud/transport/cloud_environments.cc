#include "sdk/cloud/transport/cloud_environments.h"

#include <algorithm>
#include <mutex>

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

struct Table {
    std::mutex mutex;
    std::vector<VeskCloudEnvironment> environments = builtIn();
};

Table& table() {
    static Table instance;
    return instance;
}

}  // namespace

std::vector<VeskCloudEnvironment> VeskCloudEnvironments::all() {
    std::lock_guard lock(table().mutex);
    return table().environments;
}

void VeskCloudEnvironments::set(VeskCloudEnvironment environment) {
    std::lock_guard lock(table().mutex);
    auto& list = table().environments;
    const auto it = std::find_if(list.begin(), list.end(),
                                 [&](const auto& e) { return e.name == environment.name; });
    if (it != list.end()) {
        *it = std::move(environment);
    } else {
        list.push_back(std::move(environment));
    }
}

void VeskCloudEnvironments::remove(std::string_view name) {
    std::lock_guard lock(table().mutex);
    std::erase_if(table().environments, [&](const auto& e) { return e.name == name; });
}

void VeskCloudEnvironments::reset() {
    std::lock_guard lock(table().mutex);
    table().environments = builtIn();
}

std::optional<VeskCloudEnvironment> VeskCloudEnvironments::named(std::string_view name) {
    std::lock_guard lock(table().mutex);
    for (const auto& e : table().environments) {
        if (e.name == name) {
            return e;
        }
    }
    return std::nullopt;
}

std::optional<VeskCloudEnvironment> VeskCloudEnvironments::forSocketUrl(
    std::string_view socketUrl) {
    std::lock_guard lock(table().mutex);
    for (const auto& e : table().environments) {
        if (!e.url.empty() && socketUrl.find(e.url) != std::string_view::npos) {
            return e;
        }
    }
    return std::nullopt;
}

std::filesystem::path VeskCloudEnvironments::caCertificatePath(
    const VeskCloudEnvironment& environment) {
    return platform::Paths::resourcesDirectory() / (environment.caResource + ".der");
}

}  // namespace vesk::cloud
