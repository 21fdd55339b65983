// VeskDeviceInfoStorage: the client MAC address kept in the user defaults.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::services {

// Device facts kept in the user defaults: the client MAC address that the access point's
// device-information page reports, under "client_mac".
class VeskDeviceInfoStorage {
public:
    static constexpr const char* kClientMacKey = "client_mac";

    VeskDeviceInfoStorage() = delete;

    // The stored client MAC, or nullopt when none is stored (or the entry is not text).
    static std::optional<std::string> getClientMAC();
    // Stores the client MAC; nullopt removes it.
    static void saveClientMAC(const std::optional<std::string>& mac);
    // Sets one user-defaults entry and writes the user defaults; a null value removes the entry.
    static void saveDeviceInfoByKey(std::string_view key, const nlohmann::json& value);
};

}  // namespace vesk::services
