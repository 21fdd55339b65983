// VSKQRCodeScanner: verifies an invite link read from a QR code and tells its delegate.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "platform/base/guarded.h"
#include "platform/base/implemented_ops.h"

namespace vesk::cloud {

class VSKQRCodeScanner;

// The app's listener; called on the HTTP client's thread.
class VSKQRCodeScannerDelegate {
public:
    enum class Op { DidReceiveSecretInformation };
    VSKQRCodeScannerDelegate(std::initializer_list<Op> implemented = {}) : ops_(implemented) {}
    virtual ~VSKQRCodeScannerDelegate() = default;
    bool implements(Op op) const { return ops_.has(op); }

    // The decoded answer, or nothing when the verification failed.
    virtual void managerDidReceiveSecretInformation(
        VSKQRCodeScanner& /*scanner*/, const std::optional<nlohmann::json>& /*answer*/) {}

private:
    platform::ImplementedOps<Op> ops_;
};

// The twin of VSKOrgCredentialsManager::getTokenInformationForInvite, without its log line: the
// same link check, the same request, the answer handed over unchecked and unstored.
class VSKQRCodeScanner : public std::enable_shared_from_this<VSKQRCodeScanner> {
public:
    static std::shared_ptr<VSKQRCodeScanner> create();

    void getTokenInformationForInvite(std::string_view link);

    std::shared_ptr<VSKQRCodeScannerDelegate> delegate() const { return delegate_.get().lock(); }
    void setDelegate(std::weak_ptr<VSKQRCodeScannerDelegate> delegate) {
        delegate_.set(std::move(delegate));
    }

private:
    VSKQRCodeScanner() = default;

    platform::Guarded<std::weak_ptr<VSKQRCodeScannerDelegate>> delegate_;
};

}  // namespace vesk::cloud
