/*
 * Keeps one process-wide table from environment letter to REST host and admin URL, seeded from a
 * built-in list. Lookups, replacement, reset and the lower-cased host list each lock a single
 * mutex for their whole body, so a reader never sees a half-replaced table.
 */
#include "sdk/cloud/enrolment/cloud_hosts.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>

namespace vesk::cloud {

namespace {

// Returns a fresh copy on each call, so reset() discards every set() override. std::less<> lets
// find() take a string_view without building a std::string. "S" and "D" share the same hosts, and
// "K" has no admin URL.
std::map<std::string, VeskCloudHost, std::less<>> builtIn() {
    return {
        {"P", {"api.vesk.cloud", "https://manage.vesk.cloud"}},
        {"S", {"api.staging.vesk.cloud", "https://manage.staging.vesk.cloud"}},
        {"D", {"api.staging.vesk.cloud", "https://manage.staging.vesk.cloud"}},
        {"A", {"api.ac.vesk.cloud", "https://manage.ac.vesk.cloud"}},
        {"K", {"api.zelko.vesk.cloud", std::nullopt}},
        {"E", {"api.eu.vesk.cloud", "https://api.eu.vesk.cloud"}},
    };
}

struct Table {
    std::mutex mutex;
    std::map<std::string, VeskCloudHost, std::less<>> hosts = builtIn();
};

// As a function-local static, the table is built on first use, so the built-in entries are in
// place before any lookup whatever the static initialisation order.
Table& table() {
    static Table instance;
    return instance;
}

}  // namespace

std::optional<std::string> VeskCloudHosts::restHost(std::string_view letter) {
    std::lock_guard lock(table().mutex);
    const auto it = table().hosts.find(letter);
    return it == table().hosts.end() ? std::nullopt : it->second.restHost;
}

// An unknown letter and a known letter without an admin URL, such as "K", both give none, and
// callers cannot tell the two apart.
std::optional<std::string> VeskCloudHosts::adminUrl(std::string_view letter) {
    std::lock_guard lock(table().mutex);
    const auto it = table().hosts.find(letter);
    return it == table().hosts.end() ? std::nullopt : it->second.adminUrl;
}

void VeskCloudHosts::set(std::string letter, VeskCloudHost hosts) {
    std::lock_guard lock(table().mutex);
    table().hosts[std::move(letter)] = std::move(hosts);
}

void VeskCloudHosts::reset() {
    std::lock_guard lock(table().mutex);
    table().hosts = builtIn();
}

// Walks the map in key order, so the result is sorted by letter, not by host. Letters without a
// REST host are skipped, and a host shared by several letters appears once for each; the built-in
// table lists the staging host twice, for "D" and "S".
std::vector<std::string> VeskCloudHosts::enrolmentHosts() {
    std::lock_guard lock(table().mutex);
    std::vector<std::string> out;
    for (const auto& [letter, hosts] : table().hosts) {
        if (!hosts.restHost) continue;
        std::string host = *hosts.restHost;
        std::transform(host.begin(), host.end(), host.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        out.push_back(std::move(host));
    }
    return out;
}

}  // namespace vesk::cloud
