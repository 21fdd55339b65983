/*
 * Reads and writes the client MAC in the platform's standard key-value store; every save goes
 * through saveDeviceInfoByKey, which sets the value and then synchronizes the store.
 */
#include "sdk/services/identity/device_info_storage.h"

#include "platform/storage/key_value_store.h"

namespace vesk::services {

std::optional<std::string> VeskDeviceInfoStorage::getClientMAC() {
    return platform::KeyValueStore::standard()->string(kClientMacKey);
}

void VeskDeviceInfoStorage::saveClientMAC(const std::optional<std::string>& mac) {
    // A nullopt MAC becomes a JSON null, not an empty string.
    saveDeviceInfoByKey(kClientMacKey, mac ? nlohmann::json(*mac) : nlohmann::json());
}

void VeskDeviceInfoStorage::saveDeviceInfoByKey(std::string_view key, const nlohmann::json& value) {
    auto store = platform::KeyValueStore::standard();
    store->set(key, value);
    store->synchronize();
}

}  // namespace vesk::services
