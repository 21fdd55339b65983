// CentralFields: every field of the central manager, in one place, with its default.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/app/application.h"
#include "platform/base/guarded.h"
#include "platform/network/reachability.h"
#include "platform/runtime/timer.h"
#include "sdk/central/core/compass_sample.h"
#include "sdk/central/core/sample_series.h"
#include "sdk/central/field_tests/field_test_state.h"
#include "sdk/central/request/offline_request_cache.h"
#include "sdk/central/request/request_one_shots.h"
#include "sdk/central/site_data/beacon_lists.h"
#include "sdk/central/vsk_central_manager_delegate.h"
#include "sdk/sensing/sensor_manager.h"
#include "sdk/services/bus_types.h"
#include "sdk/services/helpers/date_formatter.h"
#include "sdk/services/models/geometry.h"
#include "sdk/services/models/image.h"
#include "sdk/services/models/map.h"
#include "sdk/services/models/point.h"

namespace vesk::services {
class VeskCommonDelegateManager;
class VeskDiagnosticsManager;
class VSKFileManager;
}  // namespace vesk::services
namespace vesk::cloud {
class VeskWebSocketManager;
class VeskRestApiManager;
class VSKUDPManager;
}  // namespace vesk::cloud
namespace vesk::sensing {
class VeskBeaconManager;
class VeskFilterListManager;
class VeskLocationManager;
class VeskSensorManager;
class VeskVirtualBeaconManager;
class VSKProximityDelegate;
}  // namespace vesk::sensing
namespace vesk::platform::location {
class LocationManager;
}

namespace vesk::central {

class MicroLocationSeam;
class ProximitySeam;
class TransmitterSeam;

// Field kinds. The manager's flags, counters and texts are written and read from the main queue,
// the timer queues, the sensing queues and the app's threads: scalars are atomics, everything else
// a value under its own lock.
using Flag = std::atomic<bool>;
using Int = std::atomic<std::int64_t>;
using Int32 = std::atomic<std::int32_t>;
using UInt = std::atomic<std::uint64_t>;
using Real = std::atomic<double>;
template <class T>
using Locked = platform::Guarded<T>;
using Text = Locked<std::string>;
using MaybeText = Locked<std::optional<std::string>>;
using MaybeDate = Locked<std::optional<services::VeskDate>>;

// The invalid geographic coordinate (no position).
inline constexpr services::Coordinate2D kInvalidCoordinate{-180.0, -180.0};

// Every field of one central manager. A new manager (and the shared one until its organisation is
// set) has every field zero, false, empty or null, as declared here; setInitialisationDefaults()
// then gives the fields that initialisation sets their defaults, in the order of the defaults
// table (the side effects that the table interleaves are the creation code's). The comment after
// a field gives its default after initialisation, when it has one.
struct CentralFields {
    // Sets the defaults of initialisation (both creation with credentials and
    // setOrgIDAndOrgSecret), from the organisation's id and secret, the device id and the SDK's
    // version text.
    void setInitialisationDefaults(const std::string& orgID, const std::string& orgSecret,
                                   const std::string& deviceID,
                                   const std::optional<std::string>& sdkBundleVersion);

    // ---- Identity, endpoint and topics ----
    MaybeText sdkVersion;     // the SDK bundle version
    Text currentDRMapID;      // ""
    Text venueId;             // the organisation id
    Text venuePassword;       // the organisation secret: never logged
    MaybeText hostUri;        // the production endpoint
    MaybeText topic;          // "mobile-client-production"
    Text logTopic;            // "mobile-logs-production"
    Text walkTopic;           // "mobile-walk-about-production"
    Text staticTopic;         // "mobile-static-collection-production"
    Text appLogTopic;         // "app-logs-production"
    MaybeText sdkInfoString;  // the SDK bundle version again; cleared by disconnectFromCloud
    Text uniqueID;            // lower-case device id
    Text hashkey;             // a copy of uniqueID
    Text appName;             // the host app's name (set on first use)
    Text appVersion;          // the host app's version (set on first use)

    // ---- Switches ----
    Text collectionStatus;                  // "none"
    Flag isCheckingForNewerBeacons;         // NO
    Flag shouldUpdateMap;                   // NO
    Flag shouldSendMapObjectNullCallback;   // YES
    Text connectionDownMessage;             // ""
    Flag shouldCompressData;                // YES
    Flag shouldSendLocationResponseAlways;  // YES
    Flag shouldSwitchToOSLocation;          // NO
    Flag shouldUseDeadReckoning;            // NO
    Flag shouldDoJustMicroLocation;         // NO
    Flag didSendAlertBeacons;               // NO
    Flag didSendAlertLE;                    // NO
    Flag didSendAlertClearBeacons;          // YES
    Flag didSendAlertClearLE;               // YES
    Flag shouldEnableDebugInfo;             // YES
    Flag isStartedFromApp;                  // YES
    Flag isFirstRequest;                    // YES
    Flag isFirstResponse;                   // YES
    Flag isFirstTime;                       // YES
    Flag isFirstTimeSendingCacheMapLog;     // YES
    Flag isFirstZoneNotification;           // YES
    Flag isFirstProximityNotification;      // YES
    Flag shouldSendAllAccelerometer;        // YES
    Flag shouldSendDeviceIsMoving;          // YES

    // Left at zero by initialisation.
    Flag shouldUseUDP;
    Flag isSmoothingEnabled;
    UInt smoothingNumber;
    Flag shouldShowVerboseLogs;
    Flag shouldSendLogs;
    Flag shouldSendMillibars;
    Flag isRunning;
    Flag shouldSendAlerts;
    Flag shouldWakeupApp;
    Flag shouldWorkInBackground;
    Flag shouldSendKeepAlive;
    Flag shouldSendDRInternalsAlways;
    Flag isUnitTesting;
    Flag isCompassTurnedOn;

    // ---- Request counters ----
    Int seqNum;            // 1
    Int websocketCounter;  // 0: connections since the last stop
    Int noBeaconsHeard;    // 0
    Int noInternet;        // 0
    // -1, -1: the last answer's "RspSeqNum" and "RspWSNum", written and taken as one pair.
    Locked<ResponseNumbers> responseNumbers;
    Int overallOutstandingRequestsCount;  // -1
    Int timedOutRequestsCount;            // -1
    UInt deadReckoningAlgorithm;          // 0 (stored only)
    UInt transportProtocol;               // 0 (stored only)
    UInt veskCentralManagerAppType;       // 0: 1 works in the background, 2 wake-up app
    UInt veskCentralManagerAppState;      // 0: 0 foreground, 1 not active, 2 just back
    UInt veskRemoteLoggingLogLevel;       // 2
    Int counter;                          // request ticks since the last (re)start
    Int timeElapsed;                      // request ticks in total

    // ---- Engine tuning values ----
    Int32 way1, way2, speedSD, speedSDEst, angle1SD, angle2SD, leSD;  // 0
    Int32 compassOffsetValue;
    Flag useOffsetValue;
    Flag ddeadValue;
    std::atomic<float> speedHardCode{0.0f};
    Locked<std::optional<nlohmann::json>> drOffset;  // from the engine's output
    Locked<std::optional<nlohmann::json>> drClient;

    // ---- Background send and rest (minutes) ----
    Real defaultBackgroundRestDurationInMins;  // 10.0
    Real defaultBackgroundSendDurationInMins;  // 1.0

    // ---- Connection and services (session) ----
    Flag isConnected;                      // the link is up and authenticated
    Flag isAttemptingConnection;           // chooses "Connected" or "Reconnected"
    Flag isAttemptingToReconnect;          // the stream is being (re)started
    Flag reconnectWebsocketIfDisconnects;  // reconnect when the link drops
    Flag isServiceStarted;                 // scanner, OS location and motion sensors run
    Flag isSendingLocationRequests;        // the request timer has ticked since its last stop
    Flag isStoppedFromApp;                 // the app stopped location updates
    Flag isPreviouslyReachable;            // the network was reachable when last tested
    Flag isUDPSetup;                       // a UDP setup answer has been applied
    Flag isUsingUDP;                       // the UDP test answer arrived
    Flag shouldWait;                       // resume waits (site data)
    Text responseValue;                    // status text for the app
    MaybeDate lastRessurectStartTime;      // when the stream was last (re)started
    MaybeDate lastAttemptToConnect;        // when a connection was last made or tried
    Locked<std::optional<platform::Application::ObserverId>> appStateObserver;

    // ---- Timers ----
    Locked<platform::TimerPtr> checkAppStateTimer;
    Locked<platform::TimerPtr> keepAliveTimer;
    Locked<platform::TimerPtr> dispatchTimer;
    Locked<platform::TimerPtr> connectionTimer;
    Locked<platform::TimerPtr> beaconListRefreshTimer;
    // The 6-hour refresh outlives stops of the request timer: a stop ends its timer and the next
    // start re-arms it for the time its next tick was due (monotonic seconds; none until the first
    // hand-over). Each arm and each stop raises the generation under beaconListRefreshTimer's lock,
    // so a tick that an arm or stop has overtaken does nothing.
    Locked<std::optional<double>> beaconListRefreshDue;
    UInt beaconListRefreshGeneration;
    // A load of the beacon lists that a REST query left without a reply (the site list or a device
    // list) owes a refresh: it comes after a pause that doubles with each such load, instead of
    // 6 hours later (SiteData::refreshSoon). The pause in hand; 0 before the first.
    Flag beaconListRefreshOwed;
    Real beaconListRetryPause{0.0};
    // Raised by every stop of the request timer, so that a start queued before a stop is
    // dropped; the request timer starts and stops under dispatchMutex.
    UInt dispatchGeneration;
    std::mutex dispatchMutex;

    // ---- Position and responses ----
    Flag isLastKnownLocationResponseNeeded;
    Flag didJustReconnect;
    Flag isDeadReckoning;
    Int32 deadReckoningCounter;
    Int32 deadReckoningStopCounter;
    Int mapChangeCounter;
    MaybeDate firstRequestDate;
    Real lastX, lastY;
    Real lastHeading;
    MaybeText mapID;
    MaybeDate lastResponseDate;
    MaybeText lastZoneNotification;
    MaybeText lastProximityNotification;
    Locked<services::Coordinate2D> mapOrigin;           // the invalid coordinate
    Locked<std::optional<services::VSKMap>> mapObject;  // the current map
    Locked<nlohmann::json> clientInformation = Locked<nlohmann::json>(nlohmann::json::object());
    Locked<services::VSKPoint> pointsObject;

    // ---- Caches and series ----
    // Map id -> the map (with its floor-plan image) that was current when its image arrived
    // (empty).
    Locked<std::map<std::string, services::VSKMap>> cachedImages;
    // Map id -> map record.
    Locked<std::map<std::string, services::VSKMap>> mapsObject;
    // Decimal handle text -> time the request was handed to a transport.
    Locked<std::map<std::string, services::VeskDate>> requestHandlerCounterDict;
    // The organisation's beacons: beacon UUID -> major -> minors (site data).
    Locked<QBLEList> qBLEList;
    // The beams of the current request tick (a list), null when none was heard; while unit testing,
    // the beams set by setBeaconInfo.
    Locked<nlohmann::json> beaconInformation;
    // Motion and heading series of the next request, filled by the sensing callbacks and drained by
    // each request (each series locks itself; a request holds `lock` while it drains them all).
    SampleSeries<sensing::LinearAccelerationSample> deviceAccelerationInformation;
    SampleSeries<sensing::RotationRateSample> deviceGyroscopeInformation;
    SampleSeries<sensing::PressureSample> deviceAltimeterInformation;
    SampleSeries<sensing::AttitudeSample> deviceQuaternionInformation;
    SampleSeries<CompassSample> deviceHeadingInformation;

    // ---- Request analytics (field tests) ----
    std::atomic<std::uint32_t> minCounter;  // 0
    Locked<nlohmann::json> requestInTimeIntsHistoric =
        Locked<nlohmann::json>(nlohmann::json::object());  // empty
    Locked<std::vector<double>> requestInTimeIntsDiffArr;  // empty

    // ---- Location request document and tick (request/) ----
    // One-shot values: written by callbacks, carried by the next request that is sent or cached,
    // then reset (RequestOneShots).
    Real latency;       // ms, of the last answered request
    Real cloudLatency;  // ms, the cloud's round-trip time
    Locked<services::Coordinate2D> appLocation{kInvalidCoordinate};  // the app's correction
    // The app's correction on the map, metres, until a request carries it (x and y as one).
    Locked<std::optional<services::Point2D>> appMapCorrection;
    Locked<std::optional<nlohmann::json>> msgDict;  // the app's message entries (alert)
    Flag didSpotVbeacon;
    MaybeDate vbeaconSpotDate;
    // Read by every request.
    Flag isDeviceMoving;
    Real pressure;                     // mean of the last tick's altimeter samples, -1 without
    Text clientName;                   // refreshed from the client record by each request
    Flag isStartRfRecordingInitiated;  // an RF recording runs (site data)
    Flag surveyModeState;              // the RF-recording state the previous request saw
    Flag isCollectionOn;               // field tests: data collection
    Flag isWalking;                    // field tests: a walk test
    // Beams ranged by the OS while in the background (a list), sent by the next tick.
    Locked<nlohmann::json> backgroundBeaconInformation =
        Locked<nlohmann::json>(nlohmann::json::array());
    // Counters of the requests handed to a transport, and the sizes of the last one.
    Int numMessageSent;                       // since the manager was made
    Int numMessageSessionSent;                // since the last reset (response processing)
    Int numMessagesUnanswered;                // in the session; below 0 counts as 0
    Int numMessageSentWithNoResponseCounter;  // C: sent since the last answer
    Int totalRequests;
    Int totalResponses;
    Real uncompressed;  // KiB of the last request's JSON text
    Real compressed;    // KiB of the last compressed request
    Flag didReceiveLocationResponse;
    Flag didJustInvokeBackgroundSend;
    MaybeDate previousOutDate;   // the previous tick
    MaybeDate lastInternetDown;  // the first tick of the current outage; none while reachable
    Int numBeaconNotHeardCounter;
    Flag isBeaconsNotHeardCauseForNoLocationResponse;
    Flag shouldSendClearConnectionMessage;
    Flag shouldSendConnectionDownMessage;
    // Requests made while the network was unreachable, oldest first (bounded; under `lock`).
    OfflineRequestCache jsonCache;

    // ---- Response processing and fallbacks (response/), sub-manager callbacks (callbacks/) ----
    Real previousLastX, previousLastY;  // the raw position before the last one
    // Smoothing windows, oldest first; dropped while smoothing is off.
    Locked<std::vector<double>> previousX, previousY;
    Locked<services::Point2D> locationPoint;                      // the current position, metres
    Locked<services::Coordinate2D> location{kInvalidCoordinate};  // the current latitude/longitude
    // A valid response has given the current point a position (a position may lie on x = 0).
    Flag hasLocationPoint;
    Flag didGetMap;  // a floor map of the current map id has arrived (maps)
    Flag shouldSendLEDownMessage;
    Flag shouldSendBeaconsNotHeard;
    Real latencyDirectFromCallback;  // ms, the diagnostics' latency of the last response
    Int linearCounter;               // the acceleration series' size after the last sample
    Flag isMovingBackToForeground;   // background: the request timer is to be restarted
    // The 10 ms poll of waitTillAppIsActive, and the number of the poll that may act.
    Locked<platform::TimerPtr> appStateTimer;
    UInt appStatePollGeneration;

    // ---- Background send and rest, link health and reconnection (background/) ----
    UInt bgTaskID;                // the OS background task held; 0 (invalid) when none
    Flag hasStoppedSending;       // the app was seen not active by checkAppState
    Int numAttemptedToReconnect;  // calls counted by the reconnection throttle
    Flag attemptedToReconnect;    // the throttle has made its first attempt
    Text reconnectReason;         // the last reason given for a reconnection
    Locked<platform::TimerPtr> healthResponseTimer;  // the running health wait
    UInt healthWaitToken;                            // the ping the running health wait is for

    // ---- Uploads, field tests (uploads/, field_tests/) ----
    UInt userSetRemoteLoggingLevel;            // the remote level the app last set
    Locked<FieldTestState> fieldTest;          // markers, the walk set-up and its figures
    Flag isStopAndGoDataCollection;            // NO
    Flag isAccuracyTestingOn;                  // NO
    Flag isInTestingLab;                       // test-lab beacons run
    Locked<platform::TimerPtr> testLabTimer;   // the run
    Locked<platform::TimerPtr> testLabTimer2;  // its 30 s start delay
    // The response-time analytics handle one response at a time.
    std::mutex analyticsMutex;

    // ---- Site data, beacon lists and maps (site_data/, maps/) ----
    Locked<nlohmann::json> restQueryResponse;  // the last REST reply
    Locked<std::vector<std::string>> sites;    // site ids of the last site list or search
    Int32 siteCount;                           // device lists still awaited
    Locked<QBLEList> updateqBLEList;           // built by a newer-beacons check
    Locked<MacDictionary> kztMacAddressDictionary;
    Locked<ThirdPartyBeacons> thirdPartyBeacons;   // a copy goes to the scanner
    Locked<std::vector<std::string>> beaconArray;  // the UUIDs of qBLEList, normalised
    Flag didJustCheckBeacon;                       // the refresh timer skips its next tick
    // What a newer-beacons check gathers besides updateqBLEList: applied with it on a change.
    Locked<MacDictionary> updateMacAddressDictionary;
    Locked<ThirdPartyBeacons> updateThirdPartyBeacons;
    Locked<nlohmann::json> updateDeviceLists = Locked<nlohmann::json>(nlohmann::json::array());
    UInt numOfSites;           // sites whose map lists were asked for
    UInt numOfSitesRemaining;  // map lists still awaited (never below 0)
    Flag isFetchingMapImage;   // an SDK floor-plan download runs

    // The manager's own recursive lock: the request tick's hand-over of the series and caches.
    std::recursive_mutex lock;

    // ---- The app's delegates (weak) ----
    Locked<std::weak_ptr<VSKCentralManagerDelegate>> delegate;
    Locked<std::weak_ptr<sensing::VSKProximityDelegate>> proximityDelegate;
    Locked<std::weak_ptr<VSKCentralManagerMapDataSource>> mapDataSource;

    // ---- Sub-managers: made on first use and kept (guarded by subManagersMutex) ----
    // The lock is held only to read or set a slot, never while calling into a sub-manager, the bus
    // or anything else that may take a lock of its own (see CentralManager's getters).
    mutable std::recursive_mutex subManagersMutex;
    std::shared_ptr<services::VeskCommonDelegateManager> veskCommonDelegateManagerInstance;
    std::shared_ptr<services::VeskDiagnosticsManager> veskDiagnosticsManager;
    std::shared_ptr<cloud::VeskWebSocketManager> webSocketManager;
    std::shared_ptr<cloud::VeskRestApiManager> restApiManager;
    std::shared_ptr<cloud::VSKUDPManager> udpManager;  // replaced on every valid UDP setup
    std::shared_ptr<sensing::VeskBeaconManager> beaconManager;
    std::shared_ptr<sensing::VeskFilterListManager> filterListManager;
    std::shared_ptr<sensing::VeskLocationManager> locationManager;
    std::shared_ptr<sensing::VeskSensorManager> sensorManager;
    std::shared_ptr<sensing::VeskVirtualBeaconManager> virtualBeaconManager;
    // An OS location manager kept only to read the authorisation status.
    std::shared_ptr<platform::location::LocationManager> osLocationStatus;
    std::shared_ptr<MicroLocationSeam> microLocationManager;
    std::shared_ptr<TransmitterSeam> transmitter;
    std::shared_ptr<ProximitySeam> proximityManager;
    std::shared_ptr<services::VSKFileManager> fileManager;          // "DR" folder, stored only
    std::shared_ptr<services::VSKFileManager> fileManagerBehavior;  // reachability lines
    std::shared_ptr<platform::Reachability> internetReachability;
    std::shared_ptr<platform::Reachability> internetReachabilityNow;
    std::shared_ptr<services::GetDateFormatter> dateFormatter;
};

}  // namespace vesk::central
