// VSKOrgCredentialsManager: enrols the device by SDK token or invite link and keeps the
// organisation id it learns.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/guarded.h"
#include "platform/base/implemented_ops.h"
#include "sdk/cloud/enrolment/verification_request.h"

namespace vesk::cloud {

class VSKOrgCredentialsManager;

// The app's listener for invite verifications; called on the HTTP client's thread.
class VSKOrgCredentialsManagerDelegate {
public:
    enum class Op { DidReceiveSecretInformation };
    VSKOrgCredentialsManagerDelegate(std::initializer_list<Op> implemented = {})
        : ops_(implemented) {}
    virtual ~VSKOrgCredentialsManagerDelegate() = default;
    bool implements(Op op) const { return ops_.has(op); }

    // The decoded answer, or nothing when the verification failed.
    virtual void managerDidReceiveSecretInformation(
        VSKOrgCredentialsManager& /*manager*/, const std::optional<nlohmann::json>& /*answer*/) {}

private:
    platform::ImplementedOps<Op> ops_;
};

// Enrolment asks the cloud's REST API for the organisation's name, id and secret, sending the
// device id; it runs on the shared HTTP client and completes on that client's thread. The answer
// counts only with "name", "org_id" and "secret"; its organisation id is then stored in the user
// defaults under "vesk_org". The token and the invite link are secrets: neither is written to a
// log, and the token travels percent-encoded as one path segment.
class VSKOrgCredentialsManager : public std::enable_shared_from_this<VSKOrgCredentialsManager> {
public:
    static constexpr const char* kOrgKey = "vesk_org";
    static constexpr const char* kOrgNameKey = "vesk_org_name";

    // Called once with the answer and no error, or no answer and an error.
    using Completion =
        std::function<void(std::optional<nlohmann::json> answer, std::optional<VSKError> error)>;

    static std::shared_ptr<VSKOrgCredentialsManager> create();

    // The token's first letter picks the environment (VeskCloudHosts); the request is
    // "POST https://<host>/api/v1/mobile/verify/<token>". Errors: "SDKToken was not passed." for an
    // empty token, "SDKToken names no environment." when its letter has no host, the transport's
    // error, or "Cannot received secret" (with the answer as details) for an incomplete answer.
    static void enrollDeviceWithTokenOnComplete(std::string_view token, Completion completion);
    // The invite link's verification URL (enrolment::verificationUrlOfInviteLink). Errors:
    // "Tokenlink was not passed." for an empty link, "Tokenlink is not accepted: <reason>" for a
    // link of another scheme or host, then as for a token. After a valid answer the organisation
    // name is stored too (user defaults "vesk_org_name"), after the completion has run.
    static void enrollDeviceWithLinkOnComplete(std::string_view link, Completion completion);

    // Verifies an invite link and hands the decoded answer (or nothing) to the delegate, unchecked
    // and unstored.
    void getTokenInformationForInvite(std::string_view link);

    // The enrolment host of an environment letter.
    static std::optional<std::string> getCloudHost(std::string_view letter);
    static void writeOrg(const std::string& orgId);
    static std::optional<std::string> getOrgId();

    std::shared_ptr<VSKOrgCredentialsManagerDelegate> delegate() const {
        return delegate_.get().lock();
    }
    void setDelegate(std::weak_ptr<VSKOrgCredentialsManagerDelegate> delegate) {
        delegate_.set(std::move(delegate));
    }

private:
    VSKOrgCredentialsManager() = default;

    platform::Guarded<std::weak_ptr<VSKOrgCredentialsManagerDelegate>> delegate_;
};

namespace enrolment {

// Sends the verification request to `url`; `done` runs on the HTTP client's thread.
void verify(std::string url, std::function<void(VerificationOutcome)> done);

}  // namespace enrolment

}  // namespace vesk::cloud
