/*
 * Builds each webhook message as a JSON object, choosing channel, sender name and icon by the kind
 * of message, and turns a message into the text that is posted.
 */
#include "sdk/services/alerts/alert_messages.h"

#include "platform/text/ascii.h"
#include "sdk/services/alerts/printed_form.h"

namespace vesk::services::alert_messages {

nlohmann::json alert(std::string_view alertText, std::string_view veskID,
                     std::string_view alertType, double now) {
    // Only the comparison uses the upper-case type; the text shows it through capitalizedString,
    // so "msg" selects the message form and reads "Msg".
    const std::string type = platform::asciiUppered(alertType);
    const char* username = "alertbot";
    const char* icon = ":glitch_crab:";
    if (type == "CLEAR") {
        username = "clearbot";
        icon = ":innocent:";
    } else if (type == "MESSAGE" || type == "MSG") {
        username = "msgbot";
        icon = ":envelope:";
    }
    // For type "clear", veskID "A1" and alertText "door", the text is "Clear from A1: door at "
    // followed by the printed date.
    std::string text = capitalizedString(alertType);
    text += " from ";
    text += veskID;
    text += ": ";
    text += alertText;
    text += " at ";
    text += printedDate(now);
    return {{"channel", "#sdk-alerts"},
            {"username", username},
            {"icon_emoji", icon},
            {"text", std::move(text)}};
}

nlohmann::json heartBeat(std::string_view veskID, std::string_view isoDate) {
    return {{"channel", "#sdk-heart-beat"},
            {"username", std::string(veskID)},
            {"text", std::string(isoDate) + " I'm Alive"}};
}

nlohmann::json connectionStats(const nlohmann::json& stats, std::string_view veskID) {
    return {{"channel", "#sdk-connection-stats"},
            {"username", std::string(veskID)},
            {"icon_emoji", ":electric_plug:"},
            {"text", describeObject(stats)}};
}

nlohmann::json disconnection(std::string_view reason, std::string_view veskID) {
    // The suffix sets disconnections apart from statistics, which share the channel and use the
    // plain id.
    return {{"channel", "#sdk-connection-stats"},
            {"username", std::string(veskID) + "-DISC"},
            {"icon_emoji", ":no_entry_sign:"},
            {"text", std::string(reason)}};
}

std::string serialise(const nlohmann::json& message) {
    try {
        // dump throws on text that is not valid UTF-8; the empty text is returned instead of
        // letting the exception out.
        return message.dump();
    } catch (const nlohmann::json::exception&) {
        return {};
    }
}

}  // namespace vesk::services::alert_messages
