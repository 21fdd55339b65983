/*
 * Implements the UDP channel. A factory makes the socket, with the channel as its delegate; the
 * send methods build one EP frame per datagram and hand it to the socket on a global queue. The
 * socket's events come back through the UdpSocketDelegate overrides, which log a console line and
 * pass each event on to the channel's delegate. Two atomic counters give the tags: one is shared
 * by requests and the test, the other serves app-modified locations. Each channel reads the
 * process-wide default local port once, when it is built, so changing that default affects only
 * channels made afterwards.
 */
#include "sdk/cloud/udp/vsk_udp_manager.h"

#include <cstdio>
#include <utility>

#include "platform/text/bounded_text.h"
#include "platform/text/utf8.h"
#include "sdk/cloud/session/ocra.h"
#include "sdk/cloud/transport/console_line.h"
#include "sdk/services/logging/console_logger.h"

namespace vesk::cloud {

namespace {

constexpr std::string_view kTestBlob = "hello world!";

// The function-local static is initialised once, on first use, and being atomic lets
// setDefaultLocalPort and new channels on any thread use it without a lock.
std::atomic<std::uint16_t>& defaultLocalPortSetting() {
    static std::atomic<std::uint16_t> port{VSKUDPManager::kDefaultLocalPort};
    return port;
}

ByteView bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A short description of a datagram for the console: its length and its first bytes in hex.
std::string describeBytes(const Bytes& bytes) {
    // At most 24 bytes are printed, in groups of four; a 30-byte frame shows six groups of eight
    // hex digits, then " ... ".
    constexpr std::size_t kShown = 24;
    std::string out = "{length = " + std::to_string(bytes.size()) + ", bytes = 0x";
    // Two hex digits plus the NUL that snprintf writes.
    char pair[3];
    for (std::size_t i = 0; i < bytes.size() && i < kShown; ++i) {
        if (i != 0 && i % 4 == 0) out += ' ';
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        out += pair;
    }
    if (bytes.size() > kShown) out += " ... ";
    return out + "}";
}

}  // namespace

std::uint16_t VSKUDPManager::defaultLocalPort() { return defaultLocalPortSetting().load(); }

void VSKUDPManager::setDefaultLocalPort(std::uint16_t port) {
    defaultLocalPortSetting().store(port);
}

// The listed ops are the socket events the channel declares it handles; localPort_ takes a
// snapshot of the default port at this moment.
VSKUDPManager::VSKUDPManager(std::string host, std::uint16_t port, platform::Runtime& runtime)
    : platform::UdpSocketDelegate({Op::DidConnectToAddress, Op::DidNotConnect,
                                   Op::DidSendDataWithTag, Op::DidNotSendDataWithTagDueToError,
                                   Op::DidReceiveDataFromAddress, Op::DidCloseWithError}),
      host_(std::move(host)),
      port_(port),
      runtime_(runtime),
      localPort_(defaultLocalPort()) {}

std::shared_ptr<VSKUDPManager> VSKUDPManager::initWithHostAndPort(
    std::string host, std::uint16_t port, platform::Runtime& runtime,
    platform::UdpSocketFactory factory) {
    // The constructor is private, so the channel is made with new; the socket comes only after the
    // shared_ptr exists, because the factory is handed that shared_ptr.
    std::shared_ptr<VSKUDPManager> channel(new VSKUDPManager(std::move(host), port, runtime));
    // An empty factory falls back to the Asio socket.
    if (!factory) factory = platform::makeAsioUdpSocket;
    channel->socket_ = factory(channel, runtime.mainQueue());
    return channel;
}

std::shared_ptr<VSKUDPManager> VSKUDPManager::initWithHost(std::string host,
                                                           platform::Runtime& runtime,
                                                           platform::UdpSocketFactory factory) {
    return initWithHostAndPort(std::move(host), kDefaultRemotePort, runtime, std::move(factory));
}

VSKUDPManager::~VSKUDPManager() {
    // Frees the local port for the channel that replaces this one.
    if (socket_) socket_->close();
}

platform::Result<void> VSKUDPManager::listenDataWithError() {
    if (!socket_) return platform::makeError("The class has not been instantiated");
    return socket_->bindToPort(localPort());
}

platform::Result<void> VSKUDPManager::checkValid() const {
    if (socket_) return {};
    return platform::makeError("ClassNotInitException: The class has not been instantiated");
}

bool VSKUDPManager::isReplyHandleOfTag(std::int32_t handle, std::uint32_t tag) {
    // Only the low bytes are compared, both unsigned. Handle -1 (the byte 0xFF read as signed)
    // becomes 0xFFFFFFFF, whose low byte 0xFF matches tag 255 and also tag 511, since handles
    // repeat every 256 tags.
    return (static_cast<std::uint32_t>(handle) & 0xFFu) == (tag & 0xFFu);
}

std::uint32_t VSKUDPManager::sendUDPTest() {
    Bytes payload;
    // The JSON text is complete before any aad bytes are added, so those bytes follow it raw in
    // the datagram and are not a JSON field.
    const std::string json = nlohmann::json{
        {"version", 3},
        {"blob", OCRA::base64StringFromData(bytesOf(kTestBlob))},
        {"reply", false}}.dump();
    payload.assign(json.begin(), json.end());
    // udpConfig() returns a copy taken under the guard, so a concurrent setUdpConfig cannot change
    // the object being searched.
    const nlohmann::json config = udpConfig();
    const auto aad = config.find("aad");
    if (aad != config.end() && aad->is_string()) {
        // An aad that is not a string or not valid Base64 is skipped, and the test goes out with
        // the JSON alone.
        if (auto bytes = OCRA::dataFromBase64String(aad->get_ref<const std::string&>())) {
            payload.insert(payload.end(), bytes->begin(), bytes->end());
        }
    }
    // The test draws from the request counter, so the next request's tag is one higher than the
    // test's.
    return sendFrame(udpTag_, payload, true);
}

std::uint32_t VSKUDPManager::send(std::string_view text) {
    return sendFrame(udpTag_, bytesOf(text), false);
}

std::uint32_t VSKUDPManager::sendData(ByteView data) { return sendFrame(udpTag_, data, false); }

// App-modified locations draw from their own counter, so their handles can equal those of
// requests.
std::uint32_t VSKUDPManager::sendAppModifiedLocation(std::string_view text) {
    return sendFrame(appModifiedUDPTag_, bytesOf(text), false);
}

std::uint32_t VSKUDPManager::sendAppModifiedLocationData(ByteView data) {
    return sendFrame(appModifiedUDPTag_, data, false);
}

std::uint32_t VSKUDPManager::sendFrame(std::atomic<std::uint32_t>& counter, ByteView payload,
                                       bool isTest) {
    // One atomic step per datagram: no two datagrams share a tag, and the handle byte and the
    // socket tag are always the same value.
    const std::uint32_t tag = counter.fetch_add(1);
    const std::string_view subject = isTest ? ep_subject::kUdpTest : ep_subject::kRequest;
    // The handle is the tag's low byte: tag 300 travels with handle 44.
    Bytes frame = encodeEpFrame(subject, static_cast<std::uint8_t>(tag & 0xFFu), payload);
    if (isTest) {
        services::VSKLogger::info("Sending UDPTest = " + describeBytes(frame));
    } else {
        consoleLine("Sending UDPData = " + describeBytes(frame));
    }
    // The send runs later, on a global queue. The lambda holds its own socket pointer, frame, host
    // and port and no pointer to the channel. The tag is returned before the datagram leaves; its
    // outcome comes back only through the socket events carrying the same tag.
    runtime_.globalQueue(platform::GlobalPriority::Default)
        ->post([socket = socket_, frame = std::move(frame), host = host_, port = port_,
                tag]() mutable {
            // A channel without a socket still builds the frame, logs it and returns the tag, but
            // sends nothing.
            if (socket) socket->sendData(std::move(frame), host, port, kSendTimeoutSeconds, tag);
        });
    return tag;
}

void VSKUDPManager::udpSocketDidConnectToAddress(platform::UdpSocket&,
                                                 const std::vector<std::uint8_t>& address) {
    consoleLine("didConnectToAddress");
    // The delegate is held weakly: when it has been released, or does not list the operation, the
    // event is only logged. The same holds for every event below.
    if (auto d = delegate(); d && d->implements(VSKUDPManagerDelegate::Op::DidConnectToAddress)) {
        d->udpManagerDidConnectToAddress(*this, address);
    }
}

void VSKUDPManager::udpSocketDidNotConnect(platform::UdpSocket&, const platform::Error& error) {
    consoleLine("didNotConnect");
    if (auto d = delegate(); d && d->implements(VSKUDPManagerDelegate::Op::DidNotConnect)) {
        d->udpManagerDidNotConnect(*this, error);
    }
}

void VSKUDPManager::udpSocketDidReceiveDataFromAddress(platform::UdpSocket&,
                                                       const std::vector<std::uint8_t>& data,
                                                       const std::vector<std::uint8_t>&) {
    // The bytes as UTF-8 text; bytes that are not UTF-8 print as "(null)".
    const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    // Valid UTF-8 is logged through boundedText, so a long datagram shows only a prefix.
    consoleLine("didReceiveData = " + (platform::isValidUtf8(text) ? platform::boundedText(text)
                                                                   : std::string("(null)")));
    if (auto d = delegate(); d && d->implements(VSKUDPManagerDelegate::Op::DidReceiveData)) {
        d->udpManagerDidReceiveData(*this, data);
    }
}

void VSKUDPManager::udpSocketDidSendDataWithTag(platform::UdpSocket&, std::int64_t tag) {
    consoleLine("didSendDataWithTag " + std::to_string(tag));
    if (auto d = delegate(); d && d->implements(VSKUDPManagerDelegate::Op::DidSendDataWithTag)) {
        d->udpManagerDidSendDataWithTag(*this, tag);
    }
}

void VSKUDPManager::udpSocketDidNotSendDataWithTagDueToError(platform::UdpSocket&, std::int64_t tag,
                                                             const platform::Error& error) {
    consoleLine("didNotSendDataWithTag = " + std::to_string(tag));
    if (auto d = delegate();
        d && d->implements(VSKUDPManagerDelegate::Op::DidNotSendDataWithTagDueToError)) {
        d->udpManagerDidNotSendDataWithTagDueToError(*this, tag, error);
    }
}

void VSKUDPManager::udpSocketDidCloseWithError(platform::UdpSocket&,
                                               const std::optional<platform::Error>& error) {
    consoleLine("udpSocketDidClose");
    // A close is forwarded as DidCloseWithError with its optional error; the delegate's DidClose
    // operation is not called anywhere in these handlers.
    if (auto d = delegate(); d && d->implements(VSKUDPManagerDelegate::Op::DidCloseWithError)) {
        d->udpManagerDidCloseWithError(*this, error);
    }
}

}  // namespace vesk::cloud
