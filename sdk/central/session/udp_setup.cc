// The UDP channel: the cloud's setup answer and test answer.
#include "platform/text/bounded_text.h"
#include "platform/text/outside_json.h"
#include "sdk/central/core/central_manager.h"
#include "sdk/cloud/udp/udp_handshake.h"
#include "sdk/cloud/udp/vsk_udp_manager.h"
#include "sdk/services/logging/bounded_json_text.h"
#include "sdk/services/logging/console_logger.h"
#include "sdk/services/logging/log_event.h"

namespace vesk::central {

using services::VeskLogEvent;

namespace {

// The JSON of an answer's text; nothing (and the parse error on the console) otherwise.
std::optional<nlohmann::json> parseAnswer(const std::string& text) {
    nlohmann::json parsed = platform::readOutsideJson(text);
    if (parsed.is_discarded()) {
        services::VSKLogger::error(
            "The data couldn't be read because it isn't in the correct format.");
        return std::nullopt;
    }
    return parsed;
}

// The configuration keys a usable answer gives its channel.
bool hasWholeConfig(const nlohmann::json& config) {
    for (const char* key : {"aad", "address", "protocol", "version"}) {
        if (!config.contains(key)) return false;
    }
    return true;
}

}  // namespace

void Session::webSocketDidReceiveUDPSetup(const std::string& body) {
    auto& f = m_.fields();
    m_.uploads().logVerboseMessage("UDP: Successfully established UDP setup");
    // The session's strict reader: a "host:port" address with a host and a port of 1 to 65535.
    const auto answer = cloud::readUdpSetupAnswer(body);
    if (!answer) {
        // One line of the report each: why UDP stays off.
        const std::string& lines = answer.error().message;
        for (std::size_t start = 0; start <= lines.size();) {
            const std::size_t end = std::min(lines.find('\n', start), lines.size());
            m_.uploads().logVerboseMessageAndEntry(
                platform::boundedText(std::string_view(lines).substr(start, end - start)));
            start = end + 1;
        }
        return;
    }
    if (!hasWholeConfig(answer->udpConfig)) {
        m_.uploads().logVerboseMessageAndEntry("UDP: UDP setup answer is not usable");
        return;
    }
    m_.replaceUdpChannel(answer->host, answer->port, answer->udpConfig);
    services::VSKLogger::debug("didReceiveUDPSetup = " + platform::boundedText(body));
    if (const auto channel = m_.udpManager()) (void)channel->sendUDPTest();
    f.isUDPSetup = true;
    m_.uploads().logVerboseMessageAndEntry("UDP: Sending UDP Test");
}

void Session::webSocketDidReceiveUDPTest(const std::string& body) {
    auto& f = m_.fields();
    m_.uploads().logVerboseMessageAndEntry("UDP: Successfully received UDP test message");
    const auto answer = parseAnswer(body);
    services::VSKLogger::debug("didReceiveUDPTest = " +
                               (answer ? services::boundedJsonText(*answer) : std::string()));
    // Whatever its content, the answer switches requests to UDP, but only onto a channel set up
    // since the link last reported its state.
    if (!f.isUDPSetup || !m_.udpManager()) {
        VeskLogEvent::logWarnMessage(
            "UDP: test answer without a UDP channel; staying on the socket", m_.logCaller());
        return;
    }
    f.isUsingUDP = true;
    m_.uploads().logVerboseMessageAndEntry("UDP: UDP is working");
}

}  // namespace vesk::central
