// The UDP channel: the cloud's setup answer and test answer.
#include "sdk/central/core/central_manager.h"
#include "sdk/central/session/udp_address.h"
#include "sdk/cloud/udp/vsk_udp_manager.h"
#include "sdk/services/logging/console_logger.h"
#include "sdk/services/logging/log_event.h"

namespace vesk::central {

using services::VeskLogEvent;

namespace {

// The JSON object of an answer's text; nothing (and the parse error on the console) otherwise.
std::optional<nlohmann::json> parseObject(const std::string& text) {
    nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded()) {
        services::VSKLogger::error(
            "The data couldn't be read because it isn't in the correct format.");
        return std::nullopt;
    }
    return parsed;
}

}  // namespace

void Session::webSocketDidReceiveUDPSetup(const std::string& body) {
    auto& f = m_.fields();
    m_.uploads().logVerboseMessage("UDP: Successfully established UDP setup");
    const auto answer = parseObject(body);
    if (!answer || !answer->is_object() || !answer->contains("aad") ||
        !answer->contains("address") || !answer->contains("Protocol") ||
        !answer->contains("version") || !(*answer)["address"].is_string()) {
        VeskLogEvent::logVerboseMessage("UDP: UDP setup answer is not usable", m_.logCaller());
        return;
    }
    const nlohmann::json config{{"aad", (*answer)["aad"]},
                                {"address", (*answer)["address"]},
                                {"protocol", (*answer)["Protocol"]},
                                {"version", (*answer)["version"]}};
    const std::string address = (*answer)["address"].get<std::string>();
    const auto parsed = parseUdpAddress(address);
    if (!parsed) {
        VeskLogEvent::logVerboseMessage("UDP: UDP host address is invalid. Should be hostname:port",
                                        m_.logCaller());
        VeskLogEvent::logVerboseMessage("UDP: host address is " + address, m_.logCaller());
        return;
    }
    m_.replaceUdpChannel(parsed->host, parsed->port, config);
    services::VSKLogger::debug("didReceiveUDPSetup = " + body);
    if (const auto channel = m_.udpManager()) (void)channel->sendUDPTest();
    f.isUDPSetup = true;
    VeskLogEvent::logVerboseMessage("UDP: Sending UDP Test", m_.logCaller());
}

void Session::webSocketDidReceiveUDPTest(const std::string& body) {
    VeskLogEvent::logVerboseMessage("UDP: Successfully received UDP test message", m_.logCaller());
    const auto answer = parseObject(body);
    services::VSKLogger::debug("didReceiveUDPTest = " + (answer ? answer->dump() : std::string()));
    m_.fields().isUsingUDP = true;
    VeskLogEvent::logVerboseMessage("UDP: UDP is working", m_.logCaller());
}

}  // namespace vesk::central
