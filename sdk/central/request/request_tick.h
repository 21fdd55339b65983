// RequestTick: what each tick of the one-second request timer sends, and the SDK-log check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "sdk/services/bus_types.h"

namespace vesk::central {

class AppNotices;
class CentralManager;
class VSKCentralManagerDelegate;

// The link test of every send: the session reads connected and its transport is open. The session
// reads connected until the close of a transport it has let go arrives; anything handed over
// meanwhile would go nowhere.
bool isLinkReady(CentralManager& manager);

// Each tick gathers the beams heard, builds the location request and then
//   - sends it (network reachable, session connected, beams heard, not micro-location only),
//     after the requests cached during an outage, oldest first;
//   - caches it while the network is unreachable (and closes the session);
//   - or sends nothing, and the response processing's error check runs.
// `seqNum` rises by one for every request sent or cached. Runs on the request timer's queue.
class RequestTick {
public:
    // A request carries at most this many beams, the strongest.
    static constexpr std::size_t kMaxBeams = 99;

    explicit RequestTick(CentralManager& manager) : m_(manager) {}

    // One tick's request: gather, build, send or cache, then the fallback tests. Runs on the
    // request timer's queue after the tick's bookkeeping.
    void newSend();
    // Hands one serialised request to the UDP channel or the WebSocket session, compressed or as
    // text, and keeps the counters, the request table and the app's notices. Null bytes are only
    // reported to the app; with `error` set nothing is counted or sent.
    void sendAppropriately(const std::optional<std::string>& bytes,
                           const std::shared_ptr<VSKCentralManagerDelegate>& delegate,
                           services::VeskDate date, bool error);
    // The SDK-log check at session start and stop: the remote logging level follows the SDK
    // logger's, and the log store's entries are uploaded (Uploads::sendPreparedSDKLogs) unless
    // remote logging is off.
    void checkAndSendSDKLogs();

private:
    struct Tick;
    // The beams of this tick into `beaconInformation`, at most kMaxBeams.
    void takeBeams();
    // The network is reachable: the request is sent, or nothing is.
    void sendOrSkip(Tick& tick);
    // The network is unreachable: the request is cached and the session closed.
    void cache(Tick& tick);
    // sendAppropriately's work for request bytes, with the request and connection numbers the
    // request was made with. With `later` (the caller holds the manager's lock), the app's
    // callbacks are gathered there.
    void sendRequest(const std::string& text,
                     const std::shared_ptr<VSKCentralManagerDelegate>& delegate,
                     services::VeskDate date, std::int64_t seqNum, std::int64_t websocketCounter,
                     AppNotices* later = nullptr);
    void tellTotals(const std::shared_ptr<VSKCentralManagerDelegate>& delegate,
                    AppNotices* later = nullptr);

    CentralManager& m_;
};

}  // namespace vesk::central
