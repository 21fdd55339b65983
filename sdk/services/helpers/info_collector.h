// VSKInfoCollector: facts about the app, Wi-Fi, the OS, the battery and the app state.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace vesk::services {

// Facts about the app, the Wi-Fi network, the OS, the battery and the stored app state.
class VSKInfoCollector {
public:
    static constexpr const char* kAppStateKey = "vesk_sdk_app_state";

    VSKInfoCollector() = delete;

    // The app's bundle name.
    static std::string getAppName();
    // The first non-empty current-network dictionary of the supported interfaces, without its
    // "SSIDDATA" entry; nullopt when none.
    static std::optional<nlohmann::json> fetchSSIDInfo();
    // Always nullopt and always empty.
    static std::optional<nlohmann::json> getSSIDInfo();
    static std::string getBSSID();
    // The OS version, read each time.
    static std::string getVersion();
    // Turns battery monitoring on and returns the level times 100 (0 to 100, -100 when unknown).
    static double getBatteryLevel();
    // The stored app state: 1 inactive, 2 background, 0 for anything else (none stored included).
    static std::int32_t getAppState();
};

}  // namespace vesk::services
