#include "tools/terminator/cloud/stand_in_cloud.h"

#include <openssl/ssl.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>

namespace vesk::terminator {

namespace asio = boost::asio;
using nlohmann::json;

// options_ is declared first, so it is moved in before terminator_ and service_ read their
// settings from it; the lambda is the service's timer, giving each call its own steady_timer on
// io_.
StandInCloud::StandInCloud(Options options)
    : options_(std::move(options)),
      terminator_(Terminator::Options{options_.address, options_.port, options_.limits.listener,
                                      options_.limits.connection,
                                      options_.limits.queuedOutputBytes}),
      service_(CloudService::Settings{options_.siteFile, options_.address, options_.limits.rest,
                                      options_.limits.journalBytes, options_.faults},
               [this](std::chrono::steady_clock::duration delay, std::function<void()> work) {
                   auto timer = std::make_shared<asio::steady_timer>(io_, delay);
                   // The handler holds the shared_ptr, which keeps the timer alive until its wait
                   // ends even though this lambda drops its copy.
                   timer->async_wait([timer, work = std::move(work)](boost::system::error_code ec) {
                       // An aborted or failed wait skips the work, so it runs at most once and
                       // only after the delay.
                       if (!ec) work();
                   });
               }),
      tls_(asio::ssl::context::tls_server),
      udpBuffer_(65536) {}

StandInCloud::~StandInCloud() { stop(); }

platform::Result<void> StandInCloud::start() {
    // The site file is read before anything listens; a failure returns with nothing opened.
    if (auto loaded = service_.loadSite(); !loaded) return loaded;
    // Before the listener opens, so that every connection is held to the authentication.
    terminator_.admitOnlyAuthenticated(true);
    std::string error;
    if (!terminator_.start(&error)) return platform::makeError(error);
    auth_ = TerminatorAuthenticator::install(
        terminator_.dispatch(), terminator_.certificates().serverCertificatePem,
        [](Connection& c) { return c.negotiatedCipherSuite(); });
    // Covers organisations given in the options and any added by addOrganisation before start(),
    // since that also writes options_.
    for (const auto& [id, secret] : options_.organisations) auth_->setOrganisation(id, secret);

    // The HTTPS listener uses the terminator's certificate.
    boost::system::error_code ec;
    SSL_CTX_set_min_proto_version(tls_.native_handle(), TLS1_2_VERSION);
    const auto& certificates = terminator_.certificates();
    // Chain and key share one error code; the key is loaded only if the chain was.
    tls_.use_certificate_chain(asio::buffer(certificates.serverCertificatePem), ec);
    if (!ec) {
        tls_.use_private_key(asio::buffer(certificates.serverKeyPem), asio::ssl::context::pem, ec);
    }
    if (ec) return platform::makeError("TLS set-up failed: " + ec.message());

    // A bad address, a failed open, option or bind all end in the single error below; a bad
    // address leaves udp_ empty.
    const asio::ip::udp::endpoint udpEndpoint(asio::ip::make_address(options_.address, ec),
                                              options_.udpPort);
    if (!ec) {
        udp_.emplace(io_);
        udp_->open(udpEndpoint.protocol(), ec);
    }
    if (!ec) udp_->set_option(asio::socket_base::receive_buffer_size(4 << 20), ec);
    if (!ec) udp_->bind(udpEndpoint, ec);
    if (ec) {
        return platform::makeError("cannot bind UDP " + options_.address + ":" +
                                   std::to_string(options_.udpPort) + ": " + ec.message());
    }
    // With udpPort 0 the system picks the port; the bound one is read back so the endpoints set
    // below carry the real port.
    udpPort_ = udp_->local_endpoint().port();

    https_.emplace(
        io_, &tls_, [this](const HttpRequest& r) { return onHttps(r); }, "HTTPS",
        options_.limits.listener);
    // listen returns the bound port, so httpsPort 0 also ends up as the real one.
    auto https = https_->listen(options_.address, options_.httpsPort);
    if (!https) return https.error();
    httpsPort_ = *https;
    accessPoint_.emplace(
        io_, nullptr, [this](const HttpRequest& r) { return onAccessPointPage(r); },
        "access point page", options_.limits.listener);
    auto ap = accessPoint_->listen(options_.address, options_.apPort);
    if (!ap) return ap.error();
    apPort_ = *ap;

    // Needs udpPort_ and httpsPort_ filled in above; e.g. a WebSocket on port 5000 gives the name
    // "vesk-terminator-5000".
    service_.setEndpoints("vesk-terminator-" + std::to_string(terminator_.port()), udpPort_,
                          httpsBase() + "/floorplans");
    // The subjects are answered once everything they use is in place.
    service_.install(terminator_.dispatch());
    // Arms the first receive before the I/O thread starts.
    receiveDatagram();
    thread_ = std::thread([this] { io_.run(); });
    return {};
}

void StandInCloud::stop() {
    terminator_.stop();
    // After the join the thread is no longer joinable, so a second stop(), such as the
    // destructor's, only stops the terminator again.
    if (thread_.joinable()) {
        // Posted so that the listeners and the socket are closed on the I/O thread that uses them.
        asio::post(io_, [this] {
            if (https_) https_->close();
            if (accessPoint_) accessPoint_->close();
            boost::system::error_code ignored;
            if (udp_) udp_->close(ignored);
        });
        io_.stop();
        thread_.join();
    }
}

std::string StandInCloud::enrolmentHost() const {
    // Before start() the port is 0.
    return options_.address + ":" + std::to_string(httpsPort_);
}

std::string StandInCloud::httpsBase() const { return "https://" + enrolmentHost(); }

std::string StandInCloud::apHost() const {
    return options_.address + ":" + std::to_string(apPort_);
}

std::string StandInCloud::inviteLink(const std::string& code) const {
    return httpsBase() + "/api/v1/orgs/mobile/activate/" + code;
}

void StandInCloud::setFaults(const Faults& faults) { service_.setFaults(faults); }

StandInCloud::Faults StandInCloud::faults() const { return service_.faults(); }

void StandInCloud::addOrganisation(const std::string& id, const std::string& secret) {
    {
        std::lock_guard lock(mutex_);
        options_.organisations[id] = secret;
    }
    // auth_ is set only in start(); before that the entry kept in options_ reaches the
    // authenticator through start()'s loop.
    if (auth_) auth_->setOrganisation(id, secret);
}

void StandInCloud::addEnrolmentCode(const std::string& code, const std::string& orgId) {
    std::lock_guard lock(mutex_);
    options_.enrolmentCodes[code] = orgId;
}

void StandInCloud::addAdminAccount(const std::string& email, const std::string& password) {
    std::lock_guard lock(mutex_);
    options_.adminAccounts[email] = password;
}

StandInCloud::Counts StandInCloud::counts() const { return service_.counts(); }

std::vector<StandInCloud::Upload> StandInCloud::uploads() const { return service_.uploads(); }

// ---- UDP ----

void StandInCloud::receiveDatagram() {
    // One buffer and one sender endpoint serve every datagram; only one receive is outstanding at
    // a time, so neither is overwritten while in use.
    udp_->async_receive_from(asio::buffer(udpBuffer_), udpSender_,
                             [this](boost::system::error_code ec, std::size_t size) {
                                 // Closing the socket in stop() aborts the pending receive, and
                                 // the chain ends here instead of re-arming.
                                 if (ec == asio::error::operation_aborted || !udp_->is_open())
                                     return;
                                 if (!ec) {
                                     service_.onDatagram(cloud::ByteView(udpBuffer_.data(), size),
                                                         udpSender_.address().to_string() + ":" +
                                                             std::to_string(udpSender_.port()));
                                 }
                                 receiveDatagram();
                             });
}

// ---- client messages ----

void StandInCloud::pushClientMessage(const json& message) {
    // Handle 0; the JSON is serialised once and the terminator sends it to authenticated
    // connections only.
    terminator_.sendFrameToAuthenticated(cloud::ep_subject::kClientMessage, 0, message.dump());
}

std::size_t StandInCloud::pushZoneEvent(const std::string& zoneId, bool entered) {
    return service_.pushZoneEvent(zoneId, entered);
}

std::size_t StandInCloud::pushProximityEvent(const std::string& virtualBeaconId,
                                             const std::string& direction) {
    return service_.pushProximityEvent(virtualBeaconId, direction);
}

}  // namespace vesk::terminator
