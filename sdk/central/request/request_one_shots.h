// RequestOneShots: the one-shot values a request carries, consumed only once it is sent or cached.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>

#include "sdk/services/bus_types.h"
#include "sdk/services/models/geometry.h"

namespace vesk::central {

struct CentralFields;

// The numbers the cloud gave the last answered request (its sequence number and the connection it
// came on), written and taken as one pair; -1 for none.
struct ResponseNumbers {
    std::int64_t seqNum = -1;
    std::int64_t websocketNum = -1;
    bool operator==(const ResponseNumbers&) const = default;
};

// What one request document took of the manager's one-shot values (latencies, response numbers,
// request counts, the app's corrections, the app's message entries, the virtual-beacon report).
// Building a document only reads them; consume() resets them once the request has been sent or
// cached, so a tick that sends nothing leaves them for the next. A value that a callback replaced
// in between is the newer one and is kept.
class RequestOneShots {
public:
    std::optional<double> latency;
    std::optional<double> cloudLatency;
    std::optional<ResponseNumbers> responseNumbers;
    std::optional<std::int64_t> outstandingRequests;
    std::optional<std::int64_t> timedOutRequests;
    std::optional<services::Coordinate2D> appLocation;
    std::optional<services::Point2D> appLocationXY;
    std::optional<nlohmann::json> msgDict;
    std::optional<std::optional<services::VeskDate>> vbeaconSpotDate;

    // Resets every value taken to its "nothing pending" state (0, -1, the invalid coordinate,
    // false, none) unless it has changed since.
    void consume(CentralFields& fields) const;
};

// Latitude in [-90, 90] and longitude in [-180, 180].
bool isValidCoordinate(services::Coordinate2D coordinate);

}  // namespace vesk::central
