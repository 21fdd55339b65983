// The chat-webhook messages, built without sending anything.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

// The chat-webhook messages, built without sending anything. Each is a JSON object with "channel",
// "username", "text" and, except for heartbeats, "icon_emoji".
namespace vesk::services::alert_messages {

// Which of the three webhooks a message goes to.
enum class Webhook { Alerts, HeartBeat, ConnectionStats };

// The alert, clear or message form, chosen by the type compared in upper case: "CLEAR" gives the
// clear form, "MESSAGE" or "MSG" the message form, anything else the alert form. The text is
// "<Type> from <veskID>: <alertText> at <printed date>".
nlohmann::json alert(std::string_view alertText, std::string_view veskID,
                     std::string_view alertType, double now);
// "<ISO-8601 date> I'm Alive" on "#sdk-heart-beat", sent as the device id, no icon.
nlohmann::json heartBeat(std::string_view veskID, std::string_view isoDate);
// The statistics' printed description (a text as it is).
nlohmann::json connectionStats(const nlohmann::json& stats, std::string_view veskID);
// Sent as "<veskID>-DISC".
nlohmann::json disconnection(std::string_view reason, std::string_view veskID);

// Compact JSON; the empty text when the message cannot be serialised (text that is not UTF-8).
std::string serialise(const nlohmann::json& message);

}  // namespace vesk::services::alert_messages
