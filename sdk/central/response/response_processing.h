// ResponseProcessing: the cloud's location responses and notifications, and the fallbacks when
// they stop.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "sdk/services/bus_types.h"
#include "sdk/services/models/geometry.h"
#include "sdk/services/models/map.h"

namespace vesk::central {

class CentralManager;
class VSKCentralManagerDelegate;

// Turns each valid location response into the app's position callbacks, and decides what the app
// is told while responses stop: health pings, the last known position, the manager's own
// dead-reckoning mode, the OS location, the withdrawn map and the error texts, by the count C of
// requests sent since the last valid response (numMessageSentWithNoResponseCounter).
//
// Threads: responses and notifications arrive on the main queue; the tick's tests run on the
// request timer's queue. The counters and flags they share are atomics; each test reads C once.
class ResponseProcessing {
public:
    explicit ResponseProcessing(CentralManager& manager) : m_(manager) {}

    // ---- Responses (main queue) ----
    // One location response from the REST router; null counts as an empty answer.
    void didReceiveLocationResponse(const nlohmann::json& response);
    // Tells the app about an empty answer (C already raised).
    void reportInvalidLocationResponse();
    // A zone or proximity notification from the cloud: the decoded client message, or null when
    // its text is not JSON.
    void didReceiveNotificationResponse(const nlohmann::json* message);

    // ---- The request tick's tests (request timer's queue) ----
    // On a tick that sends nothing:
    void checkIfErrorWhileSendingLocationRequest(services::VeskDate date);
    void checkForIssueHanding(services::VeskDate date);
    // After a tick's send, in this order (the fourth through the uploads' reportBackToApp):
    void checkIfCorrectiveActionNeedsToBeTaken(
        services::VeskDate date, const std::shared_ptr<VSKCentralManagerDelegate>& delegate);
    void checkIfShouldReportBackLocationAlways(
        const std::string& dateText, const std::shared_ptr<VSKCentralManagerDelegate>& delegate);
    void checkIfFlipToOSLocation(services::VeskDate date,
                                 const std::shared_ptr<VSKCentralManagerDelegate>& delegate);
    void checkForNullMapReporting(const std::shared_ptr<VSKCentralManagerDelegate>& delegate,
                                  services::VeskDate date);

    // ---- The dead-reckoning decision ----
    bool shouldDeadReckoningStart();
    void checkIfDeadReckoningCanStart(const std::string& reason);

    // ---- Helpers ----
    // Latitude/longitude of x, y metres from `origin`, the longitude scaled at mapOrigin.
    services::Coordinate2D getLatitudeLongitudeWithMapOriginXAndY(services::Coordinate2D origin,
                                                                  double x, double y);
    // Whole metres east (x) and south (y) of `origin` to `location`.
    static double getXWithMapOriginAndLatLongLocation(services::Coordinate2D origin,
                                                      services::Coordinate2D location);
    static double getYWithMapOriginAndLatLongLocation(services::Coordinate2D origin,
                                                      services::Coordinate2D location);
    // `location` from the manager's map origin; the invalid coordinate without a valid origin.
    services::Coordinate2D locationFromMapOrigin(double x, double y);
    // The smoothers over the windows previousX and previousY.
    double getAverageXWithCurrentX(double x);
    double getAverageYWithCurrentY(double y);
    // The 10 ms poll that reconnects once the app is active again (a new poll replaces a running
    // one).
    void waitTillAppIsActive();
    // Forgets the current map and map id (a lost connection that is not reconnected).
    void clearCurrentMap();

private:
    struct Estimate;
    void followMap(const std::string& mapName, double rawX, double rawY);
    void tellAppAfterResponse(const nlohmann::json& response, const Estimate& estimate);
    void reportLastKnownLocation(services::VeskDate date);
    // Withdraws the current map once in the manager's lifetime; true when it did so now.
    bool reportNullMapOnce(services::VeskDate date, bool forgetMapReceived);
    // Asks for the details of the current map id (the maps feature's fetch).
    void fetchMapDetails();
    void appStatePollTick(std::uint64_t generation);
    void stopAppStatePoll(std::uint64_t generation);

    CentralManager& m_;
};

}  // namespace vesk::central
