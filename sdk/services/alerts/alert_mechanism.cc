#include "sdk/services/alerts/alert_mechanism.h"

#include <atomic>
#include <mutex>
#include <utility>

#include "platform/text/ascii.h"
#include "sdk/services/alerts/alert_messages.h"
#include "sdk/services/helpers/date_formatter.h"
#include "sdk/services/logging/log_event.h"

namespace vesk::services {
namespace {

using alert_messages::Webhook;

struct Settings {
    std::mutex mutex;
    VeskAlertWebhooks webhooks;
    std::shared_ptr<platform::HttpClient> client;
};

Settings& settings() {
    static Settings instance;
    return instance;
}

std::atomic<const platform::Clock*> textClock{nullptr};

double now() {
    static const platform::SystemClock host;
    const platform::Clock* clock = textClock.load();
    return (clock != nullptr ? *clock : host).now();
}

bool isHttps(const std::string& url) {
    constexpr std::string_view scheme = "https://";
    if (url.size() <= scheme.size()) return false;
    return platform::asciiEqualsIgnoringCase(std::string_view(url).substr(0, scheme.size()),
                                             scheme);
}

std::string accepted(const std::string& url, std::string_view which) {
    if (url.empty() || isHttps(url)) return url;
    VeskLogEvent::logErrorMessage(
        "Alert webhook for " + std::string(which) + " refused: not an https URL",
        LogCaller::ofClass<VeskAlertMechanism>());
    return {};
}

void post(Webhook webhook, const nlohmann::json& message) {
    std::string url;
    std::shared_ptr<platform::HttpClient> client;
    {
        Settings& s = settings();
        std::lock_guard lock(s.mutex);
        switch (webhook) {
            case Webhook::Alerts:
                url = s.webhooks.alerts;
                break;
            case Webhook::HeartBeat:
                url = s.webhooks.heartBeat;
                break;
            case Webhook::ConnectionStats:
                url = s.webhooks.connectionStats;
                break;
        }
        client = s.client;
    }
    if (url.empty()) return;  // alerts are off
    if (!client) client = platform::HttpClient::shared();
    platform::HttpRequest request;
    request.method = "POST";
    request.url = std::move(url);
    request.headers = {{"Content-Type", "application/json"}};
    request.body = alert_messages::serialise(message);
    request.timeoutSeconds = VeskAlertMechanism::kPostTimeoutSeconds;
    // The status is read and not used: nothing is retried or reported.
    client->send(std::move(request),
                 [](platform::HttpResponse response) { (void)response.status; });
}

}  // namespace

void VeskAlertMechanism::sendSlackAlertWithVeskIDAndAlertType(std::string_view alertText,
                                                              std::string_view veskID,
                                                              std::string_view alertType) {
    post(Webhook::Alerts, alert_messages::alert(alertText, veskID, alertType, now()));
}

void VeskAlertMechanism::sendHeartBeatwithVeskID(std::string_view veskID) {
    // Made on the first heartbeat and kept for the process's lifetime.
    static const GetDateFormatter formatter;
    post(Webhook::HeartBeat,
         alert_messages::heartBeat(veskID, formatter.getDateFormatter().stringFromDate(now())));
}

void VeskAlertMechanism::sendConnectionStatsWithVeskID(const nlohmann::json& stats,
                                                       std::string_view veskID) {
    post(Webhook::ConnectionStats, alert_messages::connectionStats(stats, veskID));
}

void VeskAlertMechanism::sendDisconnectionWithVeskID(std::string_view reason,
                                                     std::string_view veskID) {
    post(Webhook::ConnectionStats, alert_messages::disconnection(reason, veskID));
}

void VeskAlertMechanism::setWebhooks(const VeskAlertWebhooks& webhooks) {
    VeskAlertWebhooks checked{accepted(webhooks.alerts, "alerts"),
                              accepted(webhooks.heartBeat, "heartbeats"),
                              accepted(webhooks.connectionStats, "connection statistics")};
    Settings& s = settings();
    std::lock_guard lock(s.mutex);
    s.webhooks = std::move(checked);
}

bool VeskAlertMechanism::hasAnyWebhook() {
    Settings& s = settings();
    std::lock_guard lock(s.mutex);
    return !s.webhooks.alerts.empty() || !s.webhooks.heartBeat.empty() ||
           !s.webhooks.connectionStats.empty();
}

void VeskAlertMechanism::setHttpClient(std::shared_ptr<platform::HttpClient> client) {
    Settings& s = settings();
    std::lock_guard lock(s.mutex);
    s.client = std::move(client);
}

void VeskAlertMechanism::setClock(const platform::Clock* clock) { textClock.store(clock); }

}  // namespace vesk::services
