// The on-device RSSI grid fix (`LocalLE`): mean beams of the heard beacons, their likelihood on a
// 31 × 31 grid of 1 m cells around the strongest beam of the current map, and the fix as the
// likelihood-weighted mean of the cell positions.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "location/location_json/codec.h"
#include "location/location_json/request.h"
#include "location/location_json/response.h"
#include "location/loclib/antennas/rssi_model.h"
#include "location/loclib/beacons/beacon_map.h"
#include "location/loclib/paths/paths.h"
#include "location/loclib/worker_pool.h"

namespace vesk::loclib::dr {

// One beacon heard in a request and known to the beacon map.
struct Beam {
    std::int64_t Major = 0, Minor = 0;
    double RSSI = 0;             // mean RSSI, dBm
    bool Directional = false;    // an access point's directional beam
    double Direction = 0;        // antenna orientation, degrees in [0, 360)
    double X = 0, Y = 0, Z = 0;  // device position, metres
    std::string MapId;
    double Power = 0;        // the device's configured power, dB added to the model
    std::int64_t Count = 0;  // RSSI samples averaged
};

// The order of `rssiSamplesT`: higher RSSI first; equal RSSI, higher Count first.
bool RssiSamplesLess(const Beam& a, const Beam& b);
// Sorts in that order, keeping the request's order among equal beams.
void SortRssiSamples(std::vector<Beam>& beams);

struct Grid {
    std::array<double, 2> Corner{};  // x and y of cell (0, 0)
    std::array<double, 2> Delta{};   // cell size in x and y
};

// Cell (I, J) lies at Corner + (I, J)·Delta and has index K = Shape[0]·J + I.
struct Surface {
    Grid XY;
    std::vector<double> Data;  // log-likelihood less its maximum, one per cell
    std::array<std::int64_t, 2> Shape{};
};

inline constexpr int kGridCells = 31;
inline constexpr std::size_t kGridSize = kGridCells * kGridCells;
inline constexpr double kRssiMin = -120, kRssiMax = -40;  // sample clamp, dBm

// What the grid fix reads of the engine state; the dead-reckoning step fills it from its state.
struct GridState {
    std::string MapId;                          // the state's current map
    const beacons::BeaconMap* BMap = nullptr;   // beacon → device
    const paths::PathMap* PMap = nullptr;       // scales of the maps
    const json::EpResponseT* Newest = nullptr;  // the newest stored cloud response, if any
};

// Pixels per metre of a map: the scale of its path graph, or, for a map without a usable graph
// scale, the scale of its geo-reference (the map record's `ppm`, 1 when the record has none);
// 0 for a map the path map does not know.
double GetPPM(const std::string& mapId, const GridState& state);

// One beam per beacon of the request that the beacon map knows, in the request's order. Samples
// are clamped to [−120, −40] dBm. A beacon without RSSI samples takes its single RSSI reading as
// one sample; without that either (RSSI 0) it is skipped.
std::vector<Beam> GetMeanBeams(const json::EpRequestT& request, const GridState& state);

// (Ple, Intercept) of the newest stored response, else the defaults (−28, −50).
antennas::PathLossParams PathLossOf(const GridState& state);

struct LocalFix {
    json::PoseT pose;  // MapId, X, Y (metres) and Z = 1
    Surface surface;
};

// Evaluates the grid for beams sorted by SortRssiSamples. Only beams on `mapId` count; the grid is
// centred on the cell of the first of them, or on (0, 0) without one. Each cell sums the beams'
// log-likelihoods in their sorted order, and the fix sums the cells in index order, so the result
// does not depend on the pool (null: the calling thread alone).
LocalFix EvaluateGrid(const std::vector<Beam>& sortedBeams, const antennas::PathLossParams& params,
                      const std::string& mapId, WorkerPool* pool);

// The grid fix of a request, evaluated on the engine's worker pool.
LocalFix LocalLE(const json::EpRequestT& request, const GridState& state);

}  // namespace vesk::loclib::dr

namespace vesk::loclib::json {
VESK_JSON_RECORD(dr::Grid);
VESK_JSON_RECORD(dr::Surface);
}  // namespace vesk::loclib::json
