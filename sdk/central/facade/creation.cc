// Creation of the app's manager: the shared instance, creation with credentials, new credentials.
#include <mutex>

#include "sdk/central/core/central_manager.h"

namespace vesk::central {

namespace {

// The one lazily made manager, and the mutex that guards its creation and reset.
struct Shared {
    std::mutex mutex;
    std::shared_ptr<VSKCentralManager> instance;
};

Shared& shared() {
    static Shared state;
    return state;
}

}  // namespace

VSKCentralManager::~VSKCentralManager() = default;

// The downcast requires this object to be a CentralManager, as the managers made in this file by
// CentralManager::make are.
CentralManager& VSKCentralManager::impl() { return static_cast<CentralManager&>(*this); }
const CentralManager& VSKCentralManager::impl() const {
    return static_cast<const CentralManager&>(*this);
}

std::shared_ptr<VSKCentralManager> VSKCentralManager::sharedInstance() {
    std::lock_guard lock(shared().mutex);
    // The first call makes the instance with a default CentralPlatform; later calls return the
    // same pointer until a reset.
    if (!shared().instance) shared().instance = CentralManager::make(CentralPlatform{});
    return shared().instance;
}

void VSKCentralManager::resetSharedInstance() {
    std::shared_ptr<VSKCentralManager> old;
    {
        std::lock_guard lock(shared().mutex);
        // The pointer is moved out under the lock and released after the block. If it was the last
        // reference, the manager is destroyed without the mutex held; callers still holding it
        // keep it.
        old = std::move(shared().instance);
    }
}

std::shared_ptr<VSKCentralManager> VSKCentralManager::initWithOrgIDAndOrgSecret(
    const std::string& orgID, const std::string& orgSecret, CentralPlatform platform) {
    auto manager = CentralManager::make(std::move(platform));
    // Creation passes true to initialise, while setOrgIDAndOrgSecret passes false on an existing
    // manager.
    manager->initialise(orgID, orgSecret, true);
    return manager;
}

void VSKCentralManager::setOrgIDAndOrgSecret(const std::string& orgID,
                                             const std::string& orgSecret) {
    impl().initialise(orgID, orgSecret, false);
}

}  // namespace vesk::central
