/*
 * Implements CentralManager: the constructor resolves the platform's runtime and engine, and
 * initialise() applies the field defaults, picks the event bus, registers the manager on it and
 * makes the diagnostics manager, the virtual-beacon manager and the reachability observer. Every
 * other sub-manager is made on first use by its getter, wired to the manager as its weak delegate
 * and kept in a slot of the fields, following the lock rule described below. Only initialise()
 * fills the bus slot, so bus() returns null and sub-managers made before it get no bus. Each
 * delegate callback at the end hands its report, without its sender, to one feature component.
 */
#include "sdk/central/core/central_manager.h"

#include <cstdio>
#include <utility>

#include "platform/storage/key_value_store.h"
#include "platform/storage/paths.h"
#include "sdk/central/core/sensing_defaults.h"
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
#include "sdk/services/logging/console_logger.h"
#include "sdk/services/logging/log_event.h"

namespace vesk::central {

namespace {

// The public host whose reachability stands for access to the internet.
constexpr const char* kPublicReachabilityHost = "www.example.com";

// Gives the text of a flag for the settings line that initialise() logs.
const char* trueFalse(bool value) { return value ? "true" : "false"; }

// Only the engine gets its default here, so that engine() never needs a fallback. The other empty
// members stay empty and are resolved by each getter when it is used. The platform is taken by
// value so that the constructor's member initialiser can pass the moved argument straight through.
CentralPlatform withDefaultEngine(CentralPlatform platform) {
    if (!platform.engine) platform.engine = MobileEngine::shared();
    return platform;
}

// Lowercases ASCII letters only. Every other byte is left as it is, so for example "AB-1c" becomes
// "ab-1c".
std::string lowercase(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

}  // namespace

// Uses new because the constructor is private, which make_shared cannot reach. The manager must be
// owned by a shared_ptr because initialise() and the getters call shared_from_this() and
// weak_from_this().
std::shared_ptr<CentralManager> CentralManager::make(CentralPlatform platform) {
    return std::shared_ptr<CentralManager>(new CentralManager(std::move(platform)));
}

// Each delegate base is given the set of ops that the manager implements. Members are initialised
// in their declared order, and runtime_ and main_ read platform_, so platform_ must stay declared
// before them in the header. No sub-manager is made here, and the fields keep their zero values
// until initialise().
CentralManager::CentralManager(CentralPlatform platform)
    : services::VeskCommonDelegateProtocol(
          services::implementedCommonDelegateOps<CentralManager>()),
      cloud::VeskWebSocketManagerConnectionDelegate(
          {cloud::VeskWebSocketManagerConnectionDelegate::Op::DebugMessages}),
      cloud::VeskRestApiManagerDelegate(
          {cloud::VeskRestApiManagerDelegate::Op::DidSeeFailureMessagesInWebSocket,
           cloud::VeskRestApiManagerDelegate::Op::DidFailRestQueryForType,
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

// Each timer is exchanged for null before it is cancelled, so a timer already taken out elsewhere
// is skipped and none is cancelled twice. The app-state observer is removed in the same way. Only
// the kept internet-reachability monitor was started by internetReachability(), so that is the one
// stopped.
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

// Reads the runtime's clock, so a VirtualRuntime gives its simulated date.
std::string CentralManager::defaultDateText() const { return services::printedDate(now()); }

// ---- Initialisation ----

void CentralManager::initialise(const std::string& orgID, const std::string& orgSecret,
                                bool withFileStores) {
    auto& f = fields_;
    // Both stores are made before the lock is taken, and only their assignment happens under it.
    // Creating them again on a later call replaces the earlier stores.
    if (withFileStores) {
        const auto documents = platform::Paths::documentsDirectory();
        auto drFiles = std::make_shared<services::VSKFileManager>(runtime_, documents / "DR", 10);
        auto behaviorFiles =
            std::make_shared<services::VSKFileManager>(runtime_, documents / "logs", 10);
        std::lock_guard lock(f.subManagersMutex);
        f.fileManager = std::move(drFiles);
        f.fileManagerBehavior = std::move(behaviorFiles);
    }
    // The device ID is the lowercased text of the SDK's UUID. The same value goes into the field
    // defaults and into the bus credentials below.
    const std::string deviceID =
        services::VeskIDGenerator::lowercaseText(services::VeskIDGenerator::getVeskUUID());
    f.setInitialisationDefaults(orgID, orgSecret, deviceID,
                                services::VSKSDKHelper::getSDKBundleVersion());
    process().backgroundComment.set("");

    // The formatted line is well under 256 bytes: about 130 characters of fixed text plus seven
    // flags of at most five characters each. snprintf would truncate anything longer rather than
    // overflow.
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

    // The bus is stored in its slot before the manager registers on it. That way bus() already
    // returns it to the handlers the bus may call, and to the virtual-beacon and diagnostics
    // managers made next.
    std::shared_ptr<services::VeskCommonDelegateManager> bus =
        platform_.bus ? platform_.bus : services::VeskCommonDelegateManager::sharedInstance();
    {
        std::lock_guard lock(f.subManagersMutex);
        f.veskCommonDelegateManagerInstance = bus;
    }
    // The bus's registration is made outside the sub-manager lock, as the lock rule below
    // requires.
    bus->addDelegate(shared_from_this());
    // This must follow the bus assignment, because the choice between the shared virtual-beacon
    // manager and a manager of its own compares bus() with the shared bus.
    takeVirtualBeaconManager();
    makeDiagnosticsManager();
    bus->setVeskIDOrgIDOrgSecret(deviceID, orgID, orgSecret);

    // "%f" writes six decimals; for example, 5 minutes is stored as "5.000000". The store's
    // synchronize result is ignored.
    std::snprintf(line, sizeof line, "%f", f.defaultBackgroundRestDurationInMins.load());
    const auto defaults = platform::KeyValueStore::standard();
    defaults->set("vesk_rest", line);
    (void)defaults->synchronize();

    startReachabilityObserver();
    fieldTests_.initializeTestData();
}

// Unlike the other sub-managers, this one is assigned rather than kept-first, so each initialise()
// call replaces the diagnostics manager. It is wired and added to the bus before the lock is
// taken, and stored last.
void CentralManager::makeDiagnosticsManager() {
    auto diagnostics = services::VeskDiagnosticsManager::create(runtime_);
    diagnostics->setDelegate(shared_from_this());
    const auto b = bus();
    diagnostics->setVeskCommonDelegateManagerInstance(b);
    if (b) b->addDelegate(diagnostics);
    std::lock_guard lock(fields_.subManagersMutex);
    fields_.veskDiagnosticsManager = std::move(diagnostics);
}

// Called for its side effect alone: the getter makes and keeps the manager.
void CentralManager::takeVirtualBeaconManager() { (void)veskVirtualBeaconManagerInstance(); }

// The getter makes the monitor and, when it is kept, starts its notifier.
void CentralManager::startReachabilityObserver() { (void)internetReachability(); }

// ---- Sub-managers ----
//
// The sub-manager lock guards the slots alone. A sub-manager is made and wired with no lock of the
// manager held, then kept under the lock unless another thread kept one first. Making one registers
// with the bus or calls into components that take locks of their own, and the bus holds its lock
// while it delivers to the manager, whose handlers read these slots: holding the sub-manager lock
// across such a call would order the two locks both ways. A loser is released after the lock.

template <class T>
std::shared_ptr<T> CentralManager::keptSubManager(const std::shared_ptr<T>& slot) const {
    // Returns a copy of the pointer taken under the lock, so the caller keeps its own reference
    // even if the slot is cleared afterwards.
    std::lock_guard lock(fields_.subManagersMutex);
    return slot;
}

// When two threads race, the first one to store wins and both get the same pointer. The loser's
// object is released when the caller's copy goes out of scope, which is after the lock.
template <class T>
std::shared_ptr<T> CentralManager::keepFirstSubManager(std::shared_ptr<T>& slot,
                                                       const std::shared_ptr<T>& made) {
    std::lock_guard lock(fields_.subManagersMutex);
    if (!slot) slot = made;
    return slot;
}

std::shared_ptr<services::VeskCommonDelegateManager> CentralManager::bus() const {
    // Null until initialise() has run.
    return keptSubManager(fields_.veskCommonDelegateManagerInstance);
}

std::shared_ptr<services::VeskDiagnosticsManager> CentralManager::diagnosticsManager() const {
    return keptSubManager(fields_.veskDiagnosticsManager);
}

std::shared_ptr<cloud::VeskWebSocketManager> CentralManager::webSocketManagerInstance() {
    auto& f = fields_;
    if (auto kept = keptSubManager(f.webSocketManager)) return kept;
    // An unset host gives an empty URL. A session that loses the race below has already been fully
    // wired, and it is dropped when `session` goes out of scope.
    auto session = cloud::VeskWebSocketManager::initWithUrlWithVenueIDWithVenuePassword(
        f.hostUri.get().value_or(""), f.venueId.get(), f.venuePassword.get(), runtime_,
        platform_.cloudTransport);
    // A weak pointer, so the session does not keep the manager alive.
    session->setUdpDelegate(
        std::weak_ptr<cloud::VeskWebSocketManagerUDPDelegate>(shared_from_this()));
    session->setVeskCommonDelegateManagerInstance(bus());
    session->setCommonDelegateManager();
    session->setIfShouldSendAlerts(f.shouldSendAlerts);
    return keepFirstSubManager(f.webSocketManager, session);
}

std::shared_ptr<cloud::VeskWebSocketManager> CentralManager::currentWebSocketManager() {
    return keptSubManager(fields_.webSocketManager);
}

void CentralManager::dropWebSocketManager() {
    std::shared_ptr<cloud::VeskWebSocketManager> dropped;
    // `dropped` is declared before the guard, so it is destroyed after the guard. The session's
    // destructor therefore runs with the lock already released.
    std::lock_guard lock(fields_.subManagersMutex);
    dropped = std::move(fields_.webSocketManager);
}

std::shared_ptr<cloud::VeskRestApiManager> CentralManager::restApiManagerInstance() {
    auto router = keptSubManager(fields_.restApiManager);
    if (!router) {
        // Calling webSocketManagerInstance() makes a session when there is none, so the router is
        // always built on a session. A router made after dropWebSocketManager() still keeps the
        // session it was built with.
        auto made = cloud::VeskRestApiManager::initWithWebSocketManager(webSocketManagerInstance());
        made->setVeskCommonDelegateManagerInstance(bus());
        router = keepFirstSubManager(fields_.restApiManager, made);
        // A router that lost the race has already made itself the session's delegate: hand the
        // session back to the router that is kept.
        if (router != made) {
            if (auto session = router->veskWebSocketManager()) router->setWebDelegate(session);
        }
    }
    // This runs on every call, including for a router that was already kept.
    router->setDelegate(std::weak_ptr<cloud::VeskRestApiManagerDelegate>(shared_from_this()));
    return router;
}

std::shared_ptr<cloud::VeskRestApiManager> CentralManager::currentRestApiManager() const {
    return keptSubManager(fields_.restApiManager);
}

std::shared_ptr<cloud::VSKUDPManager> CentralManager::udpManager() {
    return keptSubManager(fields_.udpManager);
}

void CentralManager::replaceUdpChannel(const std::string& host, std::uint16_t port,
                                       const nlohmann::json& config) {
    // The earlier channel gives its local port up before the new one binds it. A request tick may
    // still hold the old channel for a moment: its socket is closed all the same.
    std::shared_ptr<cloud::VSKUDPManager> earlier;
    {
        std::lock_guard lock(fields_.subManagersMutex);
        // Emptying the slot first makes udpManager() return null while the channel is rebuilt.
        earlier = std::exchange(fields_.udpManager, nullptr);
    }
    // The socket is closed outside the lock.
    if (earlier && earlier->udpSocket()) earlier->udpSocket()->close();
    earlier.reset();
    auto channel =
        cloud::VSKUDPManager::initWithHostAndPort(host, port, runtime_, platform_.udpSocket);
    // A port that cannot be bound is reported, not acted on: the test probe shows whether the
    // channel works.
    if (auto bound = channel->listenDataWithError(); !bound) {
        services::VSKLogger::error("UDP: " + bound.error().message);
        services::VeskLogEvent::logWarnMessage("UDP: " + bound.error().message, logCaller());
    }
    // The channel is configured and stored even when binding failed.
    channel->setUdpConfig(config);
    std::lock_guard lock(fields_.subManagersMutex);
    fields_.udpManager = std::move(channel);
}

std::shared_ptr<sensing::VeskBeaconManager> CentralManager::beaconManagerInstance() {
    auto& f = fields_;
    if (auto kept = keptSubManager(f.beaconManager)) return kept;
    std::shared_ptr<sensing::VeskBeaconManager> scanner;
    // A factory of the platform wins. Next comes the shared scanner, but only on the process
    // runtime. Otherwise the manager makes a scanner of its own on runtime_.
    if (platform_.beaconManager) {
        scanner = platform_.beaconManager();
    } else if (&runtime_ == &platform::processRuntime()) {
        scanner = sensing::VeskBeaconManager::sharedInstance();
    } else {
        scanner = sensing::VeskBeaconManager::create(runtime_);
    }
    // A null scanner from the factory is not kept, so the next call tries again.
    if (!scanner) return nullptr;
    // Both background mode and wakeup mode follow shouldWakeupApp. The app type is written each
    // time a scanner is made here.
    scanner->enableBackgroundMode(f.shouldWakeupApp);
    scanner->enableWakeupMode(f.shouldWakeupApp);
    f.veskCentralManagerAppType = f.shouldWorkInBackground ? 2 : 0;
    scanner->setDelegate(std::weak_ptr<sensing::VeskBeaconManagerDelegate>(shared_from_this()));
    const std::string venue = f.venueId.get();
    // An empty venue ID sets neither the org ID nor the default UUID. The UUID is set only when
    // makeUUIDFromString() accepts the venue text, and it is passed lowercased.
    if (!venue.empty()) {
        scanner->setOrgID(venue);
        if (auto uuid = makeUUIDFromString(venue, logCaller_)) {
            scanner->setDefaultKZTUUID(lowercase(*uuid));
        }
    }
    scanner->setVeskCommonDelegateManagerInstance(bus());
    // This makes the filter list when there is none yet, so the scanner and later users share one
    // list.
    scanner->setVeskFilterListManager(veskFilterListManager());
    scanner->setModel(services::VSKDeviceHelper::getDeviceModel());
    return keepFirstSubManager(f.beaconManager, scanner);
}

std::shared_ptr<sensing::VeskFilterListManager> CentralManager::veskFilterListManager() {
    if (auto kept = keptSubManager(fields_.filterListManager)) return kept;
    // The new list is made even when another thread has already kept one; the loser is then
    // released.
    return keepFirstSubManager(fields_.filterListManager,
                               std::make_shared<sensing::VeskFilterListManager>());
}

std::shared_ptr<sensing::VeskLocationManager> CentralManager::currentLocationManager() {
    return keptSubManager(fields_.locationManager);
}

std::shared_ptr<sensing::VeskLocationManager> CentralManager::locationManagerInstance() {
    auto& f = fields_;
    if (auto kept = keptSubManager(f.locationManager)) return kept;
    const QBLEList beacons = f.qBLEList.get();
    // This runs only when a wrapper is about to be made, so it happens on first use and again
    // after dropLocationManager(). Each entry's key, the UUID, is stored and its majors are
    // ignored. For example, a list with two UUIDs is saved as a JSON array of two strings.
    if (!beacons.empty() && f.shouldWakeupApp) {
        nlohmann::json uuids = nlohmann::json::array();
        for (const auto& [uuid, majors] : beacons) uuids.push_back(uuid);
        const auto defaults = platform::KeyValueStore::standard();
        defaults->set("vesk_ibeacon", uuids);
        (void)defaults->synchronize();
    }
    auto wrapper = sensing::VeskLocationManager::create(runtime_, platform_.locationManager);
    wrapper->setDelegate(std::weak_ptr<sensing::VeskLocationManagerDelegate>(shared_from_this()));
    wrapper->setVeskCommonDelegateManagerInstance(bus());
    return keepFirstSubManager(f.locationManager, wrapper);
}

void CentralManager::dropLocationManager() {
    std::shared_ptr<sensing::VeskLocationManager> wrapper;
    {
        std::lock_guard lock(fields_.subManagersMutex);
        // The wrapper is stopped after the lock is released, so stop() runs with no lock of the
        // manager held.
        wrapper = std::move(fields_.locationManager);
    }
    if (wrapper) wrapper->stop();
}

std::shared_ptr<sensing::VeskSensorManager> CentralManager::sensorManagerInstance() {
    if (auto kept = keptSubManager(fields_.sensorManager)) return kept;
    // Built on runtime_ with the platform's motion factory. An empty factory is passed through as
    // it is.
    auto sampler = sensing::VeskSensorManager::create(runtime_, platform_.motion);
    sampler->setDelegate(std::weak_ptr<sensing::VeskSensorManagerDelegate>(shared_from_this()));
    sampler->setVeskCommonDelegateManager(bus());
    return keepFirstSubManager(fields_.sensorManager, sampler);
}

std::shared_ptr<sensing::VeskVirtualBeaconManager>
CentralManager::veskVirtualBeaconManagerInstance() {
    if (auto kept = keptSubManager(fields_.virtualBeaconManager)) return kept;
    const auto b = bus();
    std::shared_ptr<sensing::VeskVirtualBeaconManager> made;
    // The shared manager is used only when both the runtime and the bus are the process's own. A
    // custom runtime or bus gets a manager of its own on them.
    if (platform_.virtualBeaconManager) {
        made = platform_.virtualBeaconManager();
    } else if (&runtime_ == &platform::processRuntime() &&
               b == services::VeskCommonDelegateManager::sharedInstance()) {
        made = sensing::VeskVirtualBeaconManager::sharedInstance();
    } else {
        made = sensing::VeskVirtualBeaconManager::create(runtime_, b);
    }
    return keepFirstSubManager(fields_.virtualBeaconManager, made);
}

platform::location::AuthorizationStatus CentralManager::locationAuthorizationStatus() {
    auto os = keptSubManager(fields_.osLocationStatus);
    if (!os) {
        // This monitor is made on the main queue and kept only to read the OS status. A null
        // result leaves the slot empty, and the call reports NotDetermined.
        const auto factory = platform_.locationManager
                                 ? platform_.locationManager
                                 : platform::location::locationManagerFactory();
        os = keepFirstSubManager(fields_.osLocationStatus, factory(main_));
    }
    return os ? os->authorizationStatus() : platform::location::AuthorizationStatus::NotDetermined;
}

std::shared_ptr<MicroLocationSeam> CentralManager::veskMicroLocationManagerInstance() {
    if (auto kept = keptSubManager(fields_.microLocationManager)) return kept;
    // The default is micro-location on bus(), which is null before initialise().
    std::shared_ptr<MicroLocationSeam> made = platform_.microLocation
                                                  ? platform_.microLocation()
                                                  : std::make_shared<SensingMicroLocation>(bus());
    return keepFirstSubManager(fields_.microLocationManager, made);
}

std::shared_ptr<TransmitterSeam> CentralManager::transmitterInstance(bool create) {
    auto kept = keptSubManager(fields_.transmitter);
    // With `create` false, this never makes a transmitter and returns null when none is kept.
    if (kept || !create) return kept;
    std::shared_ptr<TransmitterSeam> made = platform_.transmitter
                                                ? platform_.transmitter()
                                                : std::make_shared<SensingTransmitter>(runtime_);
    return keepFirstSubManager(fields_.transmitter, made);
}

std::shared_ptr<ProximitySeam> CentralManager::proximityManager() {
    if (auto kept = keptSubManager(fields_.proximityManager)) return kept;
    // The app's proximity delegate as it is now; a later one is not passed on.
    std::shared_ptr<ProximitySeam> made =
        platform_.proximity
            ? platform_.proximity()
            : std::make_shared<SensingProximity>(runtime_, fields_.proximityDelegate.get());
    return keepFirstSubManager(fields_.proximityManager, made);
}

std::shared_ptr<platform::HttpClient> CentralManager::httpClient() const {
    // Resolved again on every call and never kept, so the platform's client wins whenever one is
    // set.
    return platform_.httpClient ? platform_.httpClient : platform::HttpClient::shared();
}

std::shared_ptr<platform::Reachability> CentralManager::internetReachability() {
    if (auto kept = keptSubManager(fields_.internetReachability)) return kept;
    const auto factory =
        platform_.reachability ? platform_.reachability : platform::reachabilityFactory();
    // An empty target is used for this monitor. A null monitor is not kept, so the next call tries
    // again.
    auto made = factory(platform::ReachabilityTarget{}, runtime_);
    if (!made) return nullptr;
    auto kept = keepFirstSubManager(fields_.internetReachability, made);
    // Only the monitor that is kept watches.
    if (kept == made) {
        std::weak_ptr<CentralManager> weak = weak_from_this();
        // The notifier calls back on the main queue. The weak capture lets the manager be
        // destroyed while the notifier is still set.
        made->startNotifier(main_, [weak] {
            if (auto self = weak.lock()) self->background().reachabilityChanged();
        });
    }
    return kept;
}

std::shared_ptr<platform::Reachability> CentralManager::internetReachabilityNow() {
    if (auto kept = keptSubManager(fields_.internetReachabilityNow)) return kept;
    const auto factory =
        platform_.reachability ? platform_.reachability : platform::reachabilityFactory();
    // Unlike internetReachability(), no notifier is started for this monitor. A null monitor
    // leaves the slot empty, and the next call makes one again.
    return keepFirstSubManager(
        fields_.internetReachabilityNow,
        factory(platform::ReachabilityTarget{kPublicReachabilityHost}, runtime_));
}

std::shared_ptr<services::GetDateFormatter> CentralManager::getDateFormatterInstance() {
    if (auto kept = keptSubManager(fields_.dateFormatter)) return kept;
    return keepFirstSubManager(fields_.dateFormatter,
                               std::make_shared<services::GetDateFormatter>());
}

std::shared_ptr<services::VSKFileManager> CentralManager::fileManagerBehavior() {
    // Null unless initialise() ran with `withFileStores`.
    return keptSubManager(fields_.fileManagerBehavior);
}

// ---- Reports of the cloud session and the REST router ----

void CentralManager::webSocketIsConnected(cloud::VeskWebSocketManager& session, bool) {
    // The connected flag is not passed on; Session gets the session object alone.
    session_.webSocketIsConnected(session);
}

void CentralManager::webSocketDebugMessages(cloud::VeskWebSocketManager&, const std::string& text) {
    session_.webSocketDebugMessages(text);
}

// The raw body is passed on; Session reads it, and a valid setup leads to replaceUdpChannel().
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
    // REST replies, keyed by query type, go to SiteData, and so do failed queries.
    siteData_.didReceiveRestResponseForType(reply, type);
}

void CentralManager::didReceiveLocationResponse(const nlohmann::json& response) {
    responseProcessing_.didReceiveLocationResponse(response);
}

// The pointer is passed through unchanged, including when it is null.
void CentralManager::didReceiveNotificationResponse(const nlohmann::json* message) {
    responseProcessing_.didReceiveNotificationResponse(message);
}

void CentralManager::didSeeFailureMessagesInWebSocket(const std::string& text) {
    session_.didSeeFailureMessagesInWebSocket(text);
}

void CentralManager::didFailRestQueryForType(const std::string& type) {
    siteData_.didFailRestQueryForType(type);
}

// ---- Reports of the sampler, the OS-location wrapper, the scanner and the bus ----

void CentralManager::managerDidUpdateLinearAcceleration(
    sensing::VeskSensorManager&, const sensing::LinearAccelerationSample& s) {
    // Each sensor, location, scanner and bus report goes to Forwarding on the thread that
    // delivered it, without its sender.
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

// The date is passed on as the scanner gave it.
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
    services::VeskCommonDelegateManager&, const platform::ReceivedJson& response,
    std::int32_t handle) {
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

void CentralManager::managerDidUpdateConnectionStats(services::VeskCommonDelegateManager&,
                                                     const nlohmann::json& stats) {
    forwarding_.didUpdateConnectionStats(stats);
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
    // The two counters are passed on with the latencies, without change.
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
