// The services: scanner, OS location, motion sensors and micro-location; the iBeacon transmitter
// and the compass switch.
#include "sdk/central/core/central_manager.h"
#include "sdk/central/core/sensing_seams.h"
#include "sdk/sensing/beacon_manager.h"
#include "sdk/sensing/location_manager.h"
#include "sdk/sensing/sensor_manager.h"
#include "sdk/services/logging/log_event.h"

namespace vesk::central {

using services::VeskLogEvent;

// isServiceStarted is set first, so connected() and the app-state tick, which test it, do not
// start the services twice. A missing scanner or micro-location manager is skipped, the OS
// location manager is skipped when unit testing, and the request timer is started last.
void Session::startServices() {
    auto& f = m_.fields();
    f.isServiceStarted = true;
    if (auto scanner = m_.beaconManagerInstance()) scanner->start();
    if (!f.isUnitTesting) m_.locationManagerInstance()->start();
    m_.sensorManagerInstance()->start();
    if (f.shouldDoJustMicroLocation) {
        VeskLogEvent::logVerboseMessage("Starting Micro Location", m_.logCaller());
        if (auto micro = m_.veskMicroLocationManagerInstance()) micro->startMicroLocation();
    }
    dispatchDataInBackground();
}

void Session::stopServices() {
    auto& f = m_.fields();
    // The request counter restarts, so the count begins again at the next start.
    f.counter = 0;
    f.isServiceStarted = false;
    if (auto scanner = m_.beaconManagerInstance()) scanner->stop();
    m_.locationManagerInstance()->stop();  // also when unit testing
    m_.sensorManagerInstance()->stop();
    stopDispatchData();
    if (f.shouldDoJustMicroLocation) {
        // Micro-location is stopped only under the same flag that started it.
        if (auto micro = m_.veskMicroLocationManagerInstance()) micro->stopMicroLocation();
    }
}

void Session::startAssetTransmission() {
    const auto transmitter = m_.transmitterInstance(true);
    // The log line is written even when no transmitter is returned.
    VeskLogEvent::logVerboseMessage("Starting Beacon Advertising", m_.logCaller());
    if (transmitter) transmitter->startAdvertising();
}

void Session::stopAssetTransmission() {
    VeskLogEvent::logVerboseMessage("Stopping Beacon Advertising", m_.logCaller());
    if (const auto transmitter = m_.transmitterInstance(false)) transmitter->stopAdvertising();
}

void Session::setCompassStatus(bool on) {
    m_.fields().isCompassTurnedOn = on;
    // The sensor manager's setter takes the opposite sense, "should be turned off", so the flag is
    // inverted.
    m_.sensorManagerInstance()->setShouldCompassBeTurnedOff(!on);
}

}  // namespace vesk::central
