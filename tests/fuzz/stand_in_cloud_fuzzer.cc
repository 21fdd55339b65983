// The stand-in cloud's handling of whatever its clients send, through the terminator's dispatch as
// the server runs it: the authentication, pings, REST queries, location requests and uploads (text
// or compressed), telemetry, the UDP setup and the datagrams of the UDP channel, and messages that
// are no EP frame, each on a connection that has authenticated or on one that has not.
//
// The input is a series of records: a selector byte, a length (two bytes, little-endian) and that
// many bytes. The selector's lowest bit picks the connection (1: authenticated), the next three the
// subject (ping, ep-auth, ep-rest, ep-req, udp-setup, ep-telemetry, the bytes as a whole message,
// the bytes as a datagram with the authenticated connection's "aad" appended when the top bit is
// set), the top four the frame's handle.
//
// Checked here: a connection that has not authenticated is answered nothing but the authentication
// and pongs, and never passes the authentication (the input cannot know the answer); every answer
// but a pong is JSON; a location answer's position is a number.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/text/outside_json.h"
#include "sdk/cloud/session/ocra.h"
#include "tests/fuzz/fuzz_support.h"
#include "tools/terminator/authenticator.h"
#include "tools/terminator/cloud/cloud_service.h"
#include "tools/terminator/frame_dispatch.h"
#include "tools/terminator/test_certificates.h"

namespace {

using namespace vesk;
using nlohmann::json;
namespace subject = cloud::ep_subject;

constexpr const char* kOrg = "5e1f0c3a-0000-4000-8000-00000000aaaa";
constexpr std::uint16_t kCipherSuite = 0x1301;

// A client connection as the handlers see it, which records what it is sent.
class FuzzConnection final : public terminator::Connection {
public:
    explicit FuzzConnection(bool authenticated) : authenticated_(authenticated) {}

    void sendFrame(std::string_view about, std::uint8_t, std::string_view payload) override {
        if (!authenticated_) {
            VESK_FUZZ_CHECK(about == subject::kAuth || about == subject::kPong,
                            "an unauthenticated connection was answered more than the "
                            "authentication and pongs");
        }
        if (about != subject::kPong) {
            VESK_FUZZ_CHECK(json::accept(payload), "an answer that is not JSON");
        }
        if (about == subject::kRequest) {
            const json answer = platform::readOutsideJson(payload);
            VESK_FUZZ_CHECK(answer.value("XFloat", json()).is_number() &&
                                answer.value("YFloat", json()).is_number(),
                            "a location answer without a position");
        }
        if (about == subject::kUdpSetup) {
            const json answer = platform::readOutsideJson(payload);
            if (answer.contains("aad") && answer["aad"].is_string()) {
                aad = cloud::OCRA::dataFromBase64String(answer["aad"].get<std::string>())
                          .value_or(cloud::Bytes());
            }
        }
    }
    void close(std::uint16_t, std::string) override { open_ = false; }
    bool isOpen() const override { return open_; }
    void markAuthenticated() override {
        VESK_FUZZ_CHECK(authenticated_,
                        "a connection passed the authentication without the secret");
    }
    bool isAuthenticated() const override { return authenticated_; }
    std::uint16_t negotiatedCipherSuite() override { return kCipherSuite; }

    cloud::Bytes aad;  // of the last "udp-setup" answer

private:
    const bool authenticated_;
    bool open_ = true;
};

// The cloud's dispatch with the authentication and every subject installed, over the sample site.
struct Cloud {
    Cloud() {
        std::string error;
        const auto certificates = terminator::generateTestCertificates("Fuzz CA", &error);
        VESK_FUZZ_CHECK(certificates.has_value(), "no test certificates");
        auth = terminator::TerminatorAuthenticator::install(
            dispatch, certificates->serverCertificatePem,
            [](terminator::Connection& c) { return c.negotiatedCipherSuite(); });
        auth->setOrganisation(kOrg, "the organisation's secret");
        terminator::CloudService::Settings settings;
        settings.siteFile = VESK_SIM_SITES_DIR "/office.json";
        settings.rest = terminator::SiteRestLimits{4096, 8};
        settings.journalBytes = 1u << 20;
        service = std::make_unique<terminator::CloudService>(
            settings, [](std::chrono::steady_clock::duration, std::function<void()>) {});
        VESK_FUZZ_CHECK(service->loadSite().ok(), "the sample site does not load");
        service->setEndpoints("vesk-terminator-fuzz", 4444, "https://127.0.0.1:1/floorplans");
        service->install(dispatch);
    }
    terminator::FrameDispatch dispatch;
    std::shared_ptr<terminator::TerminatorAuthenticator> auth;
    std::unique_ptr<terminator::CloudService> service;
};

void run(Cloud& cloud, const std::uint8_t* data, std::size_t size) {
    const std::shared_ptr<FuzzConnection> connections[] = {std::make_shared<FuzzConnection>(false),
                                                           std::make_shared<FuzzConnection>(true)};
    const std::string_view subjects[] = {subject::kPing,     subject::kAuth,
                                         subject::kRest,     subject::kRequest,
                                         subject::kUdpSetup, subject::kTelemetry};
    std::size_t at = 0;
    while (at + 3 <= size) {
        const std::uint8_t selector = data[at];
        const std::size_t length =
            std::min<std::size_t>(data[at + 1] | (data[at + 2] << 8), size - at - 3);
        const cloud::ByteView bytes(data + at + 3, length);
        at += 3 + length;
        FuzzConnection& connection = *connections[selector & 1];
        const unsigned kind = (selector >> 1) & 7;
        const auto handle = static_cast<std::uint8_t>(selector >> 4);
        if (kind < 6) {
            cloud.dispatch.dispatch(connection,
                                    cloud::encodeEpFrame(subjects[kind], handle, bytes));
        } else if (kind == 6) {
            cloud.dispatch.dispatch(connection, cloud::Bytes(bytes.begin(), bytes.end()));
        } else {
            cloud::Bytes datagram(bytes.begin(), bytes.end());
            const auto& aad = connections[1]->aad;
            if ((selector & 0x80) != 0) datagram.insert(datagram.end(), aad.begin(), aad.end());
            cloud.service->onDatagram(datagram, "127.0.0.1:5000");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Cloud cloud;
    fuzz::runOnThreadStack([&] { run(cloud, data, size); });
    return 0;
}
