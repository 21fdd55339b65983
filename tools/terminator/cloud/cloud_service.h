// CloudService: what the stand-in cloud answers its clients over the WebSocket and UDP, and what it
// pushes to them, apart from the servers that carry it.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "platform/base/result.h"
#include "sdk/cloud/frames/ep_frame.h"
#include "tools/sim/site_file.h"
#include "tools/terminator/cloud/locator.h"
#include "tools/terminator/cloud/site_rest.h"
#include "tools/terminator/connection.h"
#include "tools/terminator/frame_dispatch.h"

namespace vesk::terminator {

// The subjects an authenticated client is served (docs/stand-in-cloud.md, "WebSocket subjects"):
// "ep-rest" from the site file, "ep-req" location requests and uploads, "udp-setup" and the
// datagrams of the UDP channel, "ep-telemetry" uploads kept in a journal; and the client messages
// pushed to the clients it knows. Knows nothing of sockets: the servers hand it their messages
// (through a FrameDispatch) and datagrams, so that the same code runs over a fuzz program's
// stand-in connections. Thread-safe.
class CloudService {
public:
    struct Faults {
        // A stretch of time from `from` to `to` seconds after it was set (the service's start for
        // the faults it starts with, setFaults for the others; a setFaults that keeps the same
        // window keeps its clock).
        struct Window {
            double from = 0.0;
            double to = 0.0;
            bool operator==(const Window&) const = default;
        };

        bool restSilent = false;  // REST queries go unanswered
        // REST queries that arrive within the window go unanswered; before and after it they are
        // answered (a silence that ends).
        std::optional<Window> restSilentWindow;
        bool restWrongHandle = false;    // REST replies carry the query's handle + 1
        bool restMalformedJson = false;  // REST replies are not JSON
        bool locationSilent = false;     // location requests go unanswered
        bool locationWrongHandle = false;
        bool locationMalformedJson = false;
        double locationDelaySeconds = 0.0;  // location answers leave this late
        // Location answers wait, in the order they were made, until a setFaults that clears this
        // sends them all at once (a test's way to have answers come back after requests of its
        // choosing, whatever the wall clock does). At most kMaxHeldLocationAnswers wait; requests
        // beyond them go unanswered.
        bool locationHeld = false;
        bool udpSetupRefused = false;    // "udp-setup" answered without an address
        bool udpTestUnanswered = false;  // the test datagram gets no "udp-test"
        bool enrolmentRefused = false;   // verification answered 403
        bool loginRefused = false;       // log-in answered 401
    };

    // What has been served so far, for tests and benchmarks.
    struct Counts {
        std::size_t restQueries = 0;
        std::size_t restQueriesSilenced = 0;  // of those, left unanswered by a silence fault
        std::size_t locationRequests = 0;     // over the WebSocket
        std::size_t udpLocationRequests = 0;  // over UDP, from a known client
        std::size_t locationAnswers = 0;      // made, those held or delayed included
        std::size_t udpTests = 0;
        std::size_t udpDatagrams = 0;            // every datagram received
        std::size_t enrolments = 0;              // verification requests
        std::size_t uploads = 0;                 // telemetry and other uploads (below)
        std::size_t sdkLogEntries = 0;           // SDK log entries received in "sdk-logs" uploads
        std::size_t duplicateSdkLogEntries = 0;  // of those, entries received before
    };

    // One upload as received: every "ep-telemetry" frame, and the "ep-req" frames (over the
    // WebSocket or UDP) whose "Topic" names a walk, static-collection or app-modified location
    // topic, which are not location requests and are not answered. Compressed bodies are inflated;
    // a body that is no JSON is kept as a JSON string.
    struct Upload {
        std::string subject;
        std::uint8_t handle = 0;
        bool viaUdp = false;
        bool compressed = false;
        nlohmann::json body;
    };
    // The journal keeps the newest uploads, at most this many (and Settings::journalBytes of their
    // texts). The SDK log entries seen before are those of the uploads in the journal.
    static constexpr std::size_t kMaxJournal = 4096;
    // The location answers that Faults::locationHeld keeps waiting, at most.
    static constexpr std::size_t kMaxHeldLocationAnswers = 1024;

    struct Settings {
        // None: REST answers "not found", no location answers. Read again when it changes (its
        // modification time or size) at the next REST query; a file that does not read keeps the
        // answers of the last one that did.
        std::filesystem::path siteFile;
        std::string udpAddress = "127.0.0.1";  // the UDP listener's, in "udp-setup" answers
        SiteRestLimits rest;
        // The texts of the uploads the journal keeps, together (besides kMaxJournal of them); the
        // oldest go first, the newest stays.
        std::size_t journalBytes = 64u << 20;
        Faults faults;
    };

    // Runs `work` once `delay` has passed (the delayed location answers), on any thread.
    using Later =
        std::function<void(std::chrono::steady_clock::duration delay, std::function<void()> work)>;

    CloudService(Settings settings, Later later);
    CloudService(const CloudService&) = delete;
    CloudService& operator=(const CloudService&) = delete;

    // Reads the site file, when there is one.
    platform::Result<void> loadSite();
    // What the answers name once the listeners are bound: the terminator's id, the UDP port, and
    // the base of the floor-plan URLs in the REST answers.
    void setEndpoints(std::string terminatorId, std::uint16_t udpPort,
                      const std::string& imageBase);
    // Installs the handlers of "ep-rest", "ep-req", "udp-setup" and "ep-telemetry" on `dispatch`.
    void install(FrameDispatch& dispatch);
    // One datagram of the UDP channel from `sender` (any text that tells senders apart, such as
    // "address:port").
    void onDatagram(cloud::ByteView datagram, const std::string& sender);

    // The site file in use (the same object across reloads), or null. Read it under lockSite().
    const sim::SiteFile* site() const { return site_ ? &*site_ : nullptr; }
    // Keeps a reload from replacing the site file while the lock is held. Take it before any lock
    // of the caller's that is held while calling into this service.
    std::shared_lock<std::shared_mutex> lockSite() const {
        return std::shared_lock<std::shared_mutex>(siteMutex_);
    }

    void setFaults(const Faults& faults);
    Faults faults() const;
    Counts counts() const;
    void countEnrolment();
    // The uploads received so far (the newest that the journal keeps), oldest first.
    std::vector<Upload> uploads() const;
    // The clients last located on one of `maps`: [{"id", "map_id", "connected", "udp"}].
    nlohmann::json clientsOnMaps(const std::set<std::string>& maps) const;

    // A zone event of the site file's zone to every client that has sent a location request; the
    // number of clients reached (docs/stand-in-cloud.md, "Client messages").
    std::size_t pushZoneEvent(const std::string& zoneId, bool entered);
    // A proximity event of a virtual beacon to the same clients.
    std::size_t pushProximityEvent(const std::string& virtualBeaconId,
                                   const std::string& direction);

    // Whether an "ep-req" message with this "Topic" is an upload rather than a location request.
    static bool isUploadTopic(const std::string& topic);

private:
    struct HeldAnswer {
        std::weak_ptr<Connection> connection;
        std::uint8_t handle = 0;
        std::string answer;
    };

    struct Client {
        std::weak_ptr<Connection> connection;
        std::uint64_t id = 0;
        cloud::Bytes aad;
        std::string veskId;
        std::string mapId;
        std::optional<std::string> udpFrom;
    };

    Client& clientOf(Connection& connection);  // mutex_ held
    // Reads the site file again when it changed since it was last read.
    void reloadSiteFileIfChanged();
    void onRest(Connection& connection, const cloud::EpFrameView& frame);
    void onLocationRequest(const std::shared_ptr<Connection>& connection, std::uint8_t handle,
                           cloud::ByteView payload, bool viaUdp);
    void onUdpSetup(Connection& connection, const cloud::EpFrameView& frame);
    void onTelemetry(const cloud::EpFrameView& frame);
    // Keeps one upload and checks the SDK log entries it carries against those seen before.
    void recordUpload(Upload upload, std::size_t textBytes);
    // The SDK log entries an upload carries, as "key\n" + the entry's JSON text.
    static std::vector<std::string> sdkLogEntriesOf(const Upload& upload);
    std::size_t pushToClients(const std::function<nlohmann::json(const Client&)>& message);

    const Settings settings_;
    const Later later_;
    // Guards site_, locator_ and rest_ against a reload: shared by their readers, taken alone
    // (before mutex_, never after it) by the reload.
    mutable std::shared_mutex siteMutex_;
    std::optional<sim::SiteFile> site_;
    std::filesystem::file_time_type siteFileTime_{};
    std::uintmax_t siteFileSize_ = 0;
    std::optional<Locator> locator_;
    std::optional<SiteRest> rest_;

    mutable std::mutex mutex_;
    std::string terminatorId_;
    std::uint16_t udpPort_ = 0;
    Faults faults_;
    std::chrono::steady_clock::time_point restSilentWindowSet_ = std::chrono::steady_clock::now();
    std::map<const Connection*, Client> clients_;
    std::deque<HeldAnswer> held_;  // Faults::locationHeld's, oldest first
    std::uint64_t nextClient_ = 1;
    std::uint64_t nextSequence_ = 1;
    Counts counts_;
    std::deque<Upload> journal_;
    std::deque<std::size_t> journalSizes_;  // of journal_, the bytes of each upload's text
    std::size_t journalBytes_ = 0;
    // The SDK log entries of the uploads in the journal, each as often as it was received.
    std::multiset<std::string> sdkLogEntriesSeen_;
};

}  // namespace vesk::terminator
