#include "sdk/central/core/central_manager.h"

#include <cstdio>

#include "platform/storage/key_value_store.h"
#include "platform/storage/paths.h"
#include "sdk/central/core/sensing_seams.h"
#include "sdk/central/engine/mobile_engine.h"
#include "sdk/central/site_data/uuid_text.h"
#include "sdk/cloud/session/vesk_web_socket_manager.h"
#include "sdk/cloud/udp/vsk_udp_manager.h"
#include "sdk/sensing/beacon_manager.h"
#include "sdk/sensing/filter_list_manager.h"
#include "sdk/sensing/virtual_beacon_manager.h"
#include "sdk/services/alerts/printed_form.h"
#include "sdk/services/daily_logs/file_manager.h"
#include "sdk/services/diagnostics/diagnostics_manager.h"
#include "sdk/services/event_bus.h"
#include "sdk/services/helpers/device_helper.h"
#include "sdk/services/helpers/sdk_helper.h"
#include "sdk/services/identity/id_generator.h"
#include "sdk/services/logging/log_event.h"

namespace vesk::central {

namespace {

// The public host whose reachability stands for access to the internet.
constexpr const char* kPublicReachabilityHost = "www.example.com";

const char* trueFalse(bool value) { return value ? "true" : "false"; }

CentralPlatform withDefaultEngine(CentralPlatform platform) {
    if (!platform.engine) platform.engine = MobileEngine::shared();
    return platform;
}

std::string lowercase(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

}  // namespace

std::shared_ptr<CentralManager> CentralManager::make(CentralPlatform platform) {
    return std::shared_ptr<CentralManager>(new CentralManager(std::move(platform)));
}

CentralManager::CentralManager(CentralPlatform platform)
    : services::VeskCommonDelegateProtocol(
          services::implementedCommonDelegateOps<CentralManager>()),
      cloud::VeskWebSocketManagerConnectionDelegate(
          {cloud::VeskWebSocketManagerConnectionDelegate::Op::DebugMessages}),
      cloud::VeskRestApiManagerDelegate(
          {cloud::VeskRestApiManagerDelegate::Op::DidSeeFailureMessagesInWebSocket,
           cloud::VeskRestApiManagerDelegate::Op::DidReceiveLocationResponse,
           cloud::VeskRestApiManagerDelegate::Op::DidReceiveNotificationResponse}),
      sensing::VeskBeaconManagerDelegate(
          sensing::implementedBeaconManagerDelegateOps<CentralManager>()),
      sensing::VeskLocationManagerDelegate(
          sensing::implementedLocationManagerDelegateOps<CentralManager>()),
      sensing::VeskSensorManagerDelegate(
          sensing::implementedSensorManagerDelegateOps<CentralManager>()),
      services::VeskDiagnosticsSendProtocol(
          {services::VeskDiagnosticsSendOp::DidUpdateMetrics,
           services::VeskDiagnosticsSendOp::DidUpdateLogs,
           services::VeskDiagnosticsSendOp::DidUpdateDiagnostics,
           services::VeskDiagnosticsSendOp::DidUpdateSDKLogs,
           services::VeskDiagnosticsSendOp::DidUpdateLatency,
           services::VeskDiagnosticsSendOp::DidUpdateUnansweredRequests,
           services::VeskDiagnosticsSendOp::
               DidUpdateErrorWithActualXActualYCalculatedXCalculatedYMapIdWithPleInterceptCalculatedMotion}),
      platform_(withDefaultEngine(std::move(platform))),
      runtime_(platform_.runtime != nullptr ? *platform_.runtime : platform::processRuntime()),
      main_(runtime_.mainQueue()),
      logCaller_(services::LogCaller::named("VSKCentralManager")) {}

CentralManager::~CentralManager() {
    for (auto* timer :
         {&fields_.checkAppStateTimer, &fields_.keepAliveTimer, &fields_.dispatchTimer,
          &fields_.connectionTimer, &fields_.beaconListRefreshTimer}) {
        if (auto t = timer->exchange(nullptr)) t->cancel();
    }
    if (auto id = fields_.appStateObserver.exchange(std::nullopt)) {
        platform::Application::shared().removeObserver(*id);
    }
    if (fields_.internetReachability) fields_.internetReachability->stopNotifier();
}

std::string CentralManager::defaultDateText() const { return services::printedDate(now()); }

// ---- Initialisation ----

void CentralManager::initialise(const std::string& orgID, const std::string& orgSecret,
                                bool withFileStores) {
    auto& f = fields_;
    if (withFileStores) {
        const auto documents = platform::Paths::documentsDirectory();
        std::lock_guard lock(f.subManagersMutex);
        f.fileManager = std::make_shared<services::VSKFileManager>(runtime_, documents / "DR", 10);
        f.fileManagerBehavior = std::make_shared<services::VSKFileManager>(runtime_, documents, 10);
    }
    const std::string deviceID =
        services::VeskIDGenerator::lowercaseText(services::VeskIDGenerator::getVeskUUID());
    f.setInitialisationDefaults(orgID, orgSecret, deviceID,
                                services::VSKSDKHelper::getSDKBundleVersion());
    process().backgroundComment.set("");

    char line[256];
    std::snprintf(line, sizeof line,
                  "INFO:UDP: %s, Compression: %s, AlwaysSendLocation: %s, SwitchToOSLocation: %s, "
                  "UseDeadReckoning: %s, MicroLocation: %s, ShouldSendNullMap: %s",
                  trueFalse(f.shouldUseUDP), trueFalse(f.shouldCompressData),
                  trueFalse(f.shouldSendLocationResponseAlways),
                  trueFalse(f.shouldSwitchToOSLocation), trueFalse(f.shouldUseDeadReckoning),
                  trueFalse(f.shouldDoJustMicroLocation),
                  trueFalse(f.shouldSendMapObjectNullCallback));
    services::VeskLogEvent::logVerboseMessage(line, logCaller_);

    std::shared_ptr<services::VeskCommonDelegateManager> bus =
        platform_.bus ? platform_.bus : services::VeskCommonDelegateManager::sharedInstance();
    {
        std::lock_guard lock(f.subManagersMutex);
        f.veskCommonDelegateManagerInstance = bus;
    }
    bus->addDelegate(shared_from_this());
    takeVirtualBeaconManager();
    makeDiagnosticsManager();
    bus->setVeskIDOrgIDOrgSecret(deviceID, orgID, orgSecret);

    std::snprintf(line, sizeof line, "%f", f.defaultBackgroundRestDurationInMins.load());
    const auto defaults = platform::KeyValueStore::standard();
    defaults->set("vesk_rest", line);
    (void)defaults->synchronize();

    startReachabilityObserver();
    fieldTests_.initializeTestData();
}

void CentralManager::makeDiagnosticsManager() {
    auto diagnostics = services::VeskDiagnosticsManager::create(runtime_);
    diagnostics->setDelegate(shared_from_this());
    const auto b = bus();
    diagnostics->setVeskCommonDelegateManagerInstance(b);
    if (b) b->addDelegate(diagnostics);
    std::lock_guard lock(fields_.subManagersMutex);
    fields_.veskDiagnosticsManager = std::move(diagnostics);
}

void CentralManager::takeVirtualBeaconManager() {
    std::lock_guard lock(fields_.subManagersMutex);
    if (fields_.virtualBeaconManager) return;
    const auto bus = fields_.veskCommonDelegateManagerInstance;
    if (platform_.virtualBeaconManager) {
        fields_.virtualBeaconManager = platform_.virtualBeaconManager();
    } else if (&runtime_ == &platform::processRuntime() &&
               bus == services::VeskCommonDelegateManager::sharedInstance()) {
        fields_.virtualBeaconManager = sensing::VeskVirtualBeaconManager::sharedInstance();
    } else {
        fields_.virtualBeaconManager = sensing::VeskVirtualBeaconManager::create(runtime_, bus);
    }
}

void CentralManager::startReachabilityObserver() { (void)internetReachability(); }

// ---- Sub-managers ----

std::shared_ptr<services::VeskCommonDelegateManager> CentralManager::bus() const {
    std::lock_guard lock(fields_.subManagersMutex);
    return fields_.veskCommonDelegateManagerInstance;
}

std::shared_ptr<services::VeskDiagnosticsManager> CentralManager::diagnosticsManager() const {
    std::lock_guard lock(fields_.subManagersMutex);
    return fields_.veskDiagnosticsManager;
}

std::shared_ptr<cloud::VeskWebSocketManager> CentralManager::webSocketManagerInstance() {
    auto& f = fields_;
    std::lock_guard lock(f.subManagersMutex);
    if (!f.webSocketManager) {
        auto session = cloud::VeskWebSocketManager::initWithUrlWithVenueIDWithVenuePassword(
            f.hostUri.get().value_or(""), f.venueId.get(), f.venuePassword.get(), runtime_,
            platform_.cloudTransport);
        session->setUdpDelegate(
            std::weak_ptr<cloud::VeskWebSocketManagerUDPDelegate>(shared_from_this()));
        session->setVeskCommonDelegateManagerInstance(f.veskCommonDelegateManagerInstance);
        session->setCommonDelegateManager();
        session->setIfShouldSendAlerts(f.shouldSendAlerts);
        f.webSocketManager = std::move(session);
    }
    return f.webSocketManager;
}

std::shared_ptr<cloud::VeskWebSocketManager> CentralManager::currentWebSocketManager() {
    std::lock_guard lock(fields_.subManagersMutex);
    return fields_.webSocketManager;
}

void CentralManager::dropWebSocketManager() {
    std::lock_guard lock(fields_.subManagersMutex);
    fields_.webSocketManager.reset();
}

std::shared_ptr<cloud::VeskRestApiManager> CentralManager::restApiManagerInstance() {
    std::shared_ptr<cloud::VeskRestApiManager> router;
    {
        std::lock_guard lock(fields_.subManagersMutex);
        if (!fields_.restApiManager) {
            fields_.restApiManager =
                cloud::VeskRestApiManager::initWithWebSocketManager(webSocketManagerInstance());
            fields_.restApiManager->setVeskCommonDelegateManagerInstance(
                fields_.veskCommonDelegateManagerInstance);
        }
        router = fields_.restApiManager;
    }
    router->setDelegate(std::weak_ptr<cloud::VeskRestApiManagerDelegate>(shared_from_this()));
    return router;
}

std::shared_ptr<cloud::VeskRestApiManager> CentralManager::currentRestApiManager() const {
    std::lock_guard lock(fields_.subManagersMutex);
    return fields_.restApiManager;
}

std::shared_ptr<cloud::VSKUDPManager> CentralManager::udpManager() {
    std::lock_guard lock(fields_.subManagersMutex);
    return fields_.udpManager;
}

void CentralManager::replaceUdpChannel(const std::string& host, std::uint16_t port,
                                       const nlohmann::json& config) {
    auto channel =
        cloud::VSKUDPManager::initWithHostAndPort(host, port, runtime_, platform_.udpSocket);
    // A port that cannot be bound is not acted on: the test probe shows whether the channel works.
    (void)channel->listenDataWithError();
    channel->setUdpConfig(config);
    std::lock_guard lock(fields_.subManagersMutex);
    fields_.udpManager = std::move(channel);
}

std::shared_ptr<sensing::VeskBeaconManager> CentralManager::beaconManagerInstance() {
    auto& f = fields_;
    std::lock_guard lock(f.subManagersMutex);
    if (f.beaconManager) return f.beaconManager;
    std::shared_ptr<sensing::VeskBeaconManager> scanner;
    if (platform_.beaconManager) {
        scanner = platform_.beaconManager();
    } else if (&runtime_ == &platform::processRuntime()) {
        scanner = sensing::VeskBeaconManager::sharedInstance();
    } else {
        scanner = sensing::VeskBeaconManager::create(runtime_);
    }
    if (!scanner) return nullptr;
    scanner->enableBackgroundMode(f.shouldWakeupApp);
    scanner->enableWakeupMode(f.shouldWakeupApp);
    f.veskCentralManagerAppType = f.shouldWorkInBackground ? 2 : 0;
    scanner->setDelegate(std::weak_ptr<sensing::VeskBeaconManagerDelegate>(shared_from_this()));
    const std::string venue = f.venueId.get();
    if (!venue.empty()) {
        scanner->setOrgID(venue);
        if (auto uuid = makeUUIDFromString(venue, logCaller_)) {
            scanner->setDefaultKZTUUID(lowercase(*uuid));
        }
    }
    scanner->setVeskCommonDelegateManagerInstance(f.veskCommonDelegateManagerInstance);
    scanner->setVeskFilterListManager(veskFilterListManager());
    scanner->setModel(services::VSKDeviceHelper::getDeviceModel());
    f.beaconManager = scanner;
    return scanner;
}

std::shared_ptr<sensing::VeskFilterListManager> CentralManager::veskFilterListManager() {
    std::lock_guard lock(fields_.subManagersMutex);
    if (!fields_.filterListManager) {
        fields_.filterListManager = std::make_shared<sensing::VeskFilterListManager>();
    }
    return fields_.filterListManager;
}

std::shared_ptr<sensing::VeskLocationManager> CentralManager::currentLocationManager() {
    std::lock_guard lock(fields_.subManagersMutex);
    return fields_.locationManager;
}

std::shared_ptr<sensing::VeskLocationManager> CentralManager::locationManagerInstance() {
    auto& f = fields_;
    std::lock_guard lock(f.subManagersMutex);
    if (f.locationManager) return f.locationManager;
    const QBLEList beacons = f.qBLEList.get();
    if (!beacons.empty() && f.shouldWakeupApp) {
        nlohmann::json uuids = nlohmann::json::array();
        for (const auto& [uuid, majors] : beacons) uuids.push_back(uuid);
        const auto defaults = platform::KeyValueStore::standard();
        defaults->set("vesk_ibeacon", uuids);
        (void)defaults->synchronize();
    }
    auto wrapper = sensing::VeskLocationManager::create(runtime_, platform_.locationManager);
    wrapper->setDelegate(std::weak_ptr<sensing::VeskLocationManagerDelegate>(shared_from_this()));
    wrapper->setVeskCommonDelegateManagerInstance(f.veskCommonDelegateManagerInstance);
    f.locationManager = wrapper;
    return wrapper;
}

void CentralManager::dropLocationManager() {
    std::shared_ptr<sensing::VeskLocationManager> wrapper;
    {
        std::lock_guard lock(fields_.subManagersMutex);
        wrapper = std::move(fields_.locationManager);
    }
    if (wrapper) wrapper->stop();
}

std::shared_ptr<sensing::VeskSensorManager> CentralManager::sensorManagerInstance() {
    auto& f = fields_;
    std::lock_guard lock(f.subManagersMutex);
    if (!f.sensorManager) {
        auto sampler = sensing::VeskSensorManager::create(runtime_, platform_.motion);
        sampler->setDelegate(std::weak_ptr<sensing::VeskSensorManagerDelegate>(shared_from_this()));
        sampler->setVeskCommonDelegateManager(f.veskCommonDelegateManagerInstance);
        f.sensorManager = std::move(sampler);
    }
    return f.sensorManager;
}

std::shared_ptr<sensing::VeskVirtualBeaconManager>
CentralManager::veskVirtualBeaconManagerInstance() {
    takeVirtualBeaconManager();
    std::lock_guard lock(fields_.subManagersMutex);
    return fields_.virtualBeaconManager;
}

platform::location::AuthorizationStatus CentralManager::locationAuthorizationStatus() {
    std::shared_ptr<platform::location::LocationManager> os;
    {
        std::lock_guard lock(fields_.subManagersMutex);
        if (!fields_.osLocationStatus) {
            const auto factory = platform_.locationManager
                                     ? platform_.locationManager
                                     : platform::location::locationManagerFactory();
            fields_.osLocationStatus = factory(main_);
        }
        os = fields_.osLocationStatus;
    }
    return os ? os->authorizationStatus() : platform::location::AuthorizationStatus::NotDetermined;
}

std::shared_ptr<MicroLocationSeam> CentralManager::veskMicroLocationManagerInstance() {
    std::lock_guard lock(fields_.subManagersMutex);
    if (!fields_.microLocationManager && platform_.microLocation) {
        fields_.microLocationManager = platform_.microLocation();
    }
    return fields_.microLocationManager;
}

std::shared_ptr<TransmitterSeam> CentralManager::transmitterInstance(bool create) {
    std::lock_guard lock(fields_.subManagersMutex);
    if (!fields_.transmitter && create && platform_.transmitter) {
        fields_.transmitter = platform_.transmitter();
    }
    return fields_.transmitter;
}

std::shared_ptr<ProximitySeam> CentralManager::proximityManager() {
    std::lock_guard lock(fields_.subManagersMutex);
    if (!fields_.proximityManager && platform_.proximity) {
        fields_.proximityManager = platform_.proximity();
    }
    return fields_.proximityManager;
}

std::shared_ptr<platform::HttpClient> CentralManager::httpClient() const {
    return platform_.httpClient ? platform_.httpClient : platform::HttpClient::shared();
}

std::shared_ptr<platform::Reachability> CentralManager::internetReachability() {
    std::lock_guard lock(fields_.subManagersMutex);
    if (!fields_.internetReachability) {
        const auto factory =
            platform_.reachability ? platform_.reachability : platform::reachabilityFactory();
        auto monitor = factory(platform::ReachabilityTarget{}, runtime_);
        if (monitor) {
            std::weak_ptr<CentralManager> weak = weak_from_this();
            monitor->startNotifier(main_, [weak] {
                if (auto self = weak.lock()) self->background().reachabilityChanged();
            });
        }
        fields_.internetReachability = std::move(monitor);
    }
    return fields_.internetReachability;
}

std::shared_ptr<platform::Reachability> CentralManager::internetReachabilityNow() {
    std::lock_guard lock(fields_.subManagersMutex);
    if (!fields_.internetReachabilityNow) {
        const auto factory =
            platform_.reachability ? platform_.reachability : platform::reachabilityFactory();
        fields_.internetReachabilityNow =
            factory(platform::ReachabilityTarget{kPublicReachabilityHost}, runtime_);
    }
    return fields_.internetReachabilityNow;
}

std::shared_ptr<services::GetDateFormatter> CentralManager::getDateFormatterInstance() {
    std::lock_guard lock(fields_.subManagersMutex);
    if (!fields_.dateFormatter)
        fields_.dateFormatter = std::make_shared<services::GetDateFormatter>();
    return fields_.dateFormatter;
}

std::shared_ptr<services::VSKFileManager> CentralManager::fileManagerBehavior() {
    std::lock_guard lock(fields_.subManagersMutex);
    return fields_.fileManagerBehavior;
}

// ---- Reports of the cloud session and the REST router ----

void CentralManager::webSocketIsConnected(cloud::VeskWebSocketManager& session, bool) {
    session_.webSocketIsConnected(session);
}

void CentralManager::webSocketDebugMessages(cloud::VeskWebSocketManager&, const std::string& text) {
    session_.webSocketDebugMessages(text);
}

void CentralManager::webSocketDidReceiveUDPSetup(cloud::VeskWebSocketManager&,
                                                 const std::string& body) {
    session_.webSocketDidReceiveUDPSetup(body);
}

void CentralManager::webSocketDidReceiveUDPTest(cloud::VeskWebSocketManager&,
                                                const std::string& body) {
    session_.webSocketDidReceiveUDPTest(body);
}

void CentralManager::didReceiveRestResponseForType(const nlohmann::json& reply,
                                                   const std::string& type) {
    siteData_.didReceiveRestResponseForType(reply, type);
}

void CentralManager::didReceiveLocationResponse(const nlohmann::json& response) {
    responseProcessing_.didReceiveLocationResponse(response);
}

void CentralManager::didReceiveNotificationResponse(const std::optional<nlohmann::json>& message) {
    responseProcessing_.didReceiveNotificationResponse(message);
}

void CentralManager::didSeeFailureMessagesInWebSocket(const std::string& text) {
    session_.didSeeFailureMessagesInWebSocket(text);
}

// ---- Reports of the sampler, the OS-location wrapper, the scanner and the bus ----

void CentralManager::managerDidUpdateLinearAcceleration(
    sensing::VeskSensorManager&, const sensing::LinearAccelerationSample& s) {
    forwarding_.didUpdateLinearAcceleration(s);
}

void CentralManager::managerDidUpdateGyroscope(sensing::VeskSensorManager&,
                                               const sensing::RotationRateSample& s) {
    forwarding_.didUpdateGyroscope(s);
}

void CentralManager::managerDetectedDeviceMotion(sensing::VeskSensorManager&, bool moving) {
    forwarding_.detectedDeviceMotion(moving);
}

void CentralManager::managerDidUpdateAltimeter(sensing::VeskSensorManager&,
                                               const sensing::PressureSample& s) {
    forwarding_.didUpdateAltimeter(s);
}

void CentralManager::managerDidUpdatedQuaternionData(sensing::VeskSensorManager&,
                                                     const sensing::AttitudeSample& s) {
    forwarding_.didUpdatedQuaternionData(s);
}

void CentralManager::managerDidUpdateLocationAuthorization(sensing::VeskLocationManager&,
                                                           bool authorised) {
    forwarding_.didUpdateLocationAuthorization(authorised);
}

void CentralManager::managerDidReceiveSignificantMovement(sensing::VeskLocationManager&,
                                                          bool moved) {
    forwarding_.didReceiveSignificantMovement(moved);
}

void CentralManager::locationManagerDidRangeBeaconsInRegion(
    sensing::VeskLocationManager&, const std::vector<platform::location::RangedBeacon>& beacons,
    const platform::location::BeaconRegion&) {
    forwarding_.didRangeBeaconsInRegion(beacons);
}

void CentralManager::managerDidUpdateBeaconInRegionAt(
    sensing::VeskBeaconManager&, const std::vector<services::VSKBeacon>& beacons,
    const services::VSKBeaconRegion& region, services::VeskDate date) {
    forwarding_.didUpdateBeaconInRegionAt(beacons, region, date);
}

void CentralManager::managerDidUpdateBluetoothStatus(sensing::VeskBeaconManager&, unsigned status) {
    forwarding_.didUpdateBluetoothStatus(status);
}

void CentralManager::managerRestartScan(sensing::VeskBeaconManager&, const std::string& message) {
    forwarding_.restartScan(message);
}

void CentralManager::managerDidRangeVSKBeaconsInRegion(
    services::VeskCommonDelegateManager&, const std::vector<services::VSKBeacon>& beacons,
    const services::VSKBeaconRegion& region) {
    forwarding_.didRangeVSKBeaconsInRegion(beacons, region);
}

void CentralManager::managerDidUpdateHeading(services::VeskCommonDelegateManager&,
                                             const services::VeskHeadingSample& heading) {
    forwarding_.didUpdateHeading(heading);
}

void CentralManager::managerDidUpdateAppLog(services::VeskCommonDelegateManager&,
                                            const nlohmann::json& log) {
    forwarding_.didUpdateAppLog(log);
}

void CentralManager::managerDidReceiveLocationResponseAndHandle(
    services::VeskCommonDelegateManager&, const nlohmann::json& response, std::int32_t handle) {
    forwarding_.didReceiveLocationResponseAndHandle(response, handle);
}

void CentralManager::managerDidUpdateProximityMinorInOrgName(services::VeskCommonDelegateManager&,
                                                             std::int32_t minor,
                                                             const std::string&) {
    forwarding_.didUpdateProximityMinorInOrgName(minor);
}

void CentralManager::managerDidUpdateTotalConnectionTime(services::VeskCommonDelegateManager&,
                                                         double milliseconds) {
    forwarding_.didUpdateTotalConnectionTime(milliseconds);
}

void CentralManager::managerDidEnterRegion(services::VeskCommonDelegateManager&,
                                           const nlohmann::json& region) {
    forwarding_.didEnterRegion(region);
}

void CentralManager::managerDidExitRegion(services::VeskCommonDelegateManager&,
                                          const nlohmann::json& region) {
    forwarding_.didExitRegion(region);
}

void CentralManager::managerDidUpdateBackendRTTAndDeviceLatencySeqNumWebsocketNum(
    services::VeskCommonDelegateManager&, double backendRTT, double deviceLatency,
    std::int64_t seqNum, std::int64_t websocketNum) {
    forwarding_.didUpdateBackendRTTAndDeviceLatency(backendRTT, deviceLatency, seqNum,
                                                    websocketNum);
}

void CentralManager::managerDidUpdateNetworkLatency(services::VeskCommonDelegateManager&,
                                                    double milliseconds) {
    forwarding_.didUpdateNetworkLatency(milliseconds);
}

void CentralManager::managerDidUpdateUnansweredRequestsCount(services::VeskCommonDelegateManager&,
                                                             std::int64_t count) {
    forwarding_.didUpdateUnansweredRequestsCount(count);
}

void CentralManager::managerDidUpdateTimedOutRequestsCount(services::VeskCommonDelegateManager&,
                                                           std::int64_t count) {
    forwarding_.didUpdateTimedOutRequestsCount(count);
}

void CentralManager::managerDidUpdateDeadReckoningLocationWithXAndY(
    services::VeskCommonDelegateManager&, double x, double y) {
    forwarding_.didUpdateDeadReckoningLocation(x, y);
}

}  // namespace vesk::central
