// The app's modes for the background (work there, wake the app up), a settings change and the
// app's name and version.
#include "sdk/central/background/background.h"
#include "sdk/central/core/central_manager.h"
#include "sdk/sensing/beacon_manager.h"
#include "sdk/sensing/location_manager.h"
#include "sdk/services/alerts/alert_mechanism.h"
#include "sdk/services/alerts/printed_form.h"
#include "sdk/services/logging/log_event.h"

namespace vesk::central {

using services::VeskLogEvent;

namespace {

// Codes written to veskCentralManagerAppType; wake-up outranks working in the background.
constexpr std::uint64_t kAppTypeWorksInBackground = 1;
constexpr std::uint64_t kAppTypeWakeUp = 2;

}  // namespace

void Background::backgroundAppSetting(bool on) {
    auto& f = m_.fields();
    if (on)
        VeskLogEvent::logVerboseMessage("Setting the app to work in the background",
                                        m_.logCaller());
    f.shouldWorkInBackground = on;
    if (auto scanner = m_.beaconManagerInstance()) scanner->setShouldBackgroundApp(on);
    // Turning off assigns nothing unless wake-up is set, so the last type stays.
    if (f.shouldWakeupApp) {
        f.veskCentralManagerAppType = kAppTypeWakeUp;
    } else if (f.shouldWorkInBackground) {
        f.veskCentralManagerAppType = kAppTypeWorksInBackground;
    }
}

void Background::wakeUpAppSetting(bool on) {
    auto& f = m_.fields();
    f.shouldWakeupApp = on;
    if (on) {
        VeskLogEvent::logVerboseMessage("Setting the app to wake up", m_.logCaller());
        // Wake-up implies background work; since shouldWakeupApp is already set, that call sets
        // type 2 too.
        backgroundAppSetting(true);
        f.veskCentralManagerAppType = kAppTypeWakeUp;
        // The location manager is dropped and the getter makes a new one, started unless unit
        // testing; setShouldWakeUpApp runs for off as well.
        m_.dropLocationManager();
        if (!f.isUnitTesting) m_.locationManagerInstance()->start();
    }
    m_.locationManagerInstance()->setShouldWakeUpApp(f.shouldWakeupApp);
    // While the service runs, the old scanner is taken out under subManagersMutex and stopped
    // outside the lock.
    if (f.isServiceStarted) {
        std::shared_ptr<sensing::VeskBeaconManager> scanner;
        {
            std::lock_guard lock(f.subManagersMutex);
            scanner = std::move(f.beaconManager);
        }
        if (scanner) scanner->stop();
        // The getter makes a scanner with the new modes.
        if (auto fresh = m_.beaconManagerInstance()) fresh->start();
    }
}

void Background::updateSettings() {
    auto& f = m_.fields();
    VeskLogEvent::logVerboseMessage("Settings updated", m_.logCaller());
    // The SETTINGS_UPDATED alert goes only when alerts are on; location updates end either way.
    if (f.shouldSendAlerts) {
        const nlohmann::json disconnection{{"Status", "SETTINGS_UPDATED"},
                                           {"DisconnectDate", m_.defaultDateText()}};
        services::VeskAlertMechanism::sendDisconnectionWithVeskID(
            services::describeObject(disconnection), f.uniqueID.get());
    }
    // isRunning and the connection check stay on: the check reopens the link.
    m_.session().terminateLocationUpdates();
}

void Background::setAppInfoWithNameAndVersion(const std::string& name, const std::string& version) {
    m_.fields().appName.set(name);
    m_.fields().appVersion.set(version);
}

}  // namespace vesk::central
