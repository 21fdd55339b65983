/*
 * Decides how central managers are made. A process-wide factory is held in a Guarded and read on
 * every call. When none is installed, the shared simulated adapter builds the manager.
 */
#include "platform/bluetooth/central_manager.h"

#include "platform/base/guarded.h"
#include "platform/bluetooth/simulated_central_manager.h"

namespace vesk::platform::bluetooth {
namespace {

Guarded<CentralManagerFactory>& installedFactory() {
    static Guarded<CentralManagerFactory> factory;
    return factory;
}

}  // namespace

std::shared_ptr<CentralManager> makeCentralManager(std::weak_ptr<CentralManagerDelegate> delegate,
                                                   QueuePtr queue, CentralManagerOptions options) {
    // The factory is copied out, so it runs without holding the lock. A factory installed
    // meanwhile affects only later calls.
    const CentralManagerFactory factory = installedFactory().get();
    if (factory) return factory(std::move(delegate), std::move(queue), options);
    return SimulatedAdapter::shared()->makeCentralManager(std::move(delegate), std::move(queue),
                                                          options);
}

void setCentralManagerFactory(CentralManagerFactory factory) {
    // An empty function fails the test in makeCentralManager, which restores the simulated
    // default.
    installedFactory().set(std::move(factory));
}

}  // namespace vesk::platform::bluetooth
