// RunRecord: what the demo app was told during a run (positions, requests, link events), compared
// with where the simulated phone truly was.
#pragma once

#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/sim/walk.h"

namespace vesk::demo {

// Where a reported position came from, as the demo names it.
enum class FixSource { Cloud, CloudLate, DeadReckoning, LastKnown, OSLocation };

std::string sourceName(FixSource source);
// The delegate's `source` code (VSKLocationSource), or nothing for an unknown code.
std::optional<FixSource> sourceOfCode(std::int32_t code);
// True for the cloud's estimates, late or not.
inline bool isCloud(FixSource s) { return s == FixSource::Cloud || s == FixSource::CloudLate; }

// One position reported to the app, with the truth at that moment.
struct Fix {
    double t = 0.0;  // seconds since the walk began
    FixSource source = FixSource::Cloud;
    bool hasPoint = false;  // x and y on mapId (OS fixes have a coordinate only)
    std::string mapId;
    double x = 0.0, y = 0.0;
    double latitude = 0.0, longitude = 0.0;
    std::optional<double> radius;  // metres
    bool fromEngine = false;       // the engine's own estimate, standing in for a silent cloud
    sim::TruePosition truth;
    // Metres from the true position; nothing when the fix is on another map or has no point.
    std::optional<double> error() const;
};

// The engine's own estimate, as last reported.
struct EngineEstimate {
    double t = 0.0;
    double x = 0.0, y = 0.0;
    std::string mapId;
};

// How long after the cloud's last fix the engine's estimates count as dead-reckoned fixes: the
// manager sends a request a second, so past this one request has gone unanswered.
inline constexpr double kCloudSilentAfterSeconds = 1.5;

// p50, p95 and max of a set of values (nearest rank).
struct Spread {
    std::size_t count = 0;
    double p50 = NAN, p95 = NAN, max = NAN;
};
Spread spreadOf(std::vector<double> values);

struct RunRecord {
    std::vector<Fix> fixes;
    // The fix reported at time t (a position, its source and its radius arrive in separate calls
    // at the same virtual time), made with `truth` if there is none yet. A dead-reckoned fix of
    // the engine is never merged into.
    Fix& fixAt(double t, const sim::TruePosition& truth);
    // The engine's estimate reported at time t. It is shown beside each second's fix, and while
    // the cloud is silent (no cloud fix for kCloudSilentAfterSeconds) it is recorded as a
    // dead-reckoned fix: the app's only position that moves with the phone then. An estimate
    // without a map or at the origin (the engine has no fix yet) is neither.
    void noteEngineEstimate(const EngineEstimate& estimate, const sim::TruePosition& truth);
    std::optional<EngineEstimate> engine;
    std::vector<sim::TruePosition> truePath;  // one sample a second, for the picture

    // Requests as the SDK's bus reported them.
    std::int64_t requestsSent = 0;
    std::int64_t requestsAnswered = 0;
    std::int64_t requestsTimedOut = 0;      // the SDK's count of requests it gave up on
    std::map<std::int32_t, double> sentAt;  // handle -> virtual time of its last unanswered send
    std::vector<double> roundTrips;         // seconds, request to answer

    // Requests sent in the last `seconds` before `now` and not answered: those still in flight.
    std::int64_t inFlight(double now, double seconds) const;
    // Requests neither answered, nor given up on by the SDK, nor in flight: should be none.
    std::int64_t vanished(double now, double seconds) const {
        return requestsSent - requestsAnswered - requestsTimedOut - inFlight(now, seconds);
    }

    std::int64_t connects = 0;
    std::int64_t disconnects = 0;

    // Lets go of the per-second history (every fix but the last, the true path, the round trips)
    // and keeps the counts: for runs too long to keep every second.
    void forgetHistory();

    // Counts of fixes by source, in FixSource order.
    std::map<FixSource, std::size_t> fixesBySource() const;
    // Errors of the fixes that `which` selects and that are on the true map; `offMap` counts
    // those selected that are on another map.
    std::vector<double> errors(bool (*which)(FixSource), std::size_t* offMap = nullptr) const;
};

}  // namespace vesk::demo
