/*
 * Maps one-letter environment codes to a cloud environment's host URL and a client topic. From a
 * topic name it derives the log, walk-about, static-collection and app-log topics. An unknown code
 * gives no host and no topic; a name that the cloud link's table lacks gives no host.
 */
#include "sdk/central/facade/environment_table.h"

#include "sdk/cloud/transport/cloud_environments.h"

namespace vesk::central {

namespace {

struct Environment {
    std::string_view code;
    std::string_view name;  // in the cloud link's environment table
    std::string_view topic;
};

constexpr Environment kEnvironments[] = {
    {"P", "production", "mobile-client-production"},
    {"S", "staging", "mobile-client-staging"},
    {"K", "zelko", "mobile-client-zelko"},
    {"E", "eu", "mobile-client-eu"},
};

const Environment* find(std::string_view code) {
    for (const Environment& e : kEnvironments) {
        // Codes match exactly and case-sensitively, so "p" finds nothing.
        if (e.code == code) return &e;
    }
    return nullptr;
}

DerivedTopics topicsOf(const std::string& suffix) {
    return {"mobile-logs-" + suffix, "mobile-walk-about-" + suffix,
            "mobile-static-collection-" + suffix, "app-logs-" + suffix};
}

}  // namespace

std::optional<std::string> environmentHost(std::string_view code) {
    const Environment* e = find(code);
    if (e == nullptr) return std::nullopt;
    const auto environment = cloud::VeskCloudEnvironments::named(e->name);
    if (!environment) return std::nullopt;
    return environment->url;
}

std::optional<std::string> environmentTopic(std::string_view code) {
    const Environment* e = find(code);
    if (e == nullptr) return std::nullopt;
    return std::string(e->topic);
}

std::optional<DerivedTopics> derivedTopicsFor(const std::optional<std::string>& topic) {
    if (!topic) return std::nullopt;
    const std::string& t = *topic;
    // The checks run in this order and the first match wins. For example, "mobile-client-staging"
    // takes the staging suffix, "mobile-client-eu" must match exactly, and "mobile-client-zelko"
    // matches nothing and returns no topics.
    if (t.find("production") != std::string::npos) return topicsOf("production");
    if (t.find("staging") != std::string::npos) return topicsOf("staging");
    if (t == "mobile-client-eu") return topicsOf("eu");
    if (t.find("dev") != std::string::npos) return topicsOf("dev");
    return std::nullopt;
}

}  // namespace vesk::central
