// VeskAlertMechanism: chat-webhook alerts, heartbeats and connection statistics.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/network/http_client.h"
#include "platform/runtime/clock.h"

namespace vesk::services {

// The three incoming-webhook URLs of the chat service. They are settings the app supplies at run
// time: nothing is compiled in, and the URLs are never logged. An empty URL turns its webhook off,
// and only https URLs are taken.
struct VeskAlertWebhooks {
    std::string alerts;           // alerts, clears and messages
    std::string heartBeat;        // heartbeats
    std::string connectionStats;  // connection statistics and disconnections
};

// Posts alerts, heartbeats, connection statistics and disconnections to the chat webhooks, fire and
// forget: each operation builds one small JSON message, starts a POST and returns at once. A post
// that fails is lost silently; the answer's status is read and not used. With no webhook configured
// nothing is sent. Thread-safe.
class VeskAlertMechanism {
public:
    // The time-out of every post, in seconds (the phone's default for URL requests).
    static constexpr double kPostTimeoutSeconds = 60.0;
    // The largest answer body read from a webhook; the answer is not used, so a longer one only
    // ends its request sooner.
    static constexpr std::size_t kMaxAnswerBytes = 16 * 1024;

    VeskAlertMechanism() = delete;

    // Alert, clear or message form, chosen by the type ("Alert", "CLEAR", "Msg", ...).
    static void sendSlackAlertWithVeskIDAndAlertType(std::string_view alertText,
                                                     std::string_view veskID,
                                                     std::string_view alertType);
    static void sendHeartBeatwithVeskID(std::string_view veskID);
    // A dictionary is sent in its printed description form, a text as it is.
    static void sendConnectionStatsWithVeskID(const nlohmann::json& stats, std::string_view veskID);
    static void sendDisconnectionWithVeskID(std::string_view reason, std::string_view veskID);

    // Settings. A URL that is not https is refused (that webhook stays off) and the refusal logged
    // without the URL.
    static void setWebhooks(const VeskAlertWebhooks& webhooks);
    static bool hasAnyWebhook();
    // The client that carries the posts; null goes back to the process's shared client.
    static void setHttpClient(std::shared_ptr<platform::HttpClient> client);
    // The clock of the dates in the texts; null goes back to the host's clock. Must outlive its
    // use.
    static void setClock(const platform::Clock* clock);
};

}  // namespace vesk::services
