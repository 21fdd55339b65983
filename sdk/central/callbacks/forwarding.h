// Forwarding: what the sub-managers' reports store in the manager and pass on to the app.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/location/location_manager.h"
#include "platform/text/received_json.h"
#include "sdk/services/bus_types.h"
#include "sdk/services/models/beacon.h"
#include "sdk/services/models/beacon_region.h"

namespace vesk::sensing {
struct LinearAccelerationSample;
struct AttitudeSample;
struct RotationRateSample;
struct PressureSample;
}  // namespace vesk::sensing

namespace vesk::central {

class CentralManager;

// The manager is the listener of the motion sampler, the OS-location wrapper, the scanner and the
// event bus; its overrides pass each report here. Reports run on the thread that delivers them;
// the app is called on that thread too, except where a report says "main queue".
class Forwarding {
public:
    explicit Forwarding(CentralManager& manager) : m_(manager) {}

    // ---- Motion sampler (its queues) ----
    // Buffers the sample; with a background app type, 60 or more waiting samples (a second
    // without a request) run the background tick.
    void didUpdateLinearAcceleration(const sensing::LinearAccelerationSample& sample);
    void didUpdateGyroscope(const sensing::RotationRateSample& sample);
    void didUpdateAltimeter(const sensing::PressureSample& sample);
    void didUpdatedQuaternionData(const sensing::AttitudeSample& sample);
    void detectedDeviceMotion(bool moving);

    // ---- OS-location wrapper (main queue) ----
    void didUpdateLocationAuthorization(bool authorised);
    void didReceiveSignificantMovement(bool moved);
    // Beacons the OS ranged: records for the next request.
    void didRangeBeaconsInRegion(const std::vector<platform::location::RangedBeacon>& beacons);

    // ---- Scanner (its queues; the app on the main queue) ----
    void didUpdateBeaconInRegionAt(const std::vector<services::VSKBeacon>& beacons,
                                   const services::VSKBeaconRegion& region,
                                   services::VeskDate date);
    void didUpdateBluetoothStatus(unsigned status);
    void restartScan(const std::string& message);

    // ---- Event bus (the poster's thread) ----
    void didRangeVSKBeaconsInRegion(const std::vector<services::VSKBeacon>& beacons,
                                    const services::VSKBeaconRegion& region);
    void didUpdateHeading(const services::VeskHeadingSample& heading);
    void didUpdateAppLog(const nlohmann::json& log);
    // Stores the response in the engine (unless "useBackendData" is set) and queues its
    // analytics.
    // The engine stores the response's own text: the bus hands it over with the document, so
    // nothing is written again.
    void didReceiveLocationResponseAndHandle(const platform::ReceivedJson& response,
                                             std::int32_t handle);
    void didUpdateProximityMinorInOrgName(std::int32_t minor);
    // The running mean of the connection times in the user defaults.
    void didUpdateTotalConnectionTime(double milliseconds);
    // The session's connection statistics: an SDK-log upload of type "ConnectionStats", made from
    // the main queue (the session posts them from inside its own handling).
    void didUpdateConnectionStats(const nlohmann::json& stats);
    void didEnterRegion(const nlohmann::json& region);
    void didExitRegion(const nlohmann::json& region);
    void didUpdateBackendRTTAndDeviceLatency(double backendRTT, double deviceLatency,
                                             std::int64_t seqNum, std::int64_t websocketNum);
    void didUpdateNetworkLatency(double milliseconds);
    void didUpdateUnansweredRequestsCount(std::int64_t count);
    void didUpdateTimedOutRequestsCount(std::int64_t count);
    // A dead-reckoning position, reported while the manager's own dead-reckoning mode is on.
    void didUpdateDeadReckoningLocation(double x, double y);

    // ---- Texts for the app (no sub-manager sends them yet; main queue) ----
    // A logging, log or debug message: manager:receiveLogMessage:.
    void loggingMessages(const std::string& text);
    // A notification message: manager:notifications:.
    void notificationMessages(const std::string& text);

private:
    void backgroundTick();

    CentralManager& m_;
};

}  // namespace vesk::central
