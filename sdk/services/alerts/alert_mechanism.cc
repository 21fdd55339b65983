/*
 * Every send operation builds its JSON with alert_messages and hands it to post, which reads the
 * matching URL from the process-wide settings, drops the message when that URL is empty, and
 * starts one POST without waiting for it. setWebhooks, setHttpClient and setClock may change the
 * settings at any time; a post uses the values it read when it started.
 */
#include "sdk/services/alerts/alert_mechanism.h"

#include <atomic>
#include <utility>

#include "platform/base/guarded.h"
#include "platform/text/ascii.h"
#include "sdk/services/alerts/alert_messages.h"
#include "sdk/services/helpers/date_formatter.h"
#include "sdk/services/logging/log_event.h"

namespace vesk::services {
namespace {

using alert_messages::Webhook;

struct Settings {
    platform::Guarded<VeskAlertWebhooks> webhooks;
    platform::Guarded<std::shared_ptr<platform::HttpClient>> client;
};

// A function-local static, built on first use, so a call made during another file's static
// initialisation still finds it constructed.
Settings& settings() {
    static Settings instance;
    return instance;
}

// Null until setClock stores a clock; read atomically so a clock set on one thread is seen by
// posts made on any other.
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

// Gives back the URL when it may be used, else the empty text that turns that webhook off; the log
// names only which webhook, never the URL.
std::string accepted(const std::string& url, std::string_view which) {
    if (url.empty() || isHttps(url)) return url;
    VeskLogEvent::logErrorMessage(
        "Alert webhook for " + std::string(which) + " refused: not an https URL",
        LogCaller::ofClass<VeskAlertMechanism>());
    return {};
}

void post(Webhook webhook, const nlohmann::json& message) {
    // The URL is copied out under the guard, so a concurrent setWebhooks cannot change it while
    // the request is built.
    std::string url = settings().webhooks.with([webhook](const VeskAlertWebhooks& hooks) {
        switch (webhook) {
            case Webhook::Alerts:
                return hooks.alerts;
            case Webhook::HeartBeat:
                return hooks.heartBeat;
            case Webhook::ConnectionStats:
                return hooks.connectionStats;
        }
        // Reached only for a value outside the enumeration; the empty URL then sends nothing.
        return std::string();
    });
    if (url.empty()) return;  // alerts are off
    std::shared_ptr<platform::HttpClient> client = settings().client.get();
    // With no client set, or one reset to null, the process's shared client carries the post.
    if (!client) client = platform::HttpClient::shared();
    platform::HttpRequest request;
    request.method = "POST";
    request.url = std::move(url);
    request.headers = {{"Content-Type", "application/json"}};
    request.body = alert_messages::serialise(message);
    request.timeoutSeconds = VeskAlertMechanism::kPostTimeoutSeconds;
    request.maxBodyBytes = VeskAlertMechanism::kMaxAnswerBytes;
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
    // The heartbeat's date is the formatter's text of the current time, unlike alerts, which use
    // printedDate.
    post(Webhook::HeartBeat,
         alert_messages::heartBeat(veskID, formatter.getDateFormatter().stringFromDate(now())));
}

void VeskAlertMechanism::sendConnectionStatsWithVeskID(const nlohmann::json& stats,
                                                       std::string_view veskID) {
    post(Webhook::ConnectionStats, alert_messages::connectionStats(stats, veskID));
}

void VeskAlertMechanism::sendDisconnectionWithVeskID(std::string_view reason,
                                                     std::string_view veskID) {
    // Disconnections share the connection-statistics webhook.
    post(Webhook::ConnectionStats, alert_messages::disconnection(reason, veskID));
}

void VeskAlertMechanism::setWebhooks(const VeskAlertWebhooks& webhooks) {
    // Each URL is checked on its own, so one refused URL leaves the other two working; all three
    // are then stored in one step, so a post never sees a mix of old and new URLs.
    VeskAlertWebhooks checked{accepted(webhooks.alerts, "alerts"),
                              accepted(webhooks.heartBeat, "heartbeats"),
                              accepted(webhooks.connectionStats, "connection statistics")};
    settings().webhooks.set(std::move(checked));
}

bool VeskAlertMechanism::hasAnyWebhook() {
    return settings().webhooks.with([](const VeskAlertWebhooks& hooks) {
        return !hooks.alerts.empty() || !hooks.heartBeat.empty() || !hooks.connectionStats.empty();
    });
}

void VeskAlertMechanism::setHttpClient(std::shared_ptr<platform::HttpClient> client) {
    settings().client.set(std::move(client));
}

// Only the pointer is stored; the caller keeps the clock alive while posts may still read it.
void VeskAlertMechanism::setClock(const platform::Clock* clock) { textClock.store(clock); }

}  // namespace vesk::services
