/*
 * Resets the manager's one-shot fields once a request has been sent or cached, but only where each
 * field still holds the value that request took. Plain atomics are reset by compare-and-swap, and
 * the guarded fields are compared and reset inside their own `with` access. A value a callback
 * wrote after the document was built therefore differs from the taken one, survives, and goes out
 * with the next request. The file also holds the coordinate range check.
 */
#include "sdk/central/request/request_one_shots.h"

#include <atomic>

#include "sdk/central/core/fields.h"

namespace vesk::central {

namespace {

// compare_exchange_strong stores `reset` only if the field still equals the taken value. For
// example, with 0.12 taken and 0.30 written since, the swap fails and 0.30 stays. A value that was
// not taken is left alone.
template <class T>
void resetIfUnchanged(std::atomic<T>& value, const std::optional<T>& taken, T reset) {
    if (!taken) return;
    T expected = *taken;
    value.compare_exchange_strong(expected, reset);
}

}  // namespace

bool isValidCoordinate(services::Coordinate2D c) {
    return c.latitude >= -90.0 && c.latitude <= 90.0 && c.longitude >= -180.0 &&
           c.longitude <= 180.0;
}

void RequestOneShots::consume(CentralFields& f) const {
    resetIfUnchanged(f.latency, latency, 0.0);
    resetIfUnchanged(f.cloudLatency, cloudLatency, 0.0);
    if (responseNumbers) {
        f.responseNumbers.with([&](ResponseNumbers& current) {
            if (current == *responseNumbers) current = {};
        });
    }
    resetIfUnchanged(f.overallOutstandingRequestsCount, outstandingRequests, std::int64_t{-1});
    resetIfUnchanged(f.timedOutRequestsCount, timedOutRequests, std::int64_t{-1});
    if (appLocation) {
        f.appLocation.with([&](services::Coordinate2D& c) {
            if (c.latitude == appLocation->latitude && c.longitude == appLocation->longitude) {
                c = kInvalidCoordinate;
            }
        });
    }
    if (appLocationXY) {
        f.appMapCorrection.with([&](std::optional<services::Point2D>& current) {
            if (current && current->x == appLocationXY->x && current->y == appLocationXY->y) {
                current.reset();
            }
        });
    }
    if (msgDict) {
        f.msgDict.with([&](std::optional<nlohmann::json>& current) {
            if (current == msgDict) current.reset();
        });
    }
    // The outer optional says whether the date was taken, and the inner one may be none. The
    // spotted flag is cleared only together with a matching date, so a newer spot keeps both.
    if (vbeaconSpotDate) {
        f.vbeaconSpotDate.with([&](std::optional<services::VeskDate>& date) {
            if (date != *vbeaconSpotDate) return;
            date.reset();
            f.didSpotVbeacon = false;
        });
    }
}

}  // namespace vesk::central
