// VSKCentralManager: the one object a host app talks to, to locate the phone inside buildings.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "sdk/central/central_platform.h"
#include "sdk/central/vsk_central_manager_delegate.h"
#include "sdk/services/models/beacon_region.h"
#include "sdk/services/models/geometry.h"
#include "sdk/services/models/map.h"
#include "sdk/services/models/point.h"

namespace vesk::cloud {
class VeskWebSocketManager;
class VeskRestApiManager;
}  // namespace vesk::cloud
namespace vesk::sensing {
class VeskBeaconManager;
class VeskLocationManager;
class VeskSensorManager;
class VSKProximityDelegate;
}  // namespace vesk::sensing

namespace vesk::central {

class CentralManager;

// Typical use:
//
//     auto manager = VSKCentralManager::initWithOrgIDAndOrgSecret(orgId, orgSecret);
//     manager->setEnviroment("P");                // before the first start
//     manager->setDelegate(myDelegate);           // held weakly
//     manager->startLocationUpdates();            // connects, scans, sends a request a second
//     ...
//     manager->stopLocationUpdates();
//
// Every operation may be called from any thread and returns at once; results reach the delegate.
// Configure the environment (or host URL) and credentials before the first start: the cloud
// session takes them when it is first made. Nothing here throws.
class VSKCentralManager {
public:
    VSKCentralManager(const VSKCentralManager&) = delete;
    VSKCentralManager& operator=(const VSKCentralManager&) = delete;
    virtual ~VSKCentralManager();

    // ---- Creation and credentials ----

    // The process's manager, made on first call. It has no settings until setOrgIDAndOrgSecret.
    static std::shared_ptr<VSKCentralManager> sharedInstance();
    // Forgets the shared manager (tests): the next sharedInstance() makes a new one.
    static void resetSharedInstance();
    // A manager of the app's own for the organisation's id and secret, with every default set.
    static std::shared_ptr<VSKCentralManager> initWithOrgIDAndOrgSecret(
        const std::string& orgID, const std::string& orgSecret, CentralPlatform platform = {});
    // Sets the organisation's id and secret and returns every setting to its default (call it on
    // the shared manager before anything else).
    void setOrgIDAndOrgSecret(const std::string& orgID, const std::string& orgSecret);

    // ---- Environment ----

    // Chooses the cloud by code: "P" production, "S" staging, "K" zelko, "E" EU, "A" the app's own
    // (no endpoint or topic; UDP and compression off; then call setHostURL and setTopicName).
    void setEnviroment(const std::string& code);
    // The WebSocket endpoint of an environment code, or nothing for an unknown code.
    std::optional<std::string> getEnvHost(const std::string& code) const;
    // The request topic of an environment code, or nothing; also makes it the current topic.
    std::optional<std::string> getEnvTopic(const std::string& code);
    // The request topic; the log, walk, static and app-log topics follow it when it names
    // production, staging, EU or dev.
    void setTopicName(const std::optional<std::string>& topic);
    // The WebSocket endpoint of a custom cloud.
    void setHostURL(const std::string& url);

    // ---- Background send and rest ----

    // In the background, send for `sendMinutes`, then rest for `restMinutes`, and so on.
    void setSentTimeInBackgroundInMinsRestTimeInBackgroundInMins(double sendMinutes,
                                                                 double restMinutes);
    // Sends for two days without rest.
    void sendWithoutRest();
    // Keep sending (with the send and rest above) while the app is in the background.
    void backgroundAppSetting(bool on);
    // The app is woken up by the OS's beacon and location events (implies backgroundAppSetting).
    void wakeUpAppSetting(bool on);
    // The app's settings changed: location updates stop, and the connection check starts them
    // again. The argument is not used.
    void updateSettings(const nlohmann::json& settings = {});
    // The app's name and version, sent with every request.
    void setAppInfoWithNameAndVersion(const std::string& name, const std::string& version);

    // ---- Tuning values of the on-device engine (sent with every request) ----

    void setCompassOffset(std::int32_t offset);
    void setUseOffset(bool use);
    void setdDead(bool on);
    void setPFWayFindingParam1Param2(std::int32_t way1, std::int32_t way2);
    void setSpeed(float speed);
    // Standard deviations of speed, estimated speed, the two angles and the engine's estimate.
    void setSdsParam1Param2Param3Param4Param4(std::int32_t speedSD, std::int32_t speedSDEst,
                                              std::int32_t angle1SD, std::int32_t angle2SD,
                                              std::int32_t leSD);
    // {"Way1", "Way2", "Speed", "Sds": [five values]}.
    nlohmann::json getParticleFilterInfo() const;

    // ---- Location updates ----

    // Starts: opens the cloud link, scans, samples the sensors and sends a request a second.
    void startLocationUpdates();
    // Stops everything the start began and closes the cloud link.
    void stopLocationUpdates();
    // Opens the cloud link alone.
    void connectToCloud();
    // Stops the services and closes the cloud link.
    void disconnectFromCloud();
    // Stops sending requests; the link and the sensors stay on.
    void pauseLocationUpdates();
    // Sends requests again after a pause.
    void resumeLocationUpdates();
    // Asks the OS for background running time.
    void requestBackgroundTaskExtension();

    // ---- Switches ----

    // The compass (gyroscope updates) on or off.
    void setCompassStatus(bool on);
    // A heartbeat to the chat webhook every second.
    void setIfShouldSendKeepAlive(bool on);
    bool getIfShouldSendKeepAlive() const;
    // Requests always carry the engine's packed state.
    void setSendDRInternalsAlways(bool on);
    bool getSendDRInternalsAlways() const;
    // Chat-webhook alerts (configured with VeskAlertMechanism::setWebhooks) on or off.
    void setIfShouldSendAlerts(bool on);
    bool getIfShouldSendAlerts() const;
    // The phone advertises itself as an iBeacon (asset tag), or stops.
    void startAssetTransmission();
    void stopAssetTransmission();

    // ---- Information ----

    // "Name: <client name>\nDevice ID: <id>\nVesk ID: <id>".
    std::string getDeviceId() const;
    // The OS's last reported coordinate.
    services::Coordinate2D getCurrentOSLocation();
    // The latitude and longitude x metres east and y metres south of the map origin.
    services::Coordinate2D getLatitudeLongitudeUsingMapOriginForXAndY(double x, double y);
    // A copy of `dictionary` whose array and dictionary values are replaced by their printed forms
    // without line breaks, spaces and backslashes.
    nlohmann::json getDiagnosticsMessageDictionary(const nlohmann::json& dictionary) const;
    // The last status text ("Reconnecting...", "Connection Down", a position, ...).
    std::string getResponseString() const;
    // Whether the cloud link is up and authenticated.
    bool getConnectionStatus() const;
    // Numbers of the on-device engine's latest estimate; nothing before the first.
    std::optional<nlohmann::json> getDROffset() const;
    std::optional<nlohmann::json> getDRClient() const;
    // The SDK's version text, and the engine's version.
    static std::optional<std::string> getSDKBundleVersion();
    static std::string getMobileSDKVersion();
    // Always nothing.
    std::optional<nlohmann::json> getAllClients() const { return std::nullopt; }
    std::optional<nlohmann::json> getAllZones() const { return std::nullopt; }
    std::optional<nlohmann::json> getAllAssets() const { return std::nullopt; }

    // The sub-managers (made on first use).
    std::shared_ptr<sensing::VeskBeaconManager> getBeaconManagerInstance();
    std::shared_ptr<sensing::VeskLocationManager> getLocationManagerInstance();
    std::shared_ptr<sensing::VeskSensorManager> getSensorManagerInstance();
    std::shared_ptr<cloud::VeskRestApiManager> getRestApiManagerInstance();
    std::shared_ptr<cloud::VeskWebSocketManager> getWebSocketManagerInstance();

    // ---- Bluetooth, OS location, ranging and the engine ----

    bool isBluetoothPowerOn();
    // True when the user allowed location always (status 3) or when in use (4).
    bool isLocationAuthorized();
    // The OS's authorisation status: 0 not determined, 1 restricted, 2 denied, 3 always, 4 when in
    // use.
    std::int64_t getLocationAuthorizationStatus();
    // Asks the OS for location authorisation: 0 always, 1 when in use.
    void requestAuthorization(std::int64_t kind);
    // Virtual beacons of a region are reported to managerDidRangeBeaconsInRegion; stop with the
    // same region object.
    void startRangingBeaconsInRegion(std::shared_ptr<const services::VSKBeaconRegion> region);
    void stopRangingBeaconsInRegion(const std::shared_ptr<const services::VSKBeaconRegion>& region);
    // No effect.
    void setMonitoringInBackground(bool /*on*/) {}
    void setRangingInBackground(bool /*on*/) {}
    // For tests of the app: the OS location service is left alone and requests carry the beams
    // given to setBeaconInfo instead of the scanner's.
    void setUnitTesting();
    void setBeaconInfo(const nlohmann::json& beams);
    bool getUseLE();
    void setUseLE(bool use);
    // A wayfinding path for the engine (its JSON text), and its removal.
    void setPathToDR(std::string_view pathJson);
    void clearPath();

    // ---- Site data and maps ----
    //
    // Queries travel over the cloud link and are sent only while it is connected (they are not
    // kept for later); their answers reach the delegate. A changed map is fetched by the manager
    // itself; these are for apps that want more.

    // The last geographic fix; the invalid coordinate (-180, -180) before a valid one.
    services::Coordinate2D getCurrentLocation() const;
    // The last position on the current map.
    services::VSKPoint getCurrentRelativeLocation() const;
    // The current map and its name, origin (the invalid coordinate without a map) and id.
    std::optional<services::VSKMap> getMapDetails() const;
    std::optional<std::string> getMapName() const;
    services::Coordinate2D getMapOrigin() const;
    std::optional<std::string> getMapId() const;
    // The client record's "name", or "Anonymous".
    std::string getClientName() const;
    // Message entries (a JSON object) for the next location request.
    void alert(const nlohmann::json& message);
    // The proximity of the virtual beacons to a point on the current map (x and y in metres).
    void startVirtualBeaconProximity(const services::VSKPoint& point);
    // Runs `task` at once on the main queue, or queues it there from another thread.
    void performTaskOnMainThread(std::function<void()> task);
    // No effect.
    void requestSiteIds() {}
    // Reloads the beacons of a site.
    void updateEverythingWhenSiteIdChangesTo(const std::string& siteId);
    void requestBeaconUUIDsForSiteId(const std::string& siteId);
    // Zone statistics of every known site (to managerReceivedLogMessageForCode only).
    void fetchZonesDetails();
    // The organisation's sites; each site's beacons follow.
    void getSiteDictionary();
    void getBeaconUUIDDictionaryForSiteId(const std::string& siteId);
    // A site's maps, and the map lists of every known site.
    void getMapDetailsForSiteId(const std::string& siteId);
    void fetchMapDetails();
    void getZonesDetailsForSiteId(const std::string& siteId);
    // The virtual beacons of a map (to veskManagerDidReceivedVirtualBeacons).
    void getVBeaconsForMapID(const std::string& mapId);
    // An RF recording of 180 s on a site, and its end (a null body is sent as {}).
    void startRFRecordingWithFloorNameWithSurveyIdWithSurveyName(
        const std::string& siteId, const std::string& floorName,
        const std::optional<std::string>& surveyId, const std::optional<std::string>& surveyName);
    void stopRFRecordingWithRequestBodyAndRecordingId(const std::string& siteId,
                                                      const nlohmann::json& body,
                                                      const std::string& recordingId);
    // The client record, read (to veskManagerDidReceivedClientInformation) and saved (a JSON
    // object; read back once saved).
    void getClientInformation();
    void saveClientInformation(const nlohmann::json& client);
    // Whether two maps are the same floor plan (type 1: id, name, image address, scale, pixels per
    // metre, origin and size) or the same outdoor map (type 0: geographic origin).
    static bool isMapObjectSameAs(const services::VSKMap& a, const services::VSKMap& b);

    // ---- Properties ----

    std::shared_ptr<VSKCentralManagerDelegate> delegate() const;
    void setDelegate(std::weak_ptr<VSKCentralManagerDelegate> delegate);
    // Handed to the proximity calculator when it is made; a later change is not passed on.
    std::shared_ptr<sensing::VSKProximityDelegate> proximityDelegate() const;
    void setProximityDelegate(std::weak_ptr<sensing::VSKProximityDelegate> delegate);
    std::shared_ptr<VSKCentralManagerMapDataSource> mapDataSource() const;
    void setMapDataSource(std::weak_ptr<VSKCentralManagerMapDataSource> dataSource);

    // Moving-average smoothing of reported positions over `smoothingNumber` positions.
    bool isSmoothingEnabled() const;
    void setIsSmoothingEnabled(bool on);
    std::uint64_t smoothingNumber() const;
    void setSmoothingNumber(std::uint64_t count);
    // Location updates are on.
    bool isRunning() const;
    void setIsRunning(bool running);
    // SDK log lines reach managerReceivedVerboseLogMessage.
    bool shouldShowVerboseLogs() const;
    void setShouldShowVerboseLogs(bool on);
    // A position reaches the app on every tick, also when the cloud is silent (default on).
    bool shouldSendLocationResponseAlways() const;
    void setShouldSendLocationResponseAlways(bool on);
    // Report the OS location after long silence.
    bool shouldSwitchToOSLocation() const;
    void setShouldSwitchToOSLocation(bool on);
    // Micro-location only: no uploads or other cloud sends.
    bool shouldDoJustMicroLocation() const;
    void setShouldDoJustMicroLocation(bool on);
    // Requests carry the debug object (default on).
    bool shouldEnableDebugInfo() const;
    void setShouldEnableDebugInfo(bool on);
    // Requests carry whether the phone moves (default on).
    bool shouldSendDeviceIsMoving() const;
    void setShouldSendDeviceIsMoving(bool on);
    // Requests go over UDP once the cloud has set a channel up.
    bool shouldUseUDP() const;
    void setShouldUseUDP(bool on);
    // Fall back to on-device dead reckoning when the cloud is silent.
    bool shouldUseDeadReckoning() const;
    void setShouldUseDeadReckoning(bool on);
    bool shouldSendLogs() const;
    void setShouldSendLogs(bool on);
    // Requests carry the barometric pressure.
    bool shouldSendMillibars() const;
    void setShouldSendMillibars(bool on);
    // Request ticks since the last (re)start, and in total.
    std::int64_t counter() const;
    std::int64_t timeElapsed() const;

    // ---- Logs, diagnostics and request analytics ----

    // The remote log level: 0 the most verbose .. 4 the quietest (2 by default). Sets the SDK
    // logger's level with it.
    void setLogLevel(std::uint64_t level);
    // Uploads the SDK's stored log entries with the user's comment.
    void sendLogReport(const std::string& comment);
    // Uploads the SDK log store's entries that have not gone yet (`logs`: the store as the caller
    // read it; nothing when none).
    void sendSDKLogsAndType(const std::optional<nlohmann::json>& logs, const std::string& type);
    // No effect.
    void sendAlertToBackend(const std::string& /*alert*/) {}
    // Bytes the SDK has sent and received so far.
    std::uint64_t getAccumulativeTXSize() const;
    std::uint64_t getAccumulativeRXSize() const;

    // ---- Field tests: markers, data collection, walk tests, test lab ----

    // The phone stands at a marker (x, y in the app's map units); `date` is the app's date text.
    void setMarkerInformationWithDateMarkerXAndY(const std::string& date, std::int32_t x,
                                                 std::int32_t y);
    void setMarkerInformationWithDateMarkerXAndYAndRecordingId(const std::string& date,
                                                               std::int32_t x, std::int32_t y,
                                                               const std::string& recordingId);
    void setMarkerInformationWithDateMarkerXAndYAndRecordingIdAndWaypointName(
        const std::string& date, std::int32_t x, std::int32_t y, const std::string& recordingId,
        const std::string& waypointName);
    // A walk from the start to the end point; recorded in the walk file and uploaded.
    void setWalkMarkerInformationWithDateMarkerXAndYEndXAndEndYAndComments(
        const std::string& date, std::int32_t startX, std::int32_t startY, std::int32_t endX,
        std::int32_t endY, const std::string& comment);
    // The static point moves by one.
    void incrementStaticX();
    void incrementStaticY();
    void decrementStaticX();
    void decrementStaticY();
    // "(x, y)" of the static point.
    std::string currentStaticLocation() const;
    // "Marker" objects built since the collection started.
    std::int32_t getCollectionCounter() const;
    // The app saw a virtual beacon: the next request reports it.
    void spottedVbeacon();
    void startDataCollection();
    void stopDataCollection();
    // Stop-and-go (instead of continuous) collection, and accuracy testing (off by default).
    bool isStopAndGoDataCollection() const;
    void setIsStopAndGoDataCollection(bool on);
    bool isAccuracyTestingOn() const;
    void setIsAccuracyTestingOn(bool on);
    // Test-lab beacons for the organisation's beacon list, 30 s from now for `minutes` (at least
    // one).
    void startTestsForDurationInMins(std::int64_t minutes);
    // No effect.
    void startTestsWithVeskLabsForDurationInMins(std::int64_t /*minutes*/) {}
    // The walk file's whole text, or nothing.
    static std::optional<std::string> readWalkFile();

    // ---- App-modified locations ----

    // Where the phone really is: the next location request carries the correction once, and
    // while connected it is also sent to the cloud at once.
    void sendAppModifiedLocation(services::Coordinate2D coordinate);
    // The same as a position on the current map, in metres.
    void sendAppModifiedLocationXY(double x, double y);

protected:
    VSKCentralManager() = default;

private:
    CentralManager& impl();
    const CentralManager& impl() const;
};

}  // namespace vesk::central
