// A central manager whose engine answers what the test scripts and whose UDP channel records its
// datagrams, with helpers to connect it and read the requests it sent.
#pragma once

#include <zlib.h>

#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "sdk/central/request/request_builder.h"
#include "sdk/cloud/frames/ep_frame.h"
#include "sdk/cloud/udp/vsk_udp_manager.h"
#include "tests/sdk/central/central_harness.h"

namespace vesk::central::testing {

// An engine answer whose estimates (raw, snapped, offset) all lie on `mapId`.
inline nlohmann::json engineAnswerOnMap(const std::string& mapId) {
    return {{"LocationEstimates",
             {{"Client",
               {{"Raw", {{"MapId", mapId}, {"Heading", 1.5}}},
                {"Snapped", {{"MapId", mapId}, {"Heading", 2.5}}}}},
              {"Offset", {{"Raw", {{"MapId", mapId}, {"Heading", 0.5}}}}},
              {"Backend", {{"Raw", {{"X", 1.0}}}}}}}};
}

// The engine answers with `answer(request)`; without a script it returns the request unchanged.
class ScriptedEngine final : public CentralEngine {
public:
    std::function<std::string(std::string_view request)> answer;
    bool moving = false;
    std::vector<std::string> requests;

    bool InitializeDR() override { return true; }
    bool StoreSiteDevices(std::string_view) override { return true; }
    bool StoreMapInfo(std::string_view) override { return true; }
    std::string GetLocationEstimate(std::string_view request) override {
        requests.emplace_back(request);
        return answer ? answer(request) : std::string(request);
    }
    void StoreEpResponse(std::string_view, std::int64_t) override {}
    bool DetectMotion() override { return moving; }
    void StoreWayfindingPath(std::string_view) override {}
    void ClearWayfindingPath() override {}
    bool GetUseLE() override { return true; }
    void SetUseLE(bool) override {}
};

// A UDP socket that keeps every datagram it is asked to send.
class RecordingUdpSocket final : public platform::UdpSocket {
public:
    platform::Result<void> bindToPort(std::uint16_t) override { return {}; }
    std::uint16_t localPort() const override { return 3333; }
    void sendData(std::vector<std::uint8_t> datagram, std::string, std::uint16_t, double,
                  std::int64_t) override {
        std::lock_guard lock(mutex);
        datagrams.push_back(std::move(datagram));
    }
    void close() override {}

    std::mutex mutex;
    std::vector<std::vector<std::uint8_t>> datagrams;
};

// The JSON text of a request payload: the flag byte 0x01 and a raw deflate stream, or plain text.
inline std::string requestText(const std::string& payload) {
    if (payload.empty() || static_cast<std::uint8_t>(payload[0]) != 0x01) return payload;
    z_stream stream{};
    if (inflateInit2(&stream, -15) != Z_OK) return {};
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(payload.data() + 1));
    stream.avail_in = static_cast<uInt>(payload.size() - 1);
    std::string out;
    char buffer[16384];
    int status = Z_OK;
    do {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        status = inflate(&stream, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - stream.avail_out);
    } while (status == Z_OK);
    inflateEnd(&stream);
    return status == Z_STREAM_END ? out : std::string();
}

// The keys of every location request.
inline constexpr const char* kRequestKeys[] = {
    "Topic",        "Hashkey",        "Date",           "VeskID",
    "OrgID",        "SeqNum",         "WebsocketNum",   "TotalReqs",
    "TotalRsps",    "CompassOffset",  "UseOffset",      "DDead",
    "Debug",        "Stats",          "Device",         "V",
    "isAppStarted", "Beacon",         "BeaconType",     "BeaconFrame",
    "Quaternion",   "LinearAcc",      "Gyroscope",      "Compass",
    "MilliBars",    "isDeviceMoving", "isFirstRequest", "DateSent"};

class RequestTest : public CentralTest {
protected:
    void makeRequestManager() {
        CentralPlatform p = platform();
        p.engine = engine;
        p.udpSocket = [this](std::weak_ptr<platform::UdpSocketDelegate>, platform::QueuePtr) {
            return udpSocket;
        };
        manager_ = VSKCentralManager::initWithOrgIDAndOrgSecret(kOrg, kSecret, p);
        manager_->setDelegate(delegate_);
        runtime_.runUntilIdle();
    }
    // Opens the link and plays the cloud's side of the authentication. The connection starts the
    // services and the request timer; the timer is stopped again (its first tick has found no
    // beams), so that the test makes each tick itself.
    void connect() {
        impl().session().connectWebSocket();
        runtime_.runUntilIdle();
        authenticate();
        ASSERT_TRUE(fields().isConnected);
        impl().session().stopDispatchData();
        runtime_.runUntilIdle();
        // That first tick counted as one without beacons; the test's ticks count from here.
        fields().noBeaconsHeard = 0;
        fields().numBeaconNotHeardCounter = 0;
        fields().numMessageSentWithNoResponseCounter = 0;
    }
    // The beams of a unit-testing app: every tick carries them.
    void setBeams(std::size_t count) {
        manager_->setUnitTesting();
        nlohmann::json beams = nlohmann::json::array();
        for (std::size_t i = 0; i < count; ++i) {
            beams.push_back({{"UUID", "f7826da6-4fa2-4e98-8024-bc5b71e0893e"},
                             {"Major", "1"},
                             {"Minor", std::to_string(i)},
                             {"TxPower", 100},
                             {"RSSIs", {-60 - static_cast<int>(i % 30)}},
                             {"Frame", "<0201>"}});
        }
        manager_->setBeaconInfo(beams);
    }
    // The location requests the WebSocket carried so far, over every connection, as JSON.
    std::vector<nlohmann::json> sentRequests() const {
        std::vector<nlohmann::json> out;
        for (const auto& t : transports_) {
            for (const auto& s : t->sent) {
                if (s.kind != "request" && s.kind != "requestData") continue;
                out.push_back(nlohmann::json::parse(requestText(s.text), nullptr, false));
            }
        }
        return out;
    }
    void tick() {
        impl().requestTick().newSend();
        runtime_.runUntilIdle();
    }
    RequestBuilder& builder() { return impl().requestBuilder(); }

    std::shared_ptr<ScriptedEngine> engine = std::make_shared<ScriptedEngine>();
    std::shared_ptr<RecordingUdpSocket> udpSocket = std::make_shared<RecordingUdpSocket>();
};

}  // namespace vesk::central::testing
