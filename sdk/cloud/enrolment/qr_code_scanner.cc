/*
 * Verifies an invite link and passes the decoded answer, or none, to its delegate through a weakly
 * captured self. A dropped scanner or delegate, or one that did not list the operation, gets no
 * call.
 */
#include "sdk/cloud/enrolment/qr_code_scanner.h"

#include "sdk/cloud/enrolment/org_credentials_manager.h"

namespace vesk::cloud {

std::shared_ptr<VSKQRCodeScanner> VSKQRCodeScanner::create() {
    return std::shared_ptr<VSKQRCodeScanner>(new VSKQRCodeScanner());
}

void VSKQRCodeScanner::getTokenInformationForInvite(std::string_view link) {
    auto tell = [weak = weak_from_this()](const std::optional<nlohmann::json>& answer) {
        auto self = weak.lock();
        if (!self) return;
        auto d = self->delegate();
        if (d && d->implements(VSKQRCodeScannerDelegate::Op::DidReceiveSecretInformation)) {
            d->managerDidReceiveSecretInformation(*self, answer);
        }
    };
    auto url = enrolment::verificationUrlOfInviteLink(link);
    if (!url) {
        // A refused link is reported at once on the caller's thread, not on the HTTP client's
        // thread.
        tell(std::nullopt);
        return;
    }
    enrolment::verify(*url,
                      [tell](enrolment::VerificationOutcome outcome) { tell(outcome.answer); });
}

}  // namespace vesk::cloud
