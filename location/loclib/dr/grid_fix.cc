/*
 * Turns the beacons heard in a request into a position on the current map. GetMeanBeams averages
 * each known beacon's clamped RSSI samples and places the beacon in metres using the map scale
 * from GetPPM, looking each map up once per call. LocalLE sorts these beams strongest first and
 * passes them, with the newest response's path-loss parameters, to EvaluateGrid. EvaluateGrid
 * scores each cell of a 31 × 31 grid by the summed log-likelihood of the beams on the map, shifts
 * the scores so the best cell is 0, and returns the exp-weighted mean cell position.
 */
#include "location/loclib/dr/grid_fix.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "location/loclib/dr/angles.h"

namespace vesk::loclib::dr {
namespace {

constexpr double kMaxDouble = std::numeric_limits<double>::max();
// The phone is taken to be this high in every cell, so each beam's vertical offset is 1 minus the
// device height.
constexpr double kPhoneHeight = 1;  // metres
// Only minors at positions 0 to 7 in a directional device's list count as directional, each turned
// 45° further than the one before.
constexpr int kDirectionalBeams = 8;

double finiteOrZero(double v) { return std::isfinite(v) ? v : 0.0; }
// A zero or non-finite scale is passed over so GetPPM can fall back to the next source.
bool usableScale(double ppm) { return ppm != 0 && std::isfinite(ppm); }

struct AntennaKind {
    bool known = false;  // a directional access point
    double offset = 0;   // degrees
};

// Any antenna type other than these two strings is treated as omnidirectional, with no offset.
AntennaKind antennaKind(const std::string& antType) {
    if (antType == "kzt-m2r7") return {true, 0};
    if (antType == "KBX-DM-TBLE4-R3") return {true, -22.5};
    return {};
}

// Position of a minor in the device's list; 0 when absent.
std::int64_t minorPosition(const json::DevicesT& device, std::int64_t minor) {
    if (!device.minors) return 0;
    const auto& m = *device.minors;
    const auto it = std::find(m.begin(), m.end(), minor);
    return it == m.end() ? 0 : static_cast<std::int64_t>(it - m.begin());
}

}  // namespace

// Beams equal in both RSSI and Count compare false both ways, so the stable sort keeps them in
// request order.
bool RssiSamplesLess(const Beam& a, const Beam& b) {
    if (a.RSSI != b.RSSI) return a.RSSI > b.RSSI;
    return a.Count > b.Count;
}

void SortRssiSamples(std::vector<Beam>& beams) {
    // The order matters: EvaluateGrid centres on the first beam of the map and sums beams in this
    // order.
    std::stable_sort(beams.begin(), beams.end(), RssiSamplesLess);
}

// A usable path-graph scale wins over a geo-reference scale. Within each source, the first
// matching entry in iteration order is used.
double GetPPM(const std::string& mapId, const GridState& state) {
    if (!state.PMap) return 0;
    for (const auto& [key, paths] : state.PMap->Site) {
        if (key.Map == mapId && usableScale(paths.PPM)) return paths.PPM;
    }
    for (const auto& [key, geo] : state.PMap->GeoRefs) {
        if (key.Map == mapId && usableScale(geo.Internal.Ppm)) return geo.Internal.Ppm;
    }
    return 0;
}

std::vector<Beam> GetMeanBeams(const json::EpRequestT& request, const GridState& state) {
    std::vector<Beam> beams;
    if (!request.Beacon || !state.BMap) return beams;
    // Caches GetPPM per map id, because GetPPM scans both tables linearly.
    std::map<std::string, double> scales;
    for (const json::BeaconT& b : *request.Beacon) {
        // Beacons that the beacon map does not know are skipped, so they add no beam.
        const auto found = state.BMap->Device.find(beacons::BeaconIndex{b.UUID, b.Major, b.Minor});
        if (found == state.BMap->Device.end()) continue;
        const json::DevicesT& device = found->second;

        Beam beam;
        double sum = 0;
        std::int64_t count = 0;
        if (b.RSSIs && !b.RSSIs->empty()) {
            for (const std::int64_t s : *b.RSSIs) {
                // For example, samples −130 and −60 clamp to −120 and −60 and average to −90.
                sum += std::clamp(static_cast<double>(s), kRssiMin, kRssiMax);
                ++count;
            }
        } else if (b.RSSI != 0) {
            sum = std::clamp(static_cast<double>(b.RSSI), kRssiMin, kRssiMax);
            count = 1;
        } else {
            continue;  // nothing heard: a mean would not be a number
        }
        beam.RSSI = sum / static_cast<double>(count);
        beam.Count = count;

        const AntennaKind kind = antennaKind(device.ant_type);
        // For example, orientation 90, offset −22.5 and list position 2 give 90 − 22.5 − 90 =
        // −22.5, which To360 turns into 337.5. Non-directional devices use p = 0, so their
        // direction is just the orientation.
        const std::int64_t p = kind.known ? minorPosition(device, b.Minor) : 0;
        beam.Directional = kind.known && p < kDirectionalBeams;
        beam.Direction = To360(static_cast<double>(device.orientation) + kind.offset -
                               45.0 * static_cast<double>(p));

        auto scale = scales.find(device.map_id);
        if (scale == scales.end())
            scale = scales.emplace(device.map_id, GetPPM(device.map_id, state)).first;
        // With a PPM of 0, the division gives an infinity or NaN, and the beacon is placed at 0.
        // Height is not divided by the scale.
        beam.X = finiteOrZero(device.x / scale->second);
        beam.Y = finiteOrZero(device.y / scale->second);
        beam.Z = finiteOrZero(device.height);
        beam.MapId = device.map_id;
        beam.Power = static_cast<double>(device.power);
        beam.Major = b.Major;
        beam.Minor = b.Minor;
        beams.push_back(std::move(beam));
    }
    return beams;
}

antennas::PathLossParams PathLossOf(const GridState& state) {
    if (!state.Newest) return {};
    return {state.Newest->Ple, state.Newest->Intercept};
}

LocalFix EvaluateGrid(const std::vector<Beam>& sortedBeams, const antennas::PathLossParams& params,
                      const std::string& mapId, WorkerPool* pool) {
    // The beams of the map, with the parts of their error model that every cell shares.
    struct MapBeam {
        const Beam* beam;
        double sigma;
        double logNorm;  // ln(sigma·√(2π))
    };
    std::vector<MapBeam> onMap;
    for (const Beam& b : sortedBeams) {
        if (b.MapId != mapId) continue;
        // The error is 6 dB for one sample and shrinks with the square root of the count: 4
        // samples give σ = 3.
        const double sigma = 6 / std::sqrt(static_cast<double>(b.Count));
        // Computed once per beam because all 961 cells share it.
        onMap.push_back({&b, sigma, std::log(sigma * antennas::Rt2Pi)});
    }
    double cx = 0, cy = 0;
    if (!onMap.empty()) {
        // The middle of the strongest beam's 1 m cell: X 12.3 gives 12.5.
        cx = std::floor(onMap.front().beam->X) + 0.5;
        cy = std::floor(onMap.front().beam->Y) + 0.5;
    }

    LocalFix fix;
    Surface& s = fix.surface;
    s.Shape = {kGridCells, kGridCells};
    // Cell 15 of 31 is the middle cell: a corner of 12.5 − 15 = −2.5 puts cell 15 at 12.5.
    s.XY.Corner = {cx - 15, cy - 15};
    s.XY.Delta = {1, 1};
    s.Data.assign(kGridSize, 0.0);

    const auto cells = [&](std::size_t begin, std::size_t end) {
        antennas::Vec3 d;
        for (std::size_t k = begin; k < end; ++k) {
            // Cell k is at column k % 31 and row k / 31, so k = 32 is at corner + (1, 1).
            const double x = s.XY.Corner[0] + static_cast<double>(k % kGridCells);
            const double y = s.XY.Corner[1] + static_cast<double>(k / kGridCells);
            double l = 0;
            for (const MapBeam& m : onMap) {
                const Beam* b = m.beam;
                d = {x - b->X, y - b->Y, kPhoneHeight - b->Z};
                const antennas::ExpectedRSSI e =
                    b->Directional
                        ? antennas::AntennaExpectedRSSI(d, params, b->Direction, b->Power)
                        : antennas::OmniExpectedRSSI(d, params, b->Power);
                // ln of the normal density, as LogGaussErrModel computes it.
                const double z = (b->RSSI - e.rssi) / m.sigma;
                // A non-positive r2 rules the cell out with −∞.
                l += e.r2 > 0 ? -0.5 * z * z - m.logNorm : -std::numeric_limits<double>::infinity();
            }
            // Maps −∞ and NaN to −max so that max_element and the shift below stay finite. With no
            // beams on the map, every cell stays 0 and the fix is the grid centre.
            s.Data[k] = (std::isnan(l) || l < -kMaxDouble) ? -kMaxDouble : l;
        }
    };
    if (pool) {
        // Each range that the pool hands the lambda writes only its own entries of Data, and reads
        // only the shared beams.
        pool->run(kGridSize, kGridCells, cells);
    } else {
        cells(0, kGridSize);
    }

    // Subtracting the maximum gives the best cell weight exp(0) = 1, so sw is at least 1 and exp
    // cannot underflow every cell. If all cells are −max, all weights become 1.
    const double top = *std::max_element(s.Data.begin(), s.Data.end());
    double sw = 0, sx = 0, sy = 0;
    for (std::size_t k = 0; k < kGridSize; ++k) {
        s.Data[k] -= top;
        const double w = std::exp(s.Data[k]);
        sw += w;
        sx += w * (s.XY.Corner[0] + static_cast<double>(k % kGridCells));
        sy += w * (s.XY.Corner[1] + static_cast<double>(k / kGridCells));
    }
    fix.pose.MapId = mapId;
    fix.pose.X = sx / sw;
    fix.pose.Y = sy / sw;
    fix.pose.Z = 1;
    return fix;
}

LocalFix LocalLE(const json::EpRequestT& request, const GridState& state) {
    std::vector<Beam> beams = GetMeanBeams(request, state);
    SortRssiSamples(beams);
    // The beams must be sorted before EvaluateGrid, which relies on their order.
    return EvaluateGrid(beams, PathLossOf(state), state.MapId, &WorkerPool::shared());
}

}  // namespace vesk::loclib::dr

namespace vesk::loclib::json {

// Registers the JSON names of Grid's and Surface's fields.
VESK_JSON_FIELDS(dr::Grid, fieldOf<&dr::Grid::Corner>("Corner"), fieldOf<&dr::Grid::Delta>("Delta"))

VESK_JSON_FIELDS(dr::Surface, fieldOf<&dr::Surface::XY>("XY"), fieldOf<&dr::Surface::Data>("Data"),
                 fieldOf<&dr::Surface::Shape>("Shape"))

}  // namespace vesk::loclib::json
