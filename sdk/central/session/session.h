// Session: start and stop of location updates, the cloud link's connection reports, the services,
// the access point's page, the UDP channel's set-up, and the app-state, keep-alive and request
// timers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vesk::cloud {
class VeskWebSocketManager;
}

namespace vesk::central {

class CentralManager;

class Session {
public:
    explicit Session(CentralManager& manager) : m_(manager) {}

    // ---- Public operations ----
    void startLocationUpdates();
    void stopLocationUpdates();
    void connectToCloud();
    void disconnectFromCloud();
    void pauseLocationUpdates();
    void resumeLocationUpdates();
    void setCompassStatus(bool on);
    void startAssetTransmission();
    void stopAssetTransmission();
    void setIfShouldSendAlerts(bool on);

    // ---- Start and stop ----
    void startLocationUpdatesWithShouldStart(bool shouldStart);
    void ressurectLocationUpdates();
    void terminateLocationUpdates();

    // ---- The cloud link ----
    void connectWebSocket();
    void disconnectWebSocket();
    // Reports of the link (main queue).
    void webSocketIsConnected(cloud::VeskWebSocketManager& session);
    void webSocketDebugMessages(const std::string& text);
    void didSeeFailureMessagesInWebSocket(const std::string& text);
    void webSocketDidReceiveUDPSetup(const std::string& body);
    void webSocketDidReceiveUDPTest(const std::string& body);

    // ---- Services ----
    void startServices();
    void stopServices();

    // ---- App state ----
    void backgrounding();
    void foregrounding();
    // Stores the app state (0 active, 1 inactive, 2 background) in the user defaults.
    static void setAppState(std::int64_t state);
    // The stored app state: 2 background, 1 inactive, anything else 0 (active).
    static std::uint64_t getAppState();

    // ---- Timers ----
    void startCheckAppState();
    void stopCheckAppState();
    void startKeepAlive();
    void stopKeepAlive();
    // Starts the one-second request timer (stopping a running one first).
    void dispatchData();
    void stopDispatchData();
    // dispatchData on a background queue.
    void dispatchDataInBackground();

    // ---- The access point's device page ----
    void fetchDeviceInfoFromAP();

private:
    void connected();
    void connectionLost();
    void checkAppStateTick();
    void keepAliveTick();
    // Starts the request timer, unless a stop came after `onlyAtGeneration` was read.
    void startDispatchTimer(std::optional<std::uint64_t> onlyAtGeneration);
    void stopDispatchDataLocked();
    void dispatchTick();
    void observeAppState();
    void stopObservingAppState();
    void sendDisconnectionAlert(const char* reason);
    std::int64_t expectedReconnectSeconds() const;

    CentralManager& m_;
};

}  // namespace vesk::central
