// StandInCloud: the terminator grown into the whole stand-in cloud: authentication, REST answers
// from a site file, location answers, the UDP channel, client messages, and the HTTPS enrolment,
// admin and floor-plan service and the access point's page.
#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <cstdint>
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/result.h"
#include "tools/sim/site_file.h"
#include "tools/terminator/authenticator.h"
#include "tools/terminator/cloud/cloud_service.h"
#include "tools/terminator/cloud/http_server.h"
#include "tools/terminator/cloud/site_rest.h"
#include "tools/terminator/terminator.h"

namespace vesk::terminator {

// Everything the SDK talks to, on loopback (docs/stand-in-cloud.md):
//   - the TLS WebSocket terminator ("/ws") with the server half of the authentication for the
//     configured organisations;
//   - "ep-rest" queries of both forms answered from the site file, under the query's handle;
//   - "ep-req" location requests (text or compressed) answered with a location response computed
//     from the request's beams and the site's beacon positions, under the request's handle;
//   - "udp-setup" answered with the address of its UDP listener and an "aad" of its own for the
//     connection; the test datagram answered with "udp-test" on the WebSocket; location requests
//     arriving over UDP answered on the WebSocket of the client that sent the test;
//   - client messages (zone and proximity events among them) pushed on demand;
//   - HTTPS (its own port, the terminator's CA): enrolment by token and by invite link, the admin
//     log-in with its two cookies, the SDK-client statistics, and the floor-plan images;
//   - the access point's device-information page over plain HTTP (its own port).
// Fault switches make each feature misbehave. All operations are thread-safe.
class StandInCloud {
public:
    using Faults = CloudService::Faults;

    // What clients may make the stand-in hold: every list that outside input fills has a cap.
    struct Limits {
        // For each TCP listener (WebSocket, HTTPS, access point page): connections at once, of them
        // unconfirmed ones (on the WebSocket: not yet authenticated), and the retry of a failed
        // accept.
        AcceptLoop::Settings listener;
        // Each WebSocket connection: the largest message, what may wait for a slow reader, the same
        // before the authentication, and the authentication's deadline.
        ConnectionLimits connection;
        // What all WebSocket connections together may hold for output.
        std::size_t queuedOutputBytes = 64u << 20;
        // The client record that PUT "/self" writes, and the open RF recordings.
        SiteRestLimits rest;
        // Admin sessions kept; a log-in beyond them ends the one unused longest (its log-in and
        // each request it authorises count as use), so that one in use is not ended for idle ones.
        std::size_t adminSessions = 64;
        // The texts of the uploads the journal keeps, together (besides kMaxJournal of them); the
        // oldest go first, the newest stays.
        std::size_t journalBytes = 64u << 20;
    };

    struct Options {
        std::string address = "127.0.0.1";
        std::uint16_t port = 0;  // the WebSocket (0: any free port; so for the others)
        std::uint16_t udpPort = 0;
        std::uint16_t httpsPort = 0;
        std::uint16_t apPort = 0;  // the access point's page, plain HTTP
        // None: REST answers "not found", no location answers. Read again when it changes (its
        // modification time or size) at the next REST query; a file that does not read keeps the
        // answers of the last one that did.
        std::filesystem::path siteFile;
        std::map<std::string, std::string> organisations;   // organisation id → secret
        std::map<std::string, std::string> enrolmentCodes;  // SDK token or invite code → org id
        std::map<std::string, std::string> adminAccounts;   // e-mail → password
        std::string clientMac = "02-00-00-00-00-01";        // the AP page's "Client MAC"
        Faults faults;
        Limits limits;
    };

    using Counts = CloudService::Counts;
    using Upload = CloudService::Upload;
    static constexpr std::size_t kMaxJournal = CloudService::kMaxJournal;

    explicit StandInCloud(Options options);
    ~StandInCloud();
    StandInCloud(const StandInCloud&) = delete;
    StandInCloud& operator=(const StandInCloud&) = delete;

    // Reads the site file, starts the terminator and every listener.
    platform::Result<void> start();
    void stop();

    Terminator& terminator() { return terminator_; }
    const std::shared_ptr<TerminatorAuthenticator>& authenticator() const { return auth_; }
    // The site file in use (the same object across reloads; read it while no REST query runs).
    const sim::SiteFile* site() const { return service_.site(); }

    std::string url() const { return terminator_.url(); }
    std::uint16_t port() const { return terminator_.port(); }
    std::uint16_t udpPort() const { return udpPort_; }
    std::uint16_t httpsPort() const { return httpsPort_; }
    std::uint16_t apPort() const { return apPort_; }
    // "127.0.0.1:<https port>": the REST host to configure for enrolment.
    std::string enrolmentHost() const;
    // "https://127.0.0.1:<https port>": the admin base URL.
    std::string httpsBase() const;
    // "127.0.0.1:<ap port>": the access point's information host.
    std::string apHost() const;
    // "https://127.0.0.1:<https port>/api/v1/orgs/mobile/activate/<code>".
    std::string inviteLink(const std::string& code) const;

    void setFaults(const Faults& faults);
    Faults faults() const;
    void addOrganisation(const std::string& id, const std::string& secret);
    void addEnrolmentCode(const std::string& code, const std::string& orgId);
    void addAdminAccount(const std::string& email, const std::string& password);

    // Sends `message` as an "ep-client-msg" frame to every open connection that has authenticated.
    void pushClientMessage(const nlohmann::json& message);
    // A zone event of the site file's zone to every client that has sent a location request:
    // {"type": "zone-event", "recipient": <its VeskID>, "message": {"Extra": <zone name>,
    //  "zone_id", "map_id", "event": "enter" or "exit"}}. The number of clients reached.
    std::size_t pushZoneEvent(const std::string& zoneId, bool entered);
    // A proximity event of a virtual beacon: {"type": "zone-event-vb", "recipient", "message":
    // {"Extra": <its name>, "vbID": <its id>, "direction": direction}}.
    std::size_t pushProximityEvent(const std::string& virtualBeaconId,
                                   const std::string& direction);

    Counts counts() const;
    // The uploads received so far (the newest that the journal keeps), oldest first.
    std::vector<Upload> uploads() const;

    // Whether an "ep-req" message with this "Topic" is an upload rather than a location request.
    static bool isUploadTopic(const std::string& topic) {
        return CloudService::isUploadTopic(topic);
    }

private:
    void receiveDatagram();
    HttpResponse onHttps(const HttpRequest& request);
    HttpResponse onAccessPointPage(const HttpRequest& request);

    Options options_;
    Terminator terminator_;
    CloudService service_;
    std::shared_ptr<TerminatorAuthenticator> auth_;

    boost::asio::io_context io_;
    boost::asio::ssl::context tls_;
    std::optional<boost::asio::ip::udp::socket> udp_;
    boost::asio::ip::udp::endpoint udpSender_;
    cloud::Bytes udpBuffer_;
    std::optional<HttpServer> https_;
    std::optional<HttpServer> accessPoint_;
    std::thread thread_;
    std::uint16_t udpPort_ = 0;
    std::uint16_t httpsPort_ = 0;
    std::uint16_t apPort_ = 0;

    // Guards options_' accounts and codes and the admin sessions. Taken after the service's site
    // lock, before its own lock.
    mutable std::mutex mutex_;
    struct AdminSession {
        std::string csrf;
        std::list<std::string>::iterator use;  // in sessionUses_
    };
    std::map<std::string, AdminSession> sessions_;  // by session id
    std::list<std::string> sessionUses_;            // the ids of sessions_, unused longest first
};

}  // namespace vesk::terminator
