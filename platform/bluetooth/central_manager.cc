#include "platform/bluetooth/central_manager.h"

#include <mutex>

#include "platform/bluetooth/simulated_central_manager.h"

namespace vesk::platform::bluetooth {
namespace {

std::mutex& factoryMutex() {
    static std::mutex mutex;
    return mutex;
}

CentralManagerFactory& installedFactory() {
    static CentralManagerFactory factory;
    return factory;
}

}  // namespace

std::shared_ptr<CentralManager> makeCentralManager(std::weak_ptr<CentralManagerDelegate> delegate,
                                                   QueuePtr queue, CentralManagerOptions options) {
    CentralManagerFactory factory;
    {
        std::lock_guard lock(factoryMutex());
        factory = installedFactory();
    }
    if (factory) return factory(std::move(delegate), std::move(queue), options);
    return SimulatedAdapter::shared()->makeCentralManager(std::move(delegate), std::move(queue),
                                                          options);
}

void setCentralManagerFactory(CentralManagerFactory factory) {
    std::lock_guard lock(factoryMutex());
    installedFactory() = std::move(factory);
}

}  // namespace vesk::platform::bluetooth
