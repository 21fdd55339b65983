/*
 * Answers the client's hello with a challenge and answer of its own, and checks the client's
 * reply. Between these two frames, `pending_` holds, per connection, the client answer it expects,
 * and whether a connection has an entry decides whether its next auth frame is a hello or a reply.
 * A valid reply marks the connection authenticated before the verdict is sent; an invalid one is
 * followed by a close. The dispatch holds only weak references to the authenticator. The ping
 * handler echoes each ping as a pong, and the `Faults` switches alter the frames sent.
 */
#include "tools/terminator/authenticator.h"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include "platform/runtime/clock.h"
#include "platform/text/outside_json.h"
#include "sdk/cloud/session/auth_crypto.h"
#include "sdk/cloud/session/auth_handshake.h"

namespace vesk::terminator {
namespace {

using cloud::auth_crypto::constantTimeEquals;
namespace handshake = cloud::auth_handshake;

// Takes the text before the first '.', or the whole id when it has none: "org1.phone" gives
// "org1".
std::string orgIdOf(const std::string& clientId) { return clientId.substr(0, clientId.find('.')); }

}  // namespace

std::string certificateDerHex(const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (bio == nullptr) return {};
    // Reads only the first certificate in the text.
    X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (certificate == nullptr) return {};
    unsigned char* der = nullptr;
    const int length = i2d_X509(certificate, &der);
    std::string hex;
    // i2d_X509 allocates `der` itself; it is freed below whether or not encoding succeeded.
    if (length > 0)
        hex = cloud::auth_crypto::hexOf(cloud::ByteView(der, static_cast<std::size_t>(length)));
    OPENSSL_free(der);
    X509_free(certificate);
    return hex;
}

std::shared_ptr<TerminatorAuthenticator> TerminatorAuthenticator::install(
    FrameDispatch& dispatch, const std::string& certificatePem, CipherSuiteOf cipherSuiteOf) {
    // Built with `new` because the constructor is private.
    std::shared_ptr<TerminatorAuthenticator> auth(
        new TerminatorAuthenticator(certificateDerHex(certificatePem), std::move(cipherSuiteOf)));
    // Handlers hold a weak reference, so once the authenticator is dropped, auth and ping frames
    // are ignored instead of keeping it alive.
    std::weak_ptr<TerminatorAuthenticator> weak = auth;
    dispatch.admitOnlyAuthenticated(true);
    dispatch.setHandler(std::string(cloud::ep_subject::kAuth),
                        [weak](Connection& connection, const cloud::EpFrameView& frame) {
                            if (auto self = weak.lock()) self->onAuth(connection, frame);
                        });
    dispatch.setHandler(std::string(cloud::ep_subject::kPing),
                        [weak](Connection& connection, const cloud::EpFrameView& frame) {
                            if (auto self = weak.lock()) self->onPing(connection, frame);
                        });
    return auth;
}

TerminatorAuthenticator::TerminatorAuthenticator(std::string certificateHex,
                                                 CipherSuiteOf cipherSuiteOf)
    : certificateHex_(std::move(certificateHex)), cipherSuiteOf_(std::move(cipherSuiteOf)) {}

void TerminatorAuthenticator::setOrganisation(const std::string& orgId, const std::string& secret) {
    std::lock_guard lock(mutex_);
    secrets_[orgId] = secret;
}

void TerminatorAuthenticator::setFaults(const Faults& faults) {
    std::lock_guard lock(mutex_);
    faults_ = faults;
}

TerminatorAuthenticator::Faults TerminatorAuthenticator::faults() const {
    std::lock_guard lock(mutex_);
    return faults_;
}

std::vector<bool> TerminatorAuthenticator::verdicts() const {
    std::lock_guard lock(mutex_);
    return {verdicts_.begin(), verdicts_.end()};
}

void TerminatorAuthenticator::onAuth(Connection& connection, const cloud::EpFrameView& frame) {
    const std::string body(frame.payloadText());
    std::string expected;
    bool awaitingReply = false;
    {
        std::lock_guard lock(mutex_);
        // Forget the state of connections that have ended.
        std::erase_if(pending_,
                      [](const auto& entry) { return entry.second.connection.expired(); });
        const auto it = pending_.find(&connection);
        if (it != pending_.end()) {
            awaitingReply = true;
            expected = std::move(it->second.expectedClientAnswer);
            // Erased on the first reply, so any further auth frame on the connection is read as a
            // new hello.
            pending_.erase(it);
        }
    }
    if (awaitingReply) {
        onReply(connection, body, expected);
    } else {
        onHello(connection, body);
    }
}

void TerminatorAuthenticator::onHello(Connection& connection, const std::string& body) {
    const auto hello = platform::readOutsideJson(body);
    const Faults faults = this->faults();
    std::string secret;
    bool known = false;
    // All three fields must be present and have the right types before the organisation is even
    // looked up.
    if (hello.is_object() && hello.value("id", nlohmann::json()).is_string() &&
        hello.value("QC", nlohmann::json()).is_string() &&
        hello.value("counter", nlohmann::json()).is_number_integer()) {
        std::lock_guard lock(mutex_);
        const auto it = secrets_.find(orgIdOf(hello["id"].get<std::string>()));
        if (it != secrets_.end()) {
            secret = it->second;
            known = true;
        }
    }
    if (!known) {
        // A refused authentication: the link ends once the refusal has left.
        connection.sendFrame(cloud::ep_subject::kAuth, 0, R"({"error":"unknown client"})");
        // The refusal frame is sent first so that the client can read why it was closed.
        connection.close(kRefusedCloseCode, "unknown client");
        return;
    }

    const std::string serverChallenge =
        cloud::auth_crypto::randomAlphanumeric(handshake::kChallengeRandomLength) + "=";
    const std::string keyText = cloud::auth_crypto::keyTextForSecret(secret);
    const std::string clientId = hello["id"].get<std::string>();
    const std::string clientChallenge = hello["QC"].get<std::string>();
    handshake::AnswerInputs in;
    in.keyText = keyText;
    in.counter = hello["counter"].get<std::int64_t>();
    in.clientChallenge = clientChallenge;
    in.serverChallenge = serverChallenge;
    in.clientId = clientId;
    in.version = handshake::kVersion;
    in.suite = handshake::kSuite;
    in.certificateHex = certificateHex_;
    // 0 when no suite lookup was given.
    in.cipherSuite = cipherSuiteOf_ ? cipherSuiteOf_(connection) : 0;
    in.serverTimeNs = platform::SystemClock().nowNanos();

    // Empty when the answer cannot be computed; the wrong-answer fault then leaves it empty.
    std::string serverAnswer = handshake::serverAnswer(in).value_or("");
    if (faults.wrongServerAnswer && !serverAnswer.empty())
        serverAnswer[0] = serverAnswer[0] == 'A' ? 'B' : 'A';
    {
        std::lock_guard lock(mutex_);
        // Stored before the response is sent, so a reply that comes back quickly finds its
        // expected answer. An empty expected answer can never be accepted.
        pending_[&connection] =
            Pending{connection.weak_from_this(), handshake::clientAnswer(in).value_or("")};
    }
    nlohmann::json response{{"QS", serverChallenge},
                            {"RS", serverAnswer},
                            {"datetime_ns", in.serverTimeNs},
                            {"suite", in.suite},
                            {"version", in.version}};
    if (faults.missingFields) response.erase("datetime_ns");
    connection.markHelloAnswered();
    connection.sendFrame(cloud::ep_subject::kAuth, 0, response.dump());
}

void TerminatorAuthenticator::onReply(Connection& connection, const std::string& body,
                                      const std::string& expected) {
    const auto reply = platform::readOutsideJson(body);
    const Faults faults = this->faults();
    const bool answered = reply.is_object() && reply.value("RC", nlohmann::json()).is_string() &&
                          !expected.empty() &&
                          constantTimeEquals(reply["RC"].get<std::string>(), expected);
    const bool accepted = answered && !faults.refuseVerdict;
    // With this fault nothing is recorded, sent or closed, and the connection is left waiting.
    if (faults.noVerdict) return;
    {
        std::lock_guard lock(mutex_);
        verdicts_.push_back(accepted);
        // Keeps only the newest kKeptVerdicts verdicts, dropping the oldest first.
        if (verdicts_.size() > kKeptVerdicts) verdicts_.pop_front();
    }
    // Marked before the verdict leaves, so that what the client sends once it has read it is
    // served.
    if (accepted) connection.markAuthenticated();
    connection.sendFrame(cloud::ep_subject::kAuth, 0, nlohmann::json{{"authed", accepted}}.dump());
    if (!accepted) connection.close(kRefusedCloseCode, "authentication refused");
}

void TerminatorAuthenticator::onPing(Connection& connection, const cloud::EpFrameView& frame) {
    // Only the exact health-check text is withheld; every other ping is echoed with its own handle
    // and payload.
    if (frame.payloadText() == "Health Check Ping" && faults().withholdHealthPongs) return;
    connection.sendFrame(cloud::ep_subject::kPong, frame.handle, frame.payloadText());
}

}  // namespace vesk::terminator
