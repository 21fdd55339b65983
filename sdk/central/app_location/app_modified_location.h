// AppModifiedLocation: the app's corrections of the phone's position, kept for the next request
// and sent to the cloud at once while connected.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>

#include "sdk/services/models/geometry.h"

namespace vesk::central {

class CentralManager;

// A correction is stored first (the next location request carries it once), then, while the
// session is connected, sent as an app-modified location message on the request topic with
// "mobile-client" made "ondemand-location-zone": compressed while compression is on, over the UDP
// channel while requests use it, else over the WebSocket session; nothing is handed over in
// micro-location-only mode. A message that cannot go is not kept; the stored correction is.
class AppModifiedLocation {
public:
    explicit AppModifiedLocation(CentralManager& manager) : m_(manager) {}

    // A corrected latitude and longitude.
    void sendAppModifiedLocation(services::Coordinate2D coordinate);
    // A corrected position on the current map, in metres.
    void sendAppModifiedLocationXY(double x, double y);

    // The message of a correction (the geographic form when `coordinate` is given).
    nlohmann::json message(const std::optional<services::Coordinate2D>& coordinate, double x,
                           double y);

private:
    // Serialises and hands the message to the transport requests use.
    void send(const nlohmann::json& message);

    CentralManager& m_;
};

}  // namespace vesk::central
