/*
 * Enrols a device by SDK token or invite link. Each path builds a verification URL, sends it
 * through enrolment::verify on the shared HTTP client and checks the decoded answer with
 * enrolment::holdsCredentials. On success it writes the organisation id to the standard key-value
 * store before calling the completion. The token path picks its host from the token's first
 * character through VeskCloudHosts, while the link path takes its URL from
 * verificationUrlOfInviteLink. getTokenInformationForInvite sends the same link request but hands
 * the raw answer to the delegate, holding the manager only weakly.
 */
#include "sdk/cloud/enrolment/org_credentials_manager.h"

#include <utility>

#include "platform/network/http_client.h"
#include "platform/storage/key_value_store.h"
#include "sdk/cloud/enrolment/cloud_hosts.h"
#include "sdk/services/logging/log_event.h"

namespace vesk::cloud {

using services::LogCaller;
using services::VeskLogEvent;

namespace {

// Built once on first call and shared by every log line in this file.
const LogCaller& caller() {
    static const LogCaller instance = LogCaller::ofClass<VSKOrgCredentialsManager>();
    return instance;
}

// Any answer travels as the error's details, so the caller can see what it lacked.
VSKError incompleteAnswer(const std::optional<nlohmann::json>& answer) {
    return VSKError{"Cannot received secret", VSKError::kEnrolmentCode, answer};
}

// The text under `key`; none when the answer holds no text there.
std::optional<std::string> textOf(const nlohmann::json& answer, const char* key) {
    const auto it = answer.find(key);
    // A key holding a number or an object counts as absent, so a non-string org_id is never
    // stored.
    if (it == answer.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

namespace enrolment {

// Only adapts the raw response: done is moved into the client's callback and receives the outcome
// decoded by verificationOutcome.
void verify(std::string url, std::function<void(VerificationOutcome)> done) {
    platform::HttpClient::shared()->send(verificationRequest(std::move(url)),
                                         [done = std::move(done)](platform::HttpResponse response) {
                                             done(verificationOutcome(response));
                                         });
}

}  // namespace enrolment

// The constructor is private, so the object always lives in a shared_ptr and weak_from_this() in
// getTokenInformationForInvite has an owner to refer to.
std::shared_ptr<VSKOrgCredentialsManager> VSKOrgCredentialsManager::create() {
    return std::shared_ptr<VSKOrgCredentialsManager>(new VSKOrgCredentialsManager());
}

// Logs the host, or "(null)" when the letter has none.
std::optional<std::string> VSKOrgCredentialsManager::getCloudHost(std::string_view letter) {
    auto host = VeskCloudHosts::restHost(letter);
    VeskLogEvent::logVerboseMessage("Environment " + host.value_or("(null)"), caller());
    return host;
}

// Overwrites any earlier id; every store write in this file is followed by synchronize().
void VSKOrgCredentialsManager::writeOrg(const std::string& orgId) {
    auto store = platform::KeyValueStore::standard();
    store->set(kOrgKey, orgId);
    store->synchronize();
}

std::optional<std::string> VSKOrgCredentialsManager::getOrgId() {
    return platform::KeyValueStore::standard()->string(kOrgKey);
}

void VSKOrgCredentialsManager::enrollDeviceWithTokenOnComplete(std::string_view token,
                                                               Completion completion) {
    // The token is the device's key to its organisation's secret: it is never logged.
    VeskLogEvent::logVerboseMessage(
        "Token invite (" + std::to_string(token.size()) + " characters)", caller());
    // Checked first, so an empty token gets its own message instead of an empty environment
    // letter.
    if (token.empty()) {
        if (completion) completion(std::nullopt, VSKError{"SDKToken was not passed."});
        return;
    }
    // Only the first character selects the environment; a token starting with "S" goes to the "S"
    // REST host, and the whole token, that letter included, is still sent in the path.
    const auto host = getCloudHost(token.substr(0, 1));
    if (!host) {
        if (completion) completion(std::nullopt, VSKError{"SDKToken names no environment."});
        return;
    }
    // Percent-encoding the token as a single segment keeps a '/' or '?' inside it from changing
    // the path or starting a query.
    const std::string url =
        "https://" + *host + "/api/v1/mobile/verify/" + enrolment::percentEncodedSegment(token);
    enrolment::verify(url, [completion =
                                std::move(completion)](enrolment::VerificationOutcome outcome) {
        // Without the hasData check, a response with no body and no error would reach
        // holdsCredentials with nothing to check. It becomes the incomplete-answer error instead.
        if (outcome.error || !outcome.hasData) {
            VeskLogEvent::logDebugMessage("Didn't receive secret information.", caller());
            // An answer without a body is reported as an incomplete answer, not as no error.
            if (completion) {
                completion(std::nullopt,
                           outcome.error ? outcome.error : incompleteAnswer(std::nullopt));
            }
            return;
        }
        VeskLogEvent::logDebugMessage(
            "Received secret information. Verifying if the secret is valid.", caller());
        auto& answer = outcome.answer;
        // Nothing is stored for an answer that holdsCredentials rejects.
        if (!enrolment::holdsCredentials(answer)) {
            VeskLogEvent::logDebugMessage("The secret information received is invalid.", caller());
            if (completion) completion(std::nullopt, incompleteAnswer(answer));
            return;
        }
        // The id is stored before the completion runs, so the completion can already read it
        // through getOrgId().
        if (auto orgId = textOf(*answer, "org_id")) writeOrg(*orgId);
        if (completion) completion(std::move(answer), std::nullopt);
    });
}

void VSKOrgCredentialsManager::enrollDeviceWithLinkOnComplete(std::string_view link,
                                                              Completion completion) {
    // Only the link's host is logged, and before the empty check; the link itself never reaches
    // the log.
    VeskLogEvent::logVerboseMessage("Token invite for " + enrolment::hostOfLink(link), caller());
    if (link.empty()) {
        if (completion) completion(std::nullopt, VSKError{"Tokenlink was not passed."});
        return;
    }
    // On refusal the error carries the reason, which is both logged and appended to the caller's
    // message.
    auto url = enrolment::verificationUrlOfInviteLink(link);
    if (!url) {
        VeskLogEvent::logWarnMessage("Invite link refused: " + url.error().message, caller());
        if (completion) {
            completion(std::nullopt, VSKError{"Tokenlink is not accepted: " + url.error().message});
        }
        return;
    }
    enrolment::verify(*url,
                      [completion = std::move(completion)](enrolment::VerificationOutcome outcome) {
                          // Unlike the token path, there is no hasData check, so an outcome
                          // without error or body goes on to holdsCredentials.
                          if (outcome.error) {
                              if (completion) completion(std::nullopt, outcome.error);
                              return;
                          }
                          auto& answer = outcome.answer;
                          if (!enrolment::holdsCredentials(answer)) {
                              if (completion) completion(std::nullopt, incompleteAnswer(answer));
                              return;
                          }
                          if (auto orgId = textOf(*answer, "org_id")) writeOrg(*orgId);
                          // The name is read here but written after the completion, so a
                          // completion reading kOrgNameKey still sees the previous name.
                          const auto name = textOf(*answer, "name");
                          if (completion) completion(answer, std::nullopt);
                          if (name) {
                              // Read by micro-location as the organisation's name.
                              auto store = platform::KeyValueStore::standard();
                              store->set(kOrgNameKey, *name);
                              store->synchronize();
                          }
                      });
}

void VSKOrgCredentialsManager::getTokenInformationForInvite(std::string_view link) {
    VeskLogEvent::logVerboseMessage("Token invite for " + enrolment::hostOfLink(link), caller());
    // Captures only a weak pointer: if the manager is gone when the response arrives, the answer
    // is dropped and no delegate is called.
    auto tell = [weak = weak_from_this()](const std::optional<nlohmann::json>& answer) {
        auto self = weak.lock();
        if (!self) return;
        // The delegate is held weakly too. A released delegate is skipped, and so is one that did
        // not list DidReceiveSecretInformation.
        auto d = self->delegate();
        if (d && d->implements(VSKOrgCredentialsManagerDelegate::Op::DidReceiveSecretInformation)) {
            d->managerDidReceiveSecretInformation(*self, answer);
        }
    };
    auto url = enrolment::verificationUrlOfInviteLink(link);
    if (!url) {
        VeskLogEvent::logWarnMessage("Invite link refused: " + url.error().message, caller());
        // A refused link is reported at once on the caller's thread, while a verified one is
        // reported on the HTTP client's thread.
        tell(std::nullopt);
        return;
    }
    // The answer reaches the delegate unchecked, including transport failures as none, and nothing
    // is stored.
    enrolment::verify(*url,
                      [tell](enrolment::VerificationOutcome outcome) { tell(outcome.answer); });
}

}  // namespace vesk::cloud
