/*
 * Resets a CentralFields to the values initialisation gives it, from the organisation id and
 * secret, the device id and the SDK version the caller passes. The endpoint and request topic come
 * from the environment table's "P" entry, and the log, walk, static and app-log topics are derived
 * from that same request topic. Each field is written once, in table order, and fields this method
 * does not name keep whatever they held.
 */
#include "sdk/central/core/fields.h"

#include "sdk/central/facade/environment_table.h"

namespace vesk::central {

// The defaults table of initialisation, in its order.
void CentralFields::setInitialisationDefaults(const std::string& orgID,
                                              const std::string& orgSecret,
                                              const std::string& deviceID,
                                              const std::optional<std::string>& sdkBundleVersion) {
    sdkVersion.set(sdkBundleVersion);
    currentDRMapID.set("");
    venueId.set(orgID);
    venuePassword.set(orgSecret);
    hostUri.set(environmentHost("P"));
    // Kept in a local so that the value stored in topic is also the one the other four topics are
    // derived from.
    const std::optional<std::string> requestTopic = environmentTopic("P");
    topic.set(requestTopic);
    const DerivedTopics production = *derivedTopicsFor(requestTopic);
    logTopic.set(production.logTopic);
    walkTopic.set(production.walkTopic);
    staticTopic.set(production.staticTopic);
    appLogTopic.set(production.appLogTopic);
    collectionStatus.set("none");
    isCheckingForNewerBeacons = false;
    shouldUpdateMap = false;
    shouldSendMapObjectNullCallback = true;
    connectionDownMessage.set("");
    shouldCompressData = true;
    shouldSendLocationResponseAlways = true;
    shouldSwitchToOSLocation = false;
    shouldUseDeadReckoning = false;
    shouldDoJustMicroLocation = false;
    didSendAlertBeacons = false;
    didSendAlertLE = false;
    didSendAlertClearBeacons = true;
    didSendAlertClearLE = true;
    shouldEnableDebugInfo = true;
    isStartedFromApp = true;
    isFirstRequest = true;
    isFirstResponse = true;
    isFirstTime = true;
    isFirstTimeSendingCacheMapLog = true;
    isFirstZoneNotification = true;
    isFirstProximityNotification = true;
    shouldSendAllAccelerometer = true;
    seqNum = 1;
    websocketCounter = 0;
    noBeaconsHeard = 0;
    noInternet = 0;
    responseNumbers.set({});
    overallOutstandingRequestsCount = -1;
    timedOutRequestsCount = -1;
    deadReckoningAlgorithm = 0;
    transportProtocol = 0;
    veskCentralManagerAppType = 0;
    veskCentralManagerAppState = 0;
    veskRemoteLoggingLogLevel = 2;
    shouldSendDeviceIsMoving = true;
    way1 = 0;
    way2 = 0;
    speedSD = 0;
    speedSDEst = 0;
    angle1SD = 0;
    angle2SD = 0;
    leSD = 0;
    // (the process-wide background comment is set by the caller here)
    sdkInfoString.set(sdkBundleVersion);
    // kInvalidCoordinate (-180, -180) leaves the map origin at "no position".
    mapOrigin.set(kInvalidCoordinate);
    // Both uniqueID and hashkey take the device id exactly as passed; no case change happens here.
    uniqueID.set(deviceID);
    hashkey.set(deviceID);
    // Minutes: ten of rest and one of sending in the background.
    defaultBackgroundRestDurationInMins = 10.0;
    defaultBackgroundSendDurationInMins = 1.0;
    cachedImages.set({});
}

}  // namespace vesk::central
