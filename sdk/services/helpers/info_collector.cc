/*
 * Gathers device and app facts from the platform singletons through static calls, with no state of
 * their own. fetchSSIDInfo reads the network dictionaries, while getSSIDInfo and getBSSID return
 * nothing. getAppState maps a stored integer to 0, 1 or 2.
 */
#include "sdk/services/helpers/info_collector.h"

#include "platform/app/application.h"
#include "platform/app/device.h"
#include "platform/storage/key_value_store.h"

namespace vesk::services {

std::string VSKInfoCollector::getAppName() { return platform::Application::shared().name(); }

std::optional<nlohmann::json> VSKInfoCollector::fetchSSIDInfo() {
    auto& device = platform::Device::shared();
    for (const auto& name : device.supportedInterfaces()) {
        nlohmann::json info = device.currentNetworkInfo(name);
        if (!info.is_object()) continue;
        // The entry is dropped before the emptiness test, so an interface whose dictionary held
        // only that entry is skipped.
        info.erase("SSIDDATA");
        if (!info.empty()) return info;
    }
    return std::nullopt;
}

std::optional<nlohmann::json> VSKInfoCollector::getSSIDInfo() { return std::nullopt; }

std::string VSKInfoCollector::getBSSID() { return {}; }

std::string VSKInfoCollector::getVersion() { return platform::Device::shared().osVersion(); }

double VSKInfoCollector::getBatteryLevel() {
    auto& device = platform::Device::shared();
    // Monitoring is switched on at each call, just before the level is read.
    device.setBatteryMonitoringEnabled(true);
    return device.batteryLevel() * 100.0;
}

std::int32_t VSKInfoCollector::getAppState() {
    switch (platform::KeyValueStore::standard()->integer(kAppStateKey)) {
        case 2:
            return 2;
        case 1:
            return 1;
        default:
            return 0;
    }
}

}  // namespace vesk::services
