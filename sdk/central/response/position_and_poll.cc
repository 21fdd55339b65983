// The position helpers of the response processing, and the poll that waits for the app to be
// active.
#include "sdk/central/core/central_manager.h"
#include "sdk/central/response/position_math.h"
#include "sdk/central/response/response_processing.h"

namespace vesk::central {

using nlohmann::json;

// ---- Positions ----

services::Coordinate2D ResponseProcessing::getLatitudeLongitudeWithMapOriginXAndY(
    services::Coordinate2D origin, double x, double y) {
    // The longitude's scale is always that of the manager's own map origin.
    const double scaleLatitude = m_.fields().mapOrigin.get().latitude;
    return position_math::latitudeLongitude(origin, x, y, scaleLatitude);
}

double ResponseProcessing::getXWithMapOriginAndLatLongLocation(services::Coordinate2D origin,
                                                               services::Coordinate2D location) {
    return position_math::xFromOrigin(origin, location);
}

double ResponseProcessing::getYWithMapOriginAndLatLongLocation(services::Coordinate2D origin,
                                                               services::Coordinate2D location) {
    return position_math::yFromOrigin(origin, location);
}

services::Coordinate2D ResponseProcessing::locationFromMapOrigin(double x, double y) {
    const services::Coordinate2D origin = m_.fields().mapOrigin.get();
    if (!position_math::isValidCoordinate(origin)) return kInvalidCoordinate;
    return getLatitudeLongitudeWithMapOriginXAndY(origin, x, y);
}

double ResponseProcessing::getAverageXWithCurrentX(double x) {
    auto& f = m_.fields();
    const std::uint64_t size = f.smoothingNumber;
    return f.previousX.with(
        [&](std::vector<double>& window) { return position_math::movingAverage(window, x, size); });
}

double ResponseProcessing::getAverageYWithCurrentY(double y) {
    auto& f = m_.fields();
    const std::uint64_t size = f.smoothingNumber;
    return f.previousY.with(
        [&](std::vector<double>& window) { return position_math::movingAverage(window, y, size); });
}

void ResponseProcessing::fetchMapDetails() { m_.maps().fetchMapDetails(); }

void ResponseProcessing::clearCurrentMap() {
    auto& f = m_.fields();
    std::lock_guard lock(f.lock);
    f.mapID.set(std::nullopt);
    f.mapObject.set(std::nullopt);
}

// ---- Waiting until the app is active ----

// Only the newest poll runs: a new one cancels the one before it, and a tick of a replaced poll
// that was already queued does nothing.
void ResponseProcessing::waitTillAppIsActive() {
    auto& f = m_.fields();
    const std::uint64_t generation = ++f.appStatePollGeneration;
    std::weak_ptr<CentralManager> weak = m_.weak_from_this();
    auto timer = m_.runtime().makeRepeatingTimer(
        m_.runtime().makeQueue(CentralManager::queueLabel("AppStateTimer")), 0.01, 0.01, true,
        [weak, generation] {
            if (auto self = weak.lock()) self->responseProcessing().appStatePollTick(generation);
        });
    f.appStateTimer.with([&](platform::TimerPtr& current) {
        if (current) current->cancel();
        current = std::move(timer);
    });
}

void ResponseProcessing::appStatePollTick(std::uint64_t generation) {
    auto& f = m_.fields();
    if (f.appStatePollGeneration != generation) return;
    switch (Session::getAppState()) {
        case 0:
            m_.uploads().sendAppLogs(json{{"isInForeground?", "YES"}});
            stopAppStatePoll(generation);
            m_.background().shouldAttemptToReconnect();
            return;
        case 2:
            m_.uploads().sendAppLogs(json{{"isInForeground?", "NO"}});
            if (f.shouldWorkInBackground) {
                stopAppStatePoll(generation);
                m_.background().shouldAttemptToReconnect();
            }
            return;
        default:
            m_.uploads().sendAppLogs(json{{"isInForeground?", "NO"}});
            return;
    }
}

// Stops the poll of `generation`; a newer poll is left running.
void ResponseProcessing::stopAppStatePoll(std::uint64_t generation) {
    auto& f = m_.fields();
    f.appStateTimer.with([&](platform::TimerPtr& current) {
        if (f.appStatePollGeneration != generation) return;
        if (current) current->cancel();
        current.reset();
    });
}

}  // namespace vesk::central
