// CentralManager: the implementation behind VSKCentralManager, the sub-managers' listener.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "platform/runtime/runtime.h"
#include "sdk/central/central_platform.h"
#include "sdk/central/core/fields.h"
#include "sdk/central/core/process_state.h"
#include "sdk/central/vsk_central_manager.h"
#include "sdk/cloud/rest/vesk_rest_api_manager.h"
#include "sdk/cloud/session/vesk_web_socket_manager_delegates.h"
#include "sdk/sensing/beacon_manager_delegate.h"
#include "sdk/sensing/location_manager.h"
#include "sdk/sensing/sensor_manager.h"
#include "sdk/services/common_delegate_protocol.h"
#include "sdk/services/diagnostics/diagnostics_send_protocol.h"
#include "sdk/services/logging/log_caller.h"

// The features, one component each (see README.md).
#include "sdk/central/app_location/app_modified_location.h"
#include "sdk/central/background/background.h"
#include "sdk/central/callbacks/forwarding.h"
#include "sdk/central/engine/engine_exchange.h"
#include "sdk/central/field_tests/field_tests.h"
#include "sdk/central/maps/maps.h"
#include "sdk/central/request/request_builder.h"
#include "sdk/central/request/request_tick.h"
#include "sdk/central/response/health_check.h"
#include "sdk/central/response/response_processing.h"
#include "sdk/central/session/session.h"
#include "sdk/central/site_data/site_data.h"
#include "sdk/central/uploads/uploads.h"

namespace vesk::central {

class CentralEngine;

// The one object behind the app's VSKCentralManager. It holds the fields (CentralFields), the
// sub-managers it makes on first use and one component per feature; it is the listener of every
// sub-manager (event bus, cloud session, REST router, scanner, OS location, motion sampler,
// diagnostics) and passes each report to the component of its feature. Components reach each
// other and the shared state through it.
class CentralManager final : public VSKCentralManager,
                             public services::VeskCommonDelegateProtocol,
                             public cloud::VeskWebSocketManagerConnectionDelegate,
                             public cloud::VeskWebSocketManagerUDPDelegate,
                             public cloud::VeskRestApiManagerDelegate,
                             public sensing::VeskBeaconManagerDelegate,
                             public sensing::VeskLocationManagerDelegate,
                             public sensing::VeskSensorManagerDelegate,
                             public services::VeskDiagnosticsSendProtocol,
                             public std::enable_shared_from_this<CentralManager> {
public:
    // A manager with every field at zero (the plain initialiser); initialise() gives the defaults.
    static std::shared_ptr<CentralManager> make(CentralPlatform platform);
    ~CentralManager() override;

    // Initialisation with credentials: every default of the fields table, the event-bus
    // registration, a new diagnostics manager, "vesk_rest" and the reachability observer.
    // `withFileStores` also makes the two daily-log stores (creation with credentials only).
    void initialise(const std::string& orgID, const std::string& orgSecret, bool withFileStores);

    // ---- Shared state ----
    CentralFields& fields() { return fields_; }
    const CentralFields& fields() const { return fields_; }
    static CentralProcessState& process() { return centralProcessState(); }
    platform::Runtime& runtime() const { return runtime_; }
    const platform::QueuePtr& mainQueue() const { return main_; }
    // The caller of the manager's SDK log entries (tag "VSKCentralManager").
    const services::LogCaller& logCaller() const { return logCaller_; }
    // Wall time, seconds since 1970.
    services::VeskDate now() const { return runtime_.clock().now(); }
    // A queue label: the SDK's prefix, "sdk." and the name.
    static std::string queueLabel(const std::string& name) { return "com.vesk.sdk." + name; }
    // The date in its default text form ("2026-01-01 00:00:00 +0000").
    std::string defaultDateText() const;

    // ---- The app's delegate ----
    // Calls `member` on the delegate with this manager and `args` when a delegate is set and
    // implements `op`; on the calling thread.
    template <class... P, class... A>
    void tellApp(VSKCentralManagerDelegateOp op,
                 void (VSKCentralManagerDelegate::*member)(VSKCentralManager&, P...), A&&... args) {
        auto delegate = fields_.delegate.get().lock();
        if (delegate && delegate->implements(op)) {
            ((*delegate).*member)(*this, std::forward<A>(args)...);
        }
    }
    // The same on the main queue: at once when already there (the arguments as given), otherwise
    // later with copies of the arguments.
    template <class... P, class... A>
    void tellAppOnMain(VSKCentralManagerDelegateOp op,
                       void (VSKCentralManagerDelegate::*member)(VSKCentralManager&, P...),
                       A&&... args) {
        if (main_->isCurrent()) {
            tellApp(op, member, std::forward<A>(args)...);
            return;
        }
        std::weak_ptr<CentralManager> weak = weak_from_this();
        main_->post(
            [weak, op, member, ... args = std::decay_t<A>(std::forward<A>(args))]() mutable {
                if (auto self = weak.lock()) self->tellApp(op, member, std::move(args)...);
            });
    }

    // ---- Sub-managers, made on first use and kept ----
    std::shared_ptr<services::VeskCommonDelegateManager> bus() const;
    std::shared_ptr<services::VeskDiagnosticsManager> diagnosticsManager() const;
    std::shared_ptr<cloud::VeskWebSocketManager> webSocketManagerInstance();
    // The current session without making one (null when none).
    std::shared_ptr<cloud::VeskWebSocketManager> currentWebSocketManager();
    // Drops the session; the next webSocketManagerInstance() makes a fresh one.
    void dropWebSocketManager();
    // The REST router, attached to the current session; its delegate is set again on every call.
    std::shared_ptr<cloud::VeskRestApiManager> restApiManagerInstance();
    // The router without making one (null when none).
    std::shared_ptr<cloud::VeskRestApiManager> currentRestApiManager() const;
    // The UDP channel of the last valid setup answer (null before one).
    std::shared_ptr<cloud::VSKUDPManager> udpManager();
    // Replaces the UDP channel by one for `host`:`port`, binds it and gives it `config`.
    void replaceUdpChannel(const std::string& host, std::uint16_t port,
                           const nlohmann::json& config);
    std::shared_ptr<sensing::VeskBeaconManager> beaconManagerInstance();
    std::shared_ptr<sensing::VeskFilterListManager> veskFilterListManager();
    std::shared_ptr<sensing::VeskLocationManager> locationManagerInstance();
    // The OS-location wrapper without making one (null when none).
    std::shared_ptr<sensing::VeskLocationManager> currentLocationManager();
    // Stops and forgets the OS-location wrapper; the next use makes a new one.
    void dropLocationManager();
    std::shared_ptr<sensing::VeskSensorManager> sensorManagerInstance();
    std::shared_ptr<sensing::VeskVirtualBeaconManager> veskVirtualBeaconManagerInstance();
    // The OS's location authorisation status.
    platform::location::AuthorizationStatus locationAuthorizationStatus();
    std::shared_ptr<MicroLocationSeam> veskMicroLocationManagerInstance();
    std::shared_ptr<TransmitterSeam> transmitterInstance(bool create);
    // The proximity calculator, made on first use with the app's proximity delegate of that moment.
    std::shared_ptr<ProximitySeam> proximityManager();
    // The HTTPS client of the floor-plan downloads.
    std::shared_ptr<platform::HttpClient> httpClient() const;
    std::shared_ptr<platform::Reachability> internetReachability();
    std::shared_ptr<platform::Reachability> internetReachabilityNow();
    std::shared_ptr<services::GetDateFormatter> getDateFormatterInstance();
    std::shared_ptr<services::VSKFileManager> fileManagerBehavior();
    const CentralPlatform& platform() const { return platform_; }
    // The on-device engine.
    CentralEngine* engine() const { return platform_.engine.get(); }

    // ---- Components ----
    Session& session() { return session_; }
    Background& background() { return background_; }
    RequestBuilder& requestBuilder() { return requestBuilder_; }
    RequestTick& requestTick() { return requestTick_; }
    EngineExchange& engineExchange() { return engineExchange_; }
    ResponseProcessing& responseProcessing() { return responseProcessing_; }
    HealthCheck& healthCheck() { return healthCheck_; }
    Forwarding& forwarding() { return forwarding_; }
    SiteData& siteData() { return siteData_; }
    const SiteData& siteData() const { return siteData_; }
    Maps& maps() { return maps_; }
    Uploads& uploads() { return uploads_; }
    FieldTests& fieldTests() { return fieldTests_; }
    AppModifiedLocation& appModifiedLocation() { return appModifiedLocation_; }

    // ---- Cloud session (Session) ----
    void webSocketIsConnected(cloud::VeskWebSocketManager& session, bool isConnected) override;
    void webSocketDebugMessages(cloud::VeskWebSocketManager& session,
                                const std::string& text) override;
    void webSocketDidReceiveUDPSetup(cloud::VeskWebSocketManager& session,
                                     const std::string& body) override;
    void webSocketDidReceiveUDPTest(cloud::VeskWebSocketManager& session,
                                    const std::string& body) override;

    // ---- REST router: replies (SiteData), responses and notifications (ResponseProcessing),
    // failure texts (Session) ----
    void didReceiveRestResponseForType(const nlohmann::json& reply,
                                       const std::string& type) override;
    void didReceiveLocationResponse(const nlohmann::json& response) override;
    void didReceiveNotificationResponse(const nlohmann::json* message) override;
    void didSeeFailureMessagesInWebSocket(const std::string& text) override;
    void didFailRestQueryForType(const std::string& type) override;

    // ---- Motion sampler, OS-location wrapper and scanner (Forwarding) ----
    void managerDidUpdateLinearAcceleration(sensing::VeskSensorManager&,
                                            const sensing::LinearAccelerationSample& s) override;
    void managerDidUpdateGyroscope(sensing::VeskSensorManager&,
                                   const sensing::RotationRateSample& s) override;
    void managerDetectedDeviceMotion(sensing::VeskSensorManager&, bool moving) override;
    void managerDidUpdateAltimeter(sensing::VeskSensorManager&,
                                   const sensing::PressureSample& s) override;
    void managerDidUpdatedQuaternionData(sensing::VeskSensorManager&,
                                         const sensing::AttitudeSample& s) override;
    void managerDidUpdateLocationAuthorization(sensing::VeskLocationManager&,
                                               bool authorised) override;
    void managerDidReceiveSignificantMovement(sensing::VeskLocationManager&, bool moved) override;
    void locationManagerDidRangeBeaconsInRegion(
        sensing::VeskLocationManager&, const std::vector<platform::location::RangedBeacon>& beacons,
        const platform::location::BeaconRegion&) override;
    void managerDidUpdateBeaconInRegionAt(sensing::VeskBeaconManager&,
                                          const std::vector<services::VSKBeacon>& beacons,
                                          const services::VSKBeaconRegion& region,
                                          services::VeskDate date) override;
    void managerDidUpdateBluetoothStatus(sensing::VeskBeaconManager&, unsigned status) override;
    void managerRestartScan(sensing::VeskBeaconManager&, const std::string& message) override;

    // ---- Event bus (Forwarding) ----
    void managerDidRangeVSKBeaconsInRegion(services::VeskCommonDelegateManager&,
                                           const std::vector<services::VSKBeacon>& beacons,
                                           const services::VSKBeaconRegion& region) override;
    void managerDidUpdateHeading(services::VeskCommonDelegateManager&,
                                 const services::VeskHeadingSample& heading) override;
    void managerDidUpdateAppLog(services::VeskCommonDelegateManager&,
                                const nlohmann::json& log) override;
    void managerDidReceiveLocationResponseAndHandle(services::VeskCommonDelegateManager&,
                                                    const platform::ReceivedJson& response,
                                                    std::int32_t handle) override;
    void managerDidUpdateProximityMinorInOrgName(services::VeskCommonDelegateManager&,
                                                 std::int32_t minor,
                                                 const std::string& orgName) override;
    void managerDidUpdateTotalConnectionTime(services::VeskCommonDelegateManager&,
                                             double milliseconds) override;
    void managerDidUpdateConnectionStats(services::VeskCommonDelegateManager&,
                                         const nlohmann::json& stats) override;
    void managerDidEnterRegion(services::VeskCommonDelegateManager&,
                               const nlohmann::json& region) override;
    void managerDidExitRegion(services::VeskCommonDelegateManager&,
                              const nlohmann::json& region) override;
    void managerDidUpdateBackendRTTAndDeviceLatencySeqNumWebsocketNum(
        services::VeskCommonDelegateManager&, double backendRTT, double deviceLatency,
        std::int64_t seqNum, std::int64_t websocketNum) override;
    void managerDidUpdateNetworkLatency(services::VeskCommonDelegateManager&,
                                        double milliseconds) override;
    void managerDidUpdateUnansweredRequestsCount(services::VeskCommonDelegateManager&,
                                                 std::int64_t count) override;
    void managerDidUpdateTimedOutRequestsCount(services::VeskCommonDelegateManager&,
                                               std::int64_t count) override;
    void managerDidUpdateDeadReckoningLocationWithXAndY(services::VeskCommonDelegateManager&,
                                                        double x, double y) override;
    // ---- Diagnostics manager: uploads and analytics (Uploads), accuracy reports (FieldTests) ----
    void didUpdateMetrics(const nlohmann::json& linkStatistics) override;
    void didUpdateLogs(const nlohmann::json& logs) override;
    void didUpdateDiagnostics(const nlohmann::json& uuidToMinors) override;
    void didUpdateSDKLogs(const std::optional<nlohmann::json>& logs) override;
    void didUpdateLatency(double milliseconds) override;
    void didUpdateUnansweredRequests(const std::map<std::int32_t, double>& requests) override;
    void
    didUpdateErrorWithActualXActualYCalculatedXCalculatedYMapIdWithPleInterceptCalculatedMotion(
        double error, double actualX, double actualY, double calculatedX, double calculatedY,
        const std::optional<std::string>& mapId, std::int32_t ple, std::int32_t intercept,
        bool calculatedMotion) override;

private:
    explicit CentralManager(CentralPlatform platform);
    void makeDiagnosticsManager();
    void takeVirtualBeaconManager();
    void startReachabilityObserver();
    // The sub-manager in `slot`, read under the sub-manager lock.
    template <class T>
    std::shared_ptr<T> keptSubManager(const std::shared_ptr<T>& slot) const;
    // Puts `made` in `slot` unless one is there already, and returns the one kept.
    template <class T>
    std::shared_ptr<T> keepFirstSubManager(std::shared_ptr<T>& slot,
                                           const std::shared_ptr<T>& made);

    const CentralPlatform platform_;
    platform::Runtime& runtime_;
    const platform::QueuePtr main_;
    const services::LogCaller logCaller_;
    CentralFields fields_;

    Session session_{*this};
    Background background_{*this};
    RequestBuilder requestBuilder_{*this};
    RequestTick requestTick_{*this};
    EngineExchange engineExchange_{*this};
    ResponseProcessing responseProcessing_{*this};
    HealthCheck healthCheck_{*this};
    Forwarding forwarding_{*this};
    SiteData siteData_{*this};
    Maps maps_{*this};
    Uploads uploads_{*this};
    FieldTests fieldTests_{*this};
    AppModifiedLocation appModifiedLocation_{*this};
};

}  // namespace vesk::central
