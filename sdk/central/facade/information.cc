// What the app can read of the manager: the device id line, status, versions, sub-managers.
#include "sdk/central/core/central_manager.h"
#include "sdk/cloud/session/vesk_web_socket_manager.h"
#include "sdk/sensing/beacon_manager.h"
#include "sdk/sensing/location_manager.h"
#include "sdk/services/helpers/sdk_helper.h"

namespace vesk::central {

// Builds three lines, "Name: …", "Device ID: …" and "Vesk ID: …". The last two carry the same
// uniqueID value. The name stays "Unknown" when the stored client information is not a JSON
// object, has no "name" key, or has a null name.
std::string VSKCentralManager::getDeviceId() const {
    const auto& f = impl().fields();
    const nlohmann::json client = f.clientInformation.get();
    std::string name = "Unknown";
    if (client.is_object()) {
        const auto it = client.find("name");
        // A string name is taken without quotes. Any other JSON value becomes its compact JSON
        // text: a name of 42 gives "42", and an object gives its dump.
        if (it != client.end() && !it->is_null())
            name = it->is_string() ? it->get<std::string>() : it->dump();
    }
    const std::string id = f.uniqueID.get();
    return "Name: " + name + "\nDevice ID: " + id + "\nVesk ID: " + id;
}

// Takes the location manager's current OS fix and keeps only its latitude and longitude.
services::Coordinate2D VSKCentralManager::getCurrentOSLocation() {
    const auto coordinate = impl().locationManagerInstance()->getCurrentOSLocation();
    return {coordinate.latitude, coordinate.longitude};
}

// Returns a copy of the last stored response text. Nothing is built or fetched here.
std::string VSKCentralManager::getResponseString() const {
    return impl().fields().responseValue.get();
}

bool VSKCentralManager::getConnectionStatus() const { return impl().fields().isConnected; }

std::optional<nlohmann::json> VSKCentralManager::getDROffset() const {
    return impl().fields().drOffset.get();
}

std::optional<nlohmann::json> VSKCentralManager::getDRClient() const {
    return impl().fields().drClient.get();
}

std::optional<std::string> VSKCentralManager::getSDKBundleVersion() {
    return services::VSKSDKHelper::getSDKBundleVersion();
}

std::string VSKCentralManager::getMobileSDKVersion() {
    return services::VSKSDKHelper::getMobileSDKVersion();
}

// The sub-manager getters below hand back the shared pointers held by impl(), so the caller shares
// ownership of each sub-manager.
std::shared_ptr<sensing::VeskBeaconManager> VSKCentralManager::getBeaconManagerInstance() {
    return impl().beaconManagerInstance();
}

std::shared_ptr<sensing::VeskLocationManager> VSKCentralManager::getLocationManagerInstance() {
    return impl().locationManagerInstance();
}

std::shared_ptr<sensing::VeskSensorManager> VSKCentralManager::getSensorManagerInstance() {
    return impl().sensorManagerInstance();
}

std::shared_ptr<cloud::VeskRestApiManager> VSKCentralManager::getRestApiManagerInstance() {
    return impl().restApiManagerInstance();
}

std::shared_ptr<cloud::VeskWebSocketManager> VSKCentralManager::getWebSocketManagerInstance() {
    return impl().webSocketManagerInstance();
}

}  // namespace vesk::central
