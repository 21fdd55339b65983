// LinkedSession: a cloud session authenticated against a stand-in cloud on loopback, with the REST
// router, the UDP handshake and a delegate that collects what they hand over. Used by the
// end-to-end tests and the benchmarks (no GoogleTest in here).
#pragma once

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/storage/key_value_store.h"
#include "platform/storage/paths.h"
#include "sdk/cloud/rest/vesk_rest_api_manager.h"
#include "sdk/cloud/session/vesk_web_socket_manager.h"
#include "sdk/cloud/transport/cloud_environments.h"
#include "sdk/cloud/udp/udp_handshake.h"
#include "tools/terminator/cloud/stand_in_cloud.h"

namespace vesk::cloud::testing_support {

inline constexpr const char* kLinkOrg = "7d3c2a61-5b4e-4f1a-9c8d-2e6f0b1a3c5d";
inline constexpr const char* kLinkSecret = "link test organisation secret";
// These are used as map ids in locationRequest, so site.floor must find them in the loaded site
// file.
inline constexpr const char* kFloor0 = "0c9e7b52-41d3-4f6a-9e21-7a5b3c8d1f00";
inline constexpr const char* kFloor1 = "0c9e7b52-41d3-4f6a-9e21-7a5b3c8d1f01";
inline constexpr const char* kSite = "5e1f0c3a-8d2b-4c6e-a7f9-0b1c2d3e4f50";

// Everything the router, the connection reports and the UDP answers delivered, in order.
class LinkCollector final : public VeskRestApiManagerDelegate,
                            public VeskWebSocketManagerConnectionDelegate,
                            public VeskWebSocketManagerUDPDelegate {
public:
    LinkCollector()
        : VeskRestApiManagerDelegate(
              {VeskRestApiManagerDelegate::Op::DidSeeFailureMessagesInWebSocket}) {}

    // One router reply with the type it was queried under, so tests can match replies to queries
    // by type rather than by arrival order.
    struct Rest {
        nlohmann::json reply;
        std::string type;
    };

    void didReceiveRestResponseForType(const nlohmann::json& reply,
                                       const std::string& type) override {
        // The lambda runs inside add before it returns, so capturing the arguments by reference is
        // enough.
        add([&] { rest.push_back({reply, type}); });
    }
    void didReceiveLocationResponse(const nlohmann::json& response) override {
        add([&] { locations.push_back(response); });
    }
    void didReceiveNotificationResponse(const nlohmann::json* message) override {
        add([&] {
            // A null message is kept as nullopt, so the count and order of notifications still
            // show it.
            notifications.push_back(message ? std::optional<nlohmann::json>(*message)
                                            : std::nullopt);
        });
    }
    void didSeeFailureMessagesInWebSocket(const std::string& text) override {
        add([&] { failures.push_back(text); });
    }
    void webSocketIsConnected(VeskWebSocketManager&, bool isConnected) override {
        add([&] { connected.push_back(isConnected); });
    }
    void webSocketDidReceiveUDPSetup(VeskWebSocketManager&, const std::string& body) override {
        // The handshake object takes the setup before the body is recorded, so a waiter that sees
        // the body also sees the handshake's new state.
        auto channel = udp.didReceiveUDPSetup(body);
        add([&] { udpSetups.push_back(body); });
    }
    void webSocketDidReceiveUDPTest(VeskWebSocketManager&, const std::string& body) override {
        // The same order is used here: switchToUdp in the tests waits for a recorded test and then
        // asks udp whether UDP is in use.
        udp.didReceiveUDPTest(body);
        add([&] { udpTests.push_back(body); });
    }

    // Waits (at most `seconds`) until `done` holds; `done` runs under the collector's lock.
    template <class Done>
    bool waitUntil(Done done, double seconds = 60.0) {
        // wait_for with a predicate rechecks done after each wake and returns its last value, so
        // false means the time ran out without done holding.
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::duration<double>(seconds), done);
    }

    // Taken by add for every write and held by waitUntil while done runs.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Rest> rest;
    std::vector<nlohmann::json> locations;
    std::vector<std::optional<nlohmann::json>> notifications;
    std::vector<std::string> failures;
    std::vector<bool> connected;
    std::vector<std::string> udpSetups;
    std::vector<std::string> udpTests;
    // Driven by the setup and test callbacks outside the lock.
    VeskUdpHandshake udp;

private:
    template <class Change>
    void add(Change change) {
        std::lock_guard lock(mutex);
        change();
        // Notifying wakes every waiter, and each rechecks its own predicate.
        changed.notify_all();
    }
};

// A stand-in cloud with the office sample site, and a session (with router and collector) that
// connects to it. The SDK's directories point at a temporary folder of the process.
class LinkedSession {
public:
    explicit LinkedSession(terminator::StandInCloud::Options options = {}) {
        // The folder name joins the process id and a per-instance serial, for example
        // vesk-link-4242-0, so concurrent processes and successive sessions get separate folders.
        root_ = std::filesystem::temp_directory_path() /
                ("vesk-link-" + std::to_string(::getpid()) + "-" + std::to_string(serial()++));
        // The root must be set before resourcesDirectory is asked for, because the certificate
        // file and the key-value store both go under it.
        platform::Paths::setRoot(root_);
        std::filesystem::create_directories(platform::Paths::resourcesDirectory());
        defaults_ = platform::KeyValueStore::open(root_ / "data" / "user-defaults.plist");
        platform::KeyValueStore::setStandard(defaults_);
        // VESK_SIM_SITES_DIR is joined to the file name by adjacent string-literal concatenation.
        if (options.siteFile.empty()) options.siteFile = VESK_SIM_SITES_DIR "/office.json";
        options.organisations.emplace(kLinkOrg, kLinkSecret);
        cloud = std::make_unique<terminator::StandInCloud>(std::move(options));
        auto started = cloud->start();
        // On a failed start the message is kept and the rest is skipped, and connect() then
        // returns false at once.
        startError = started ? "" : started.error().message;
        if (!started) return;
        // The cloud's CA certificate is written into the resources folder under the name the
        // loopback environment below refers to.
        const auto& der = cloud->terminator().certificates().caDer;
        std::ofstream out(platform::Paths::resourcesDirectory() / "client-loopback-CA-cert.der",
                          std::ios::binary);
        out.write(reinterpret_cast<const char*>(der.data()),
                  static_cast<std::streamsize>(der.size()));
        out.close();
        VeskCloudEnvironments::set({"loopback", cloud->url(), "client-loopback-CA-cert"});
        // Port 0 lets the system pick a free local UDP port; the destructor puts back the default.
        VSKUDPManager::setDefaultLocalPort(0);
    }
    ~LinkedSession() {
        // Teardown runs in reverse order: disconnect, drop router, session and cloud, then restore
        // the global settings and remove the folder.
        if (session) session->disconnectFromWebSocket();
        router.reset();
        session.reset();
        cloud.reset();
        VSKUDPManager::setDefaultLocalPort(VSKUDPManager::kDefaultLocalPort);
        VeskCloudEnvironments::reset();
        platform::KeyValueStore::setStandard(nullptr);
        defaults_.reset();
        // The error-code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    // Makes the session, wires the router, collector and bus, connects; true once authenticated.
    bool connect(std::shared_ptr<services::VeskCommonDelegateManager> bus = nullptr) {
        if (!startError.empty()) return false;
        session = VeskWebSocketManager::initWithUrlWithVenueIDWithVenuePassword(
            cloud->url(), kLinkOrg, kLinkSecret);
        // Only with a bus are the session and router given the common delegate manager, so
        // responses are posted there as well.
        if (bus) {
            session->setVeskCommonDelegateManagerInstance(bus);
            session->setCommonDelegateManager();
        }
        router = VeskRestApiManager::initWithWebSocketManager(session);
        // All delegates are set before connecting, so the first connection report reaches the
        // collector.
        router->setDelegate(collector);
        if (bus) router->setVeskCommonDelegateManagerInstance(bus);
        session->setConnectionDelegate(collector);
        session->setUdpDelegate(collector);
        session->connectToWebSocket();
        // Only the first connection report counts: the result is whether it said connected.
        return collector->waitUntil([&] { return !collector->connected.empty(); }) &&
               collector->connected.front();
    }

    // A location request as the SDK sends it, with the beams a phone at (x, y) of `mapId` hears
    // (noise-free log-distance power, 18 dB per floor, only beams above -95 dBm).
    nlohmann::json locationRequest(const std::string& mapId, double x, double y) const {
        const auto& site = *cloud->site();
        const auto* here = site.floor(mapId);
        nlohmann::json beams = nlohmann::json::array();
        for (const auto& transmitter : site.transmitters()) {
            const sim::PlacedDevice* device = nullptr;
            for (const auto& d : site.devices()) {
                // The device whose id equals the transmitter's peripheral identifier supplies the
                // beam's map, UUID, major and minor.
                if (d.id == transmitter.peripheral.identifier) device = &d;
            }
            // Clamping at 0.5 m keeps log10 finite when the phone stands on a transmitter.
            const double distance = std::max(std::hypot(transmitter.x - x, transmitter.y - y), 0.5);
            // Worked example: with powerAt1m of -59 at 10 m on the same floor, -59 - 22 = -81 is
            // kept; one floor apart it becomes -99 and is dropped.
            const double rssi = transmitter.powerAt1m - 22.0 * std::log10(distance) -
                                18.0 * std::abs(site.floor(device->mapId)->level - here->level);
            if (rssi < -95.0) continue;
            // The RSSI is rounded to a whole number, and only the device's first minor is used.
            beams.push_back({{"UUID", device->uuid},
                             {"Major", std::to_string(device->major)},
                             {"Minor", std::to_string(device->minors.front())},
                             {"TxPower", 100},
                             {"RSSIs", {std::lround(rssi)}},
                             {"Frame", "f"}});
        }
        // The VeskID and device id are fixed, and the zone events the tests push are addressed to
        // this id.
        return {{"Topic", "location"},
                {"VeskID", "0e1f0000-aaaa-bbbb-cccc-123456789abc"},
                {"OrgID", kLinkOrg},
                {"SeqNum", 1},
                {"Device", {{"UniqueID", "0e1f0000-aaaa-bbbb-cccc-123456789abc"}}},
                {"Beacon", beams},
                {"isDeviceMoving", false}};
    }

    std::unique_ptr<terminator::StandInCloud> cloud;
    // Empty when the cloud started; otherwise it holds the start error's message.
    std::string startError;
    std::shared_ptr<VeskWebSocketManager> session;
    std::shared_ptr<VeskRestApiManager> router;
    // Built together with the LinkedSession, so it exists before connect wires it in.
    std::shared_ptr<LinkCollector> collector = std::make_shared<LinkCollector>();

private:
    static int& serial() {
        // Counts LinkedSession instances in the process; each constructor takes the next value for
        // its folder name.
        static int value = 0;
        return value;
    }
    std::filesystem::path root_;
    std::shared_ptr<platform::KeyValueStore> defaults_;
};

}  // namespace vesk::cloud::testing_support
