/*
 * Runs one dead-reckoning step per request. It records the request in the history, takes the grid
 * fix, and decides whether the newest cloud response is a usable fix. It forms the RSSI pose, runs
 * Dynamics on the given state, pulls the engine position toward a fix, snaps it to the paths, and
 * writes the named estimates and the speed and heading figures into a copy of the request. The
 * given state takes the history, surface, RSSI and active-speed writes before Dynamics copies it.
 * The returned state is Dynamics' copy with the pull and the history entry added.
 */
#include "location/loclib/dr/dead_reckon.h"

#include <algorithm>
#include <cmath>

#include "location/loclib/dr/angles.h"
#include "location/loclib/dr/dynamics.h"
#include "location/loclib/dr/grid_fix.h"
#include "location/loclib/dr/snap.h"
#include "location/loclib/timestamp.h"

namespace vesk::loclib::dr {
namespace {

constexpr std::int64_t kOneSecondNs = 1'000'000'000;

double finiteOr0(double v) { return std::isfinite(v) ? v : 0.0; }

std::uint32_t towards(std::uint32_t a, std::uint32_t b, double w) {
    // The difference is taken in 64 bits so that b < a gives a negative share; for example a = 10,
    // b = 3, w = 0.5 gives −3.5, which truncates to −3, so the result is 7.
    const double diff = static_cast<double>(static_cast<std::int64_t>(b) - std::int64_t{a});
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(a) +
                                      static_cast<std::int64_t>(std::trunc(diff * w)));
}

json::LocT named(const char* name, const json::PoseT& point) {
    json::LocT l;
    l.Name = name;
    l.Point = point;
    return l;
}

}  // namespace

json::PoseT WeightedCombination(const json::PoseT& a, const json::PoseT& b, double w) {
    json::PoseT r;
    r.MapId = a.MapId;
    r.Heading = a.Heading;
    r.Q = a.Q;
    r.Speed = a.Speed;
    const auto mix = [w](double p, double q) { return (1 - w) * p + w * q; };
    r.X = mix(a.X, b.X);
    r.Y = mix(a.Y, b.Y);
    r.Z = mix(a.Z, b.Z);
    r.Lat = mix(a.Lat, b.Lat);
    r.Lon = mix(a.Lon, b.Lon);
    r.U = towards(a.U, b.U, w);
    r.V = towards(a.V, b.V, w);
    r.Time = 0;
    return r;
}

bool All(const std::vector<bool>& flags) {
    for (bool f : flags) {
        if (!f) return false;
    }
    return true;
}

DeadReckoned DeadReckon(std::uint64_t key, json::EpRequestT& request, State& state) {
    const double now = state.Internal.Now;
    const config::DrConfigT config = state.Config;
    const config::DrV1paramsT& dr = config.DR;
    const paths::PathMap& pathMap = PathMapOf(state);
    MEmap& history = state.Internal.Estimates;

    // 1. The request's history entry and the time since the previous request.
    AllEstimates e;
    // An existing entry for this key keeps its earlier estimates; a new entry starts with only its
    // key.
    if (const AllEstimates* found = history.find(key)) {
        e = *found;
    } else {
        e.Key = key;
    }
    const std::int64_t date = TimestampFromDate(request.Date);
    e.Date = static_cast<std::uint64_t>(date);
    e.MidDate = e.Date;
    // In double: the two dates may lie farther apart than 64 bits of nanoseconds hold.
    double dtNs = static_cast<double>(kOneSecondNs);
    // The previous request is the one at key − 1; without it dt stays one second. Dates 1.5 s
    // apart give dtNs = 1.5e9 and dt = 1.5.
    if (const AllEstimates* previous = history.find(key - 1))
        dtNs = static_cast<double>(date) -
               static_cast<double>(static_cast<std::int64_t>(previous->Date));
    const double dt = dtNs * 1e-9;

    // 2. The grid fix.
    const LocalFix fix = LocalLE(request, GridStateOf(state));
    const json::PoseT& le = fix.pose;
    e.MLE.Pose = le;
    e.MLE.Present = true;
    // This is stored before Dynamics runs because TrackRun reads the entry's MidDate from the
    // history to find the sample nearest mid-request.
    history.store(key, e);
    state.Surf = fix.surface;

    // 3-5. The newest cloud response and whether it is a usable fix.
    json::PoseT bRaw, bLe;
    const Response* newest = state.EpResponses.empty() ? nullptr : &state.EpResponses.front();
    if (newest) {
        const AllEstimates* answered = history.find(newest->Key);
        // Without an answered entry that holds a PF pose, bRaw and bLe stay default poses; they
        // still appear among the named estimates.
        if (answered && answered->PF.Present) {
            bRaw = answered->PF.Pose;
            bLe = answered->LE.Pose;
            const auto t = static_cast<std::uint64_t>(newest->Timestamp * 1e9);
            bRaw.Time = t;
            bLe.Time = t;
        }
    }
    // A response is usable only when it has not expired, its latency is below the expiry, the
    // map-transition hold has passed and it is for the current map.
    const bool usable = newest && newest->Timestamp + dr.SECONDS_EXPIRE_EPRESPONSE > now &&
                        dr.SECONDS_EXPIRE_EPRESPONSE > newest->Latency &&
                        now > state.Internal.LastMapTransition + dr.MapTransitionHold &&
                        state.External.MapId == newest->Data.MapName;
    json::PoseT& backend = request.LocationEstimates.Backend.Snapped;
    if (usable) backend = bRaw;
    // A usable response whose pose lies within 0.5 of either axis counts as no fix. This also
    // covers the default bRaw.
    const bool backendFix = usable && std::abs(backend.X) > 0.5 && std::abs(backend.Y) > 0.5;

    // 6. The RSSI pose.
    const json::PoseT rssi = backendFix ? WeightedCombination(le, bLe, 0.5) : le;
    state.External.RSSI = rssi;
    request.LocationEstimates.Backend.Raw = rssi;

    // 7-8. The sensor step.
    if (state.Internal.ActiveSpeed < 0.25 * dr.SPEED) state.Internal.ActiveSpeed = dr.SPEED;
    // Dynamics copies the state, so it sees the history entry, surface, RSSI and active speed
    // written above.
    State ns = Dynamics(key, request, state, backendFix);
    ExternalState& ext = ns.External;

    // 9-10. Pull toward the cloud fix or the grid fix.
    double fx = le.X, fy = le.Y;
    std::vector<bool>& jumps = ns.RangeT.flags;
    if (backendFix) {
        fx = backend.X;
        fy = backend.Y;
        // A flag is set when the cloud fix lies farther than PF_JUMP_DIST from the engine
        // position.
        jumps.push_back(std::hypot(fx - ext.X, fy - ext.Y) > dr.PF_JUMP_DIST);
    } else {
        jumps.push_back(false);
    }
    // Only the newest JUMP_HYST flags are kept, clamped to 0..3600; with keep 0 every flag is
    // erased, and All of an empty list is true.
    const std::size_t keep =
        static_cast<std::size_t>(std::clamp<std::int64_t>(dr.JUMP_HYST, 0, kMaxJumpFlags));
    if (jumps.size() > keep) jumps.erase(jumps.begin(), jumps.end() - static_cast<long>(keep));
    const double tpf = dr.TIMESCALE_TOWARD_PF;
    double w = 0;
    // With tpf = 4: without a cloud fix the pull is 1/9 toward the grid fix; with a fix it is 1/5,
    // or a full jump when every kept flag is a jump or only one response is held. An engine
    // position near the origin also jumps. A target within 1 of either axis gives no pull.
    if (std::abs(fx) > 1 && std::abs(fy) > 1) {
        if (!backendFix) {
            w = 1 / (1 + 2 * tpf);
        } else if (std::abs(ext.X) > 0.5 && std::abs(ext.Y) > 0.5) {
            w = All(jumps) || state.EpResponses.size() == 1 ? 1 : 1 / (1 + tpf);
        } else {
            w = 1;
        }
    }
    ext.X = w * fx + (1 - w) * ext.X;
    ext.Y = w * fy + (1 - w) * ext.Y;

    // 11. The answer, and the engine position drawn toward the paths.
    DeadReckoned out{request, {}};
    json::EpRequestT& answer = out.request;
    json::PoseT raw;
    raw.X = finiteOr0(ext.X);
    raw.Y = finiteOr0(ext.Y);
    raw.MapId = ext.MapId;
    // Angle is in radians; the heading is turned into degrees in [0, 360), and a non-finite value
    // becomes 0.
    raw.Heading = finiteOr0(To360(ext.Angle * kDegPerRadian));
    json::PoseT snapped = Snap2Paths(raw, pathMap, config, true);
    snapped.Heading = To360(snapped.Heading);
    if (dr.FLAG_RAW_TO_SNAP) {
        // For example, TIMESCALE_TOWARD_SNAP = 3 moves the position a quarter of the way to the
        // snapped point.
        const double k = 1 / (dr.TIMESCALE_TOWARD_SNAP + 1);
        raw.X = k * snapped.X + (1 - k) * raw.X;
        raw.Y = k * snapped.Y + (1 - k) * raw.Y;
        ext.X = raw.X;
        ext.Y = raw.Y;
        // The angle is taken from the unsnapped heading, turned back into radians.
        ext.Angle = raw.Heading / kDegPerRadian;
    }

    // 12. Wayfinding path and offset estimate.
    answer.Way = pathMap.WayData;
    answer.LocationEstimates.Offset = ns.Internal.Locations.Offset;

    // 13. The named estimates.
    json::PoseT svd2 = ext.SVD2;
    // This turns the speed into a rate over the request interval; when the dates are equal or
    // reversed, the speed is left as it is.
    if (dtNs > 0) svd2.Speed /= dt;
    const json::PoseT svd2Snapped = Snap2Paths(svd2, pathMap, config, true);
    answer.LocEst = std::vector<json::LocT>{
        named("PF", bRaw),        named("LE", bLe),
        named("DEVICE_1SEC", le), named("SENSORS", ext.Inertial),
        named("SVD2", svd2),      named("SVD2_SNAPPED", svd2Snapped),
    };
    AllEstimates entry = e;
    // The entry Dynamics filed already holds the track and mid-request poses; only its sensor pose
    // is replaced here.
    if (const AllEstimates* filed = ns.Internal.Estimates.find(key)) entry = *filed;
    entry.Sensors.Pose = ext.Inertial;
    entry.Sensors.Present = true;
    ns.Internal.Estimates.store(key, entry);

    // 14. Speed and heading figures, and the client estimate.
    json::DrParamsT& p = answer.DrParams;
    p.Present = ext.Present;
    p.Speed = finiteOr0(ext.SVD2.Speed);
    p.SpeedSd = finiteOr0(dtNs > 0 ? ext.SpeedSd / dt : ext.SpeedSd);
    // North is in radians and the SVD2 heading in degrees, so north is converted first; the 90
    // moves the heading into the engine's frame.
    p.Angle = finiteOr0(To360(ext.North * kDegPerRadian + ext.SVD2.Heading - 90));
    p.AngleSd = finiteOr0(ext.AngleSd);
    answer.ModifiedEstimate_Dr.X = ext.SVD2.X;
    answer.ModifiedEstimate_Dr.Y = ext.SVD2.Y;
    answer.LocationEstimates.Client.Raw = svd2;
    answer.LocationEstimates.Client.Snapped = svd2Snapped;
    answer.LocationEstimates.Offset.Raw.Heading =
        ext.SVD2.Heading - ns.Internal.MagneticAngle * kDegPerRadian;

    // The returned state is Dynamics' copy; the state passed in keeps only the writes made before
    // Dynamics.
    out.state = std::move(ns);
    return out;
}

}  // namespace vesk::loclib::dr
