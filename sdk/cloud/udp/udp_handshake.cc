/*
 * Checks the cloud's UDP setup answer and drives the switch of location requests to UDP.
 * readUdpSetupAnswer turns the answer's JSON into a host, a port and the channel configuration.
 * didReceiveUDPSetup uses that result to replace the channel, bind it, configure it and send the
 * test datagram, then marks UDP as set up. didReceiveUDPTest turns UDP on only after that point,
 * and reset() clears both flags, so a test answer that comes after a reset and before a new setup
 * is refused.
 */
#include "sdk/cloud/udp/udp_handshake.h"

#include <charconv>
#include <utility>

#include "platform/text/bounded_text.h"
#include "platform/text/outside_json.h"
#include "sdk/services/logging/console_logger.h"
#include "sdk/services/logging/log_event.h"

namespace vesk::cloud {

using services::VeskLogEvent;

namespace {

// The decoding error of an answer that is not JSON.
constexpr std::string_view kNotJson =
    "The data couldn't be read because it isn't in the correct format.";

// The port of a setup answer: decimal digits only, 1 to 65535.
std::optional<std::uint16_t> portOf(std::string_view text) {
    // More than five characters cannot be a port under 65536, and this check also refuses leading
    // zeros such as "000080".
    if (text.empty() || text.size() > 5) return std::nullopt;
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first non-digit, so "80a" leaves `end` short of the text and is
    // refused; it accepts no sign for an unsigned value either.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (value == 0 || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

}  // namespace

platform::Result<UdpSetupAnswer> readUdpSetupAnswer(std::string_view body) {
    const auto answer = platform::readOutsideJson(body);
    // A body that is not JSON also logs the platform's decoding message before failing.
    if (answer.is_discarded()) {
        services::VSKLogger::error(kNotJson);
        return platform::makeError("UDP: the setup answer is not a JSON object");
    }
    if (!answer.is_object())
        return platform::makeError("UDP: the setup answer is not a JSON object");
    UdpSetupAnswer result;
    for (const auto& [from, to] : {std::pair{"aad", "aad"},
                                   {"address", "address"},
                                   {"Protocol", "protocol"},
                                   {"version", "version"}}) {
        // Only keys that are present are copied, whatever their type, and "Protocol" is stored as
        // "protocol". The address is copied before it is checked, but the whole result is dropped
        // when the check fails.
        if (auto it = answer.find(from); it != answer.end()) result.udpConfig[to] = *it;
    }
    const auto address = answer.find("address");
    const bool isText = address != answer.end() && address->is_string();
    const std::string text = isText ? address->get<std::string>() : "";
    // The address as written (a bounded prefix of it): a text as it is, another value in its JSON
    // form, none as "(null)".
    const std::string shown = isText                    ? platform::boundedText(text)
                              : address != answer.end() ? platform::boundedText(address->dump())
                                                        : std::string("(null)");
    const auto colon = text.find(':');
    const bool oneColon =
        colon != std::string::npos && text.find(':', colon + 1) == std::string::npos;
    const auto port = oneColon ? portOf(std::string_view(text).substr(colon + 1)) : std::nullopt;
    // A NUL byte (a "\u0000" in the JSON text) would end the host where the resolver reads it.
    const bool hasNul = text.find('\0') != std::string::npos;
    // colon == 0 is an empty host, as in ":3478".
    if (!oneColon || colon == 0 || !port || hasNul) {
        return platform::makeError(
            "UDP: UDP host address is invalid. Should be hostname:port\nUDP: host address is " +
            shown);
    }
    result.host = text.substr(0, colon);
    result.port = *port;
    return result;
}

VeskUdpHandshake::VeskUdpHandshake(platform::Runtime& runtime, platform::UdpSocketFactory factory)
    : runtime_(runtime), factory_(std::move(factory)) {}

void VeskUdpHandshake::reset() {
    isUDPSetup_.store(false);
    isUsingUDP_.store(false);
}

platform::Result<std::shared_ptr<VSKUDPManager>> VeskUdpHandshake::didReceiveUDPSetup(
    std::string_view body) {
    VeskLogEvent::logVerboseMessage("UDP: Successfully established UDP setup", this);
    auto answer = readUdpSetupAnswer(body);
    if (!answer) {
        // The error message holds one explanation per line, and each line is logged on its own: a
        // message without '\n' gives one log line, and the address error gives two.
        const std::string& lines = answer.error().message;
        std::size_t start = 0;
        while (start <= lines.size()) {
            const std::size_t end = std::min(lines.find('\n', start), lines.size());
            VeskLogEvent::logVerboseMessage(lines.substr(start, end - start), this);
            start = end + 1;
        }
        return answer.error();
    }
    // The old channel gives local port up before the new one binds it.
    if (auto old = channel_.exchange(nullptr); old && old->udpSocket()) old->udpSocket()->close();
    auto channel =
        VSKUDPManager::initWithHostAndPort(answer->host, answer->port, runtime_, factory_);
    // A failed bind is only logged as a warning; the channel is still configured, tested and
    // returned.
    if (auto bound = channel->listenDataWithError(); !bound) {
        VeskLogEvent::logWarnMessage("UDP: " + bound.error().message, this);
    }
    // The configuration has to be in place before sendUDPTest, which reads its "aad" to append to
    // the test datagram.
    channel->setUdpConfig(answer->udpConfig);
    services::VSKLogger::debug("didReceiveUDPSetup = " + platform::boundedText(body));
    channel->sendUDPTest();
    // The channel is published and isUDPSetup set only after the test is sent; didReceiveUDPTest
    // needs both of them before it turns UDP on.
    channel_.set(channel);
    isUDPSetup_.store(true);
    VeskLogEvent::logVerboseMessage("UDP: Sending UDP Test", this);
    return channel;
}

void VeskUdpHandshake::didReceiveUDPTest(std::string_view body) {
    VeskLogEvent::logVerboseMessage("UDP: Successfully received UDP test message", this);
    const auto parsed = platform::readOutsideJson(body);
    // The body is only logged; a body that is not JSON still counts as a test answer.
    if (parsed.is_discarded()) {
        services::VSKLogger::error(kNotJson);
    } else {
        services::VSKLogger::debug("didReceiveUDPTest = " + platform::boundedText(parsed.dump()));
    }
    if (!isUDPSetup_.load() || !channel()) {
        VeskLogEvent::logWarnMessage(
            "UDP: test answer without a UDP channel; staying on the socket", this);
        return;
    }
    isUsingUDP_.store(true);
    VeskLogEvent::logVerboseMessage("UDP: UDP is working", this);
}

}  // namespace vesk::cloud
