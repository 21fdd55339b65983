// The app's site data and map operations: getters of the current fix and map, and the queries.
#include "sdk/central/core/central_manager.h"
#include "sdk/central/maps/map_record.h"

namespace vesk::central {

// Returns kInvalidCoordinate whenever isValidCoordinate rejects the stored fix. Callers test for
// that constant rather than checking the latitude and longitude themselves.
services::Coordinate2D VSKCentralManager::getCurrentLocation() const {
    const services::Coordinate2D location = impl().fields().location.get();
    return isValidCoordinate(location) ? location : kInvalidCoordinate;
}

services::VSKPoint VSKCentralManager::getCurrentRelativeLocation() const {
    return impl().fields().pointsObject.get();
}

// getMapName, getMapOrigin and getMapId each read mapObject afresh through this getter. Two calls
// in a row can therefore see different maps if the map is replaced between them.
std::optional<services::VSKMap> VSKCentralManager::getMapDetails() const {
    return impl().fields().mapObject.get();
}

std::optional<std::string> VSKCentralManager::getMapName() const {
    const auto map = getMapDetails();
    return map ? map->mapName() : std::nullopt;
}

services::Coordinate2D VSKCentralManager::getMapOrigin() const {
    const auto map = getMapDetails();
    // With no map, the origin is kInvalidCoordinate, and the name and id are nullopt.
    return map ? map->mapOrigin() : kInvalidCoordinate;
}

std::optional<std::string> VSKCentralManager::getMapId() const {
    const auto map = getMapDetails();
    return map ? map->mapId() : std::nullopt;
}

// The site queries below return void and forward to siteData, except fetchMapDetails, which goes
// to maps(). Their results do not come back as return values here.
std::string VSKCentralManager::getClientName() const { return impl().siteData().getClientName(); }

void VSKCentralManager::alert(const nlohmann::json& message) { impl().siteData().alert(message); }

// Only the point's x and y are passed on.
void VSKCentralManager::startVirtualBeaconProximity(const services::VSKPoint& point) {
    impl().siteData().startVirtualBeaconProximity(point.x(), point.y());
}

// An empty std::function is dropped without touching the queue. Any other task is handed to the
// main queue's runOrPost.
void VSKCentralManager::performTaskOnMainThread(std::function<void()> task) {
    if (task) impl().mainQueue()->runOrPost(std::move(task));
}

void VSKCentralManager::updateEverythingWhenSiteIdChangesTo(const std::string& siteId) {
    impl().siteData().updateEverythingWhenSiteIdChangesTo(siteId);
}

void VSKCentralManager::requestBeaconUUIDsForSiteId(const std::string& siteId) {
    impl().siteData().requestBeaconUUIDsForSiteId(siteId);
}

void VSKCentralManager::fetchZonesDetails() { impl().siteData().fetchZonesDetails(); }

void VSKCentralManager::getSiteDictionary() { impl().siteData().getSiteDictionary(); }

void VSKCentralManager::getBeaconUUIDDictionaryForSiteId(const std::string& siteId) {
    impl().siteData().getBeaconUUIDDictionaryForSiteId(siteId);
}

void VSKCentralManager::getMapDetailsForSiteId(const std::string& siteId) {
    impl().siteData().getMapDetailsForSiteId(siteId);
}

void VSKCentralManager::fetchMapDetails() { impl().maps().fetchMapDetails(); }

void VSKCentralManager::getZonesDetailsForSiteId(const std::string& siteId) {
    impl().siteData().getZonesDetailsForSiteId(siteId);
}

void VSKCentralManager::getVBeaconsForMapID(const std::string& mapId) {
    impl().siteData().getVBeaconsForMapID(mapId);
}

// surveyId and surveyName may be absent and are forwarded as optionals.
void VSKCentralManager::startRFRecordingWithFloorNameWithSurveyIdWithSurveyName(
    const std::string& siteId, const std::string& floorName,
    const std::optional<std::string>& surveyId, const std::optional<std::string>& surveyName) {
    impl().siteData().startRFRecordingWithFloorNameWithSurveyIdWithSurveyName(siteId, floorName,
                                                                              surveyId, surveyName);
}

void VSKCentralManager::stopRFRecordingWithRequestBodyAndRecordingId(
    const std::string& siteId, const nlohmann::json& body, const std::string& recordingId) {
    impl().siteData().stopRFRecordingWithRequestBodyAndRecordingId(siteId, body, recordingId);
}

void VSKCentralManager::getClientInformation() { impl().siteData().getClientInformation(); }

void VSKCentralManager::saveClientInformation(const nlohmann::json& client) {
    impl().siteData().saveClientInformation(client);
}

// The call is qualified with central:: because an unqualified name inside this member would find
// the member itself first, not the free function.
bool VSKCentralManager::isMapObjectSameAs(const services::VSKMap& a, const services::VSKMap& b) {
    return central::isMapObjectSameAs(a, b);
}

}  // namespace vesk::central
