// TerminatorAuthenticator: the server half of the mutual authentication.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/cloud/frames/ep_frame.h"
#include "tools/terminator/connection.h"
#include "tools/terminator/frame_dispatch.h"

namespace vesk::terminator {

// The server half of the mutual authentication, installed on a terminator's dispatch as its
// "ep-auth" and "ping" handlers. For each connection: answer the hello with a challenge of its own,
// its own time and its answer to the client's challenge (bound to the terminator's certificate and
// the connection's cipher suite), check the client's answer (constant-time) and send the verdict.
// Until the verdict {"authed": true} the connection is served nothing but the authentication and
// pings; a refused answer (the verdict {"authed": false}) is followed by the close of the
// connection. Switches make it misbehave. Thread-safe.
class TerminatorAuthenticator : public std::enable_shared_from_this<TerminatorAuthenticator> {
public:
    struct Faults {
        bool wrongServerAnswer = false;    // RS that does not match
        bool missingFields = false;        // hello response without "datetime_ns"
        bool refuseVerdict = false;        // {"authed": false} whatever the answer
        bool noVerdict = false;            // no verdict at all
        bool withholdHealthPongs = false;  // "Health Check Ping" goes unanswered
    };

    // The negotiated cipher suite of a connection (its IANA number).
    using CipherSuiteOf = std::function<std::uint16_t(Connection&)>;

    // Installs the handlers on `dispatch` (Terminator::dispatch()) and makes it admit only
    // authenticated connections. `certificatePem` is the terminator's own certificate
    // (TestCertificates::serverCertificatePem), which the answers are bound to.
    static std::shared_ptr<TerminatorAuthenticator> install(FrameDispatch& dispatch,
                                                            const std::string& certificatePem,
                                                            CipherSuiteOf cipherSuiteOf);

    // Organisation id -> organisation secret. A hello from an unknown organisation is answered with
    // a hello response that lacks its fields.
    void setOrganisation(const std::string& orgId, const std::string& secret);
    void setFaults(const Faults& faults);
    Faults faults() const;

    // Verdicts sent so far (the newest kKeptVerdicts), in order.
    std::vector<bool> verdicts() const;
    static constexpr std::size_t kKeptVerdicts = 1024;
    // The close that follows a refused authentication (policy violation).
    static constexpr std::uint16_t kRefusedCloseCode = 1008;

private:
    struct Pending {
        std::weak_ptr<Connection> connection;
        std::string expectedClientAnswer;
    };

    TerminatorAuthenticator(std::string certificateHex, CipherSuiteOf cipherSuiteOf);
    void onAuth(Connection& connection, const cloud::EpFrameView& frame);
    void onHello(Connection& connection, const std::string& body);
    void onReply(Connection& connection, const std::string& body, const std::string& expected);
    void onPing(Connection& connection, const cloud::EpFrameView& frame);

    const std::string certificateHex_;
    const CipherSuiteOf cipherSuiteOf_;
    mutable std::mutex mutex_;
    std::map<std::string, std::string> secrets_;
    Faults faults_;
    std::map<const Connection*, Pending> pending_;
    std::deque<bool> verdicts_;
};

// The leaf certificate of a PEM text as lowercase hexadecimal DER; empty when it cannot be read.
std::string certificateDerHex(const std::string& pem);

}  // namespace vesk::terminator
