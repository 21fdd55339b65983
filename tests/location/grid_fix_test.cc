// The on-device RSSI grid fix: antenna table and lookup, mean beams, the grid evaluation against
// an independent numpy evaluation, and a fix from beams generated at a known point.
#include "location/loclib/dr/grid_fix.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>
#include <vector>

#include "location/loclib/antennas/antenna.h"
#include "tests/location/test_support.h"

namespace vesk::loclib::dr {
namespace {

// Degrees per radian: the cases below divide their angles in degrees by it to pass radians to
// Antenna.
constexpr double kRad = 57.29577951308232;
// The oracle writes a cell that holds a beam as the negation of this, the largest finite double.
constexpr double kMax = std::numeric_limits<double>::max();

// Compares the adjusted gain table with the fixture's "antenna" table, cell by cell to within
// 1e-12, and then checks the rows that are constant across all 72 columns and the boresight cell.
TEST(AntennaTable, MatchesDocumentedPattern) {
    const auto o = nlohmann::json::parse(test::readFixture("grid_fix_oracle.json"))["antenna"];
    const antennas::AntennaTable& t = antennas::AdjustedAnt();
    ASSERT_EQ(o.size(), t.size());
    for (std::size_t r = 0; r < t.size(); ++r) {
        for (std::size_t c = 0; c < t[r].size(); ++c)
            ASSERT_NEAR(t[r][c], o[r][c].get<double>(), 1e-12) << "row " << r << " column " << c;
    }
    // The shape every gain table must have.
    for (std::size_t c = 0; c < 72; ++c) {
        EXPECT_EQ(t[0][c], -6.0);
        EXPECT_EQ(t[35][c], -7.0);
        EXPECT_EQ(t[36][c], -7.92);
    }
    EXPECT_NEAR(t[25][18], 7.42, 1e-12);
}

// The cases imply 5° columns centred on their angle, with 0° azimuth at column 18, and 5° rows
// counted up from straight down. For example, 765° azimuth is 45°, so column 18 + 45/5 = 27. Polar
// 47.4° gives (180 − 47.4)/5 = 26.52, which rounds to row 27. Polar 0° would give row 36, but it
// is read from row 35.
TEST(AntennaTable, LookupRowsAndColumns) {
    const antennas::AntennaTable& t = antennas::AdjustedAnt();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double azimuthDeg, polarDeg;
        std::size_t row, column;
    } cases[] = {
        {0, 55, 25, 18},     // boresight
        {-180, 90, 18, 54},  // ±180° read the same column
        {180, 90, 18, 54},        {359.9, 90, 18, 18},
        {-2.4, 90, 18, 18},                            // columns are centred on their angle
        {-2.6, 90, 18, 17},       {90, 180, 0, 36},    // straight down
        {90, 0, 35, 36},                               // straight up reads row 35, never row 36
        {720 + 45, 47.4, 27, 27}, {nan, nan, 35, 18},  // not finite: read as 0°
    };
    // Each case goes through Antenna in radians and must return exactly the stored gain of its row
    // and column, with no interpolation.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.azimuthDeg << "°, " << c.polarDeg << "°");
        EXPECT_EQ(antennas::Antenna(c.azimuthDeg / kRad, c.polarDeg / kRad), t[c.row][c.column]);
    }
}

// With the default parameters, the expected RSSI reads as −28·log10(distance) − 50, plus the
// device power 3, plus the gain. Here the distance is 2 m, and the gain is row 0's −6 below the
// device or row 35's −7 above it.
TEST(AntennaExpectedRSSI, DeviceStraightAboveOrBelowIsFinite) {
    const antennas::PathLossParams params;
    // The phone 2 m below a ceiling device: row 0 (straight down the −z axis).
    const antennas::ExpectedRSSI below = antennas::AntennaExpectedRSSI({0, 0, -2}, params, 45, 3);
    EXPECT_DOUBLE_EQ(below.rssi, -28 * std::log10(2.0) - 50 + 3 - 6.0);
    // r2 is the squared distance: 2 m gives 4.
    EXPECT_EQ(below.r2, 4);
    const antennas::ExpectedRSSI above = antennas::AntennaExpectedRSSI({0, 0, 2}, params, 45, 3);
    EXPECT_DOUBLE_EQ(above.rssi, -28 * std::log10(2.0) - 50 + 3 - 7.0);
    // Otherwise the gain follows the azimuth from the antenna's direction: a point at map-up
    // (−y) from an antenna turned 0° is on its boresight azimuth.
    const antennas::ExpectedRSSI ahead = antennas::AntennaExpectedRSSI({0, -3, -2}, params, 0, 0);
    const antennas::ExpectedRSSI omni = antennas::OmniExpectedRSSI({0, -3, -2}, params, 0);
    // The only difference from the omnidirectional model is the gain Antenna(0, polar). The polar
    // angle is atan2 of the horizontal distance 3 over the vertical −2, so it is past 90°.
    EXPECT_DOUBLE_EQ(ahead.rssi - omni.rssi, antennas::Antenna(0, std::atan2(3.0, -2.0)));
}

// Builds Beam values from the oracle's JSON by field name. The beam's major and minor stay at
// their defaults because the grid evaluation is given positions directly.
std::vector<Beam> beamsOf(const nlohmann::json& list) {
    std::vector<Beam> beams;
    for (const auto& b : list) {
        Beam beam;
        beam.X = b["x"].get<double>();
        beam.Y = b["y"].get<double>();
        beam.Z = b["z"].get<double>();
        beam.RSSI = b["rssi"].get<double>();
        beam.Count = b["count"].get<std::int64_t>();
        beam.Power = b["power"].get<double>();
        beam.Directional = b["directional"].get<bool>();
        beam.Direction = b["direction"].get<double>();
        beam.MapId = b["map"].get<std::string>();
        beams.push_back(beam);
    }
    return beams;
}

// Every oracle scenario is sorted and then evaluated twice, serially and on a pool of 3. The
// serial result must match the oracle's 31×31 surface of 1 m cells at the oracle's corner, and
// also its fix. The pooled result must then equal the serial one exactly.
TEST(EvaluateGrid, MatchesNumpySerialAndOnThePool) {
    const auto o = nlohmann::json::parse(test::readFixture("grid_fix_oracle.json"));
    WorkerPool pool(3);
    for (const auto& sc : o["scenarios"]) {
        SCOPED_TRACE(sc["name"].get<std::string>());
        std::vector<Beam> beams = beamsOf(sc["beams"]);
        SortRssiSamples(beams);
        const antennas::PathLossParams params{sc["ple"].get<double>(),
                                              sc["intercept"].get<double>()};
        const std::string map = sc["map"].get<std::string>();
        const LocalFix serial = EvaluateGrid(beams, params, map, nullptr);
        const LocalFix pooled = EvaluateGrid(beams, params, map, &pool);

        EXPECT_EQ(serial.surface.Shape, (std::array<std::int64_t, 2>{31, 31}));
        EXPECT_EQ(serial.surface.XY.Delta, (std::array<double, 2>{1, 1}));
        EXPECT_EQ(serial.surface.XY.Corner[0], sc["corner"][0].get<double>());
        EXPECT_EQ(serial.surface.XY.Corner[1], sc["corner"][1].get<double>());
        ASSERT_EQ(serial.surface.Data.size(), sc["data"].size());
        for (std::size_t k = 0; k < serial.surface.Data.size(); ++k) {
            const double want = sc["data"][k].get<double>();
            // The oracle marks beam cells with −kMax. The engine's value there only has to be far
            // below any finite score.
            if (want == -kMax) {
                // A beam on the cell: −∞ stored as −MaxDouble (less the maximum).
                EXPECT_LT(serial.surface.Data[k], -1e307) << "cell " << k;
                continue;
            }
            // The tolerance is relative for large values: a wanted −250 allows 2.5e-7, while
            // values under 1 in size allow 1e-9.
            EXPECT_NEAR(serial.surface.Data[k], want, 1e-9 * std::max(1.0, std::fabs(want)))
                << "cell " << k;
        }
        EXPECT_NEAR(serial.pose.X, sc["fix"][0].get<double>(), 1e-9);
        EXPECT_NEAR(serial.pose.Y, sc["fix"][1].get<double>(), 1e-9);
        EXPECT_EQ(serial.pose.MapId, map);
        // The phone height is fixed at 1 m, the same height LocalLE's test uses when it generates
        // beams at 549.
        EXPECT_EQ(serial.pose.Z, 1);
        // A fixed summation order: the pool changes nothing, not even the last bit.
        EXPECT_EQ(pooled.surface.Data, serial.surface.Data);
        EXPECT_EQ(pooled.pose.X, serial.pose.X);
        EXPECT_EQ(pooled.pose.Y, serial.pose.Y);
    }
}

// A site: map "m1" at 20 px/m whose record has no wayfinding nodes, and the devices on it.
struct Site {
    // Devices are stored in pixels and read back in metres through pmap's scale, so both stores
    // are needed for a beam position.
    beacons::BeaconMap bmap;
    paths::PathMap pmap;
    // The state holds pointers into this Site, so it must not be used after the Site is gone or
    // moved.
    GridState state() const { return GridState{"m1", &bmap, &pmap, nullptr}; }
};

// Positions are given in metres and stored at 20 px/m, the scale of the "m1" records used below.
// For example, 4 m is stored as 80.
json::DevicesT device(std::int64_t major, std::vector<std::int64_t> minors, double xMetres,
                      double yMetres, double height, const std::string& antType = "",
                      std::int64_t orientation = 0, std::int64_t power = 0,
                      const std::string& map = "m1") {
    json::DevicesT d;
    d.uuid = "UUID-1";
    d.major = major;
    d.minors = std::move(minors);
    d.x = xMetres * 20;
    d.y = yMetres * 20;
    d.height = height;
    d.ant_type = antType;
    d.orientation = orientation;
    d.power = power;
    d.map_id = map;
    return d;
}

// rssis is the series of samples. rssi is the single reading, used by the case at 447 when there
// is no series.
json::BeaconT heard(std::int64_t major, std::int64_t minor, json::List<std::int64_t> rssis,
                    std::int64_t rssi = 0) {
    json::BeaconT b;
    b.UUID = "UUID-1";
    b.Major = major;
    b.Minor = minor;
    b.RSSIs = std::move(rssis);
    b.RSSI = rssi;
    return b;
}

// Uses EXPECT rather than ASSERT because a fatal assertion cannot return from a helper that
// returns a value.
Site siteWithRecord(const std::string& record) {
    Site s;
    EXPECT_TRUE(s.pmap.Store(record));
    return s;
}

// Samples are clamped to [−120, −40] before the mean: −30, −130, −70 become −40, −120, −70, whose
// mean is −230/3. Device 1's direction steps down 45° per minor from its orientation 350. Its 9th
// minor is omnidirectional, with 350 − 8·45 + 360 = 350. Device 2's second minor gives 10 − 22.5 −
// 45 + 360 = 302.5. A device with no antenna type is omnidirectional with direction 0.
TEST(GetMeanBeams, AveragesClampedSamplesAndReadsTheDevice) {
    Site s = siteWithRecord(R"([{"id":"m1","org_id":"o","site_id":"s","ppm":20}])");
    std::vector<std::int64_t> nine{10, 11, 12, 13, 14, 15, 16, 17, 18};
    s.bmap.Store({device(1, nine, 4, 6, 3, "kzt-m2r7", 350),
                  device(2, {20, 21}, 8, 2, 2.5, "KBX-DM-TBLE4-R3", 10, -4),
                  device(3, {30}, 1.5, 2.5, 3.1)});
    json::EpRequestT r;
    r.Beacon = std::vector<json::BeaconT>{
        heard(1, 10, std::vector<std::int64_t>{-30, -130, -70}),  // clamped: −40, −120, −70
        heard(1, 12, std::vector<std::int64_t>{-60}),
        heard(1, 18, std::vector<std::int64_t>{-60}),  // 9th minor: omnidirectional
        heard(2, 21, std::vector<std::int64_t>{-65, -66}),
        heard(9, 1, std::vector<std::int64_t>{-50}),  // unknown: skipped
        heard(3, 30, std::nullopt, -71),              // no series: its one reading
        heard(3, 30, std::vector<std::int64_t>{}),    // nothing heard at all: skipped
    };
    // Of the seven readings, the unknown major and the empty series are dropped, leaving five
    // beams in request order.
    const std::vector<Beam> beams = GetMeanBeams(r, s.state());
    ASSERT_EQ(beams.size(), 5u);
    const struct {
        std::int64_t minor;
        double rssi;
        std::int64_t count;
        bool directional;
        double direction;
    } want[] = {
        {10, -230.0 / 3, 3, true, 350},
        {12, -60, 1, true, 260},  // 350 − 2·45
        {18, -60, 1, false, 350 - 8 * 45 + 360},
        {21, -65.5, 2, true, 10 - 22.5 - 45 + 360},
        {30, -71, 1, false, 0},
    };
    for (std::size_t i = 0; i < beams.size(); ++i) {
        SCOPED_TRACE(want[i].minor);
        EXPECT_EQ(beams[i].Minor, want[i].minor);
        EXPECT_DOUBLE_EQ(beams[i].RSSI, want[i].rssi);
        EXPECT_EQ(beams[i].Count, want[i].count);
        EXPECT_EQ(beams[i].Directional, want[i].directional);
        EXPECT_DOUBLE_EQ(beams[i].Direction, want[i].direction);
        EXPECT_EQ(beams[i].MapId, "m1");
    }
    // Positions in metres through the map record's scale, though it has no path graph.
    EXPECT_DOUBLE_EQ(beams[0].X, 4);
    EXPECT_DOUBLE_EQ(beams[0].Y, 6);
    EXPECT_DOUBLE_EQ(beams[0].Z, 3);
    EXPECT_DOUBLE_EQ(beams[3].X, 8);
    // The device's power passes into the beam unchanged.
    EXPECT_EQ(beams[3].Power, -4);
}

// Each map's scale is as stored, 1 when the record gives none, and 0 both for a stored zero and
// for a map not in the store.
TEST(GetPPM, PathGraphThenMapRecord) {
    Site s = siteWithRecord(R"([
        {"id":"graph","org_id":"o","site_id":"s","ppm":12.5,
         "wayfinding_path":{"nodes":[{"name":"A","position":{"x":1,"y":2},"edges":{}}]}},
        {"id":"plain","org_id":"o","site_id":"s","ppm":40},
        {"id":"unscaled","org_id":"o","site_id":"s"},
        {"id":"zero","org_id":"o","site_id":"s","ppm":0}])");
    const GridState st = s.state();
    const struct {
        const char* map;
        double ppm;
    } cases[] = {{"graph", 12.5}, {"plain", 40}, {"unscaled", 1}, {"zero", 0}, {"unknown", 0}};
    for (const auto& c : cases) EXPECT_EQ(GetPPM(c.map, st), c.ppm) << c.map;

    // A device on a map without a usable scale sits at the origin rather than at infinity.
    s.bmap.Store({device(5, {1}, 3, 4, 2, "", 0, 0, "zero")});
    json::EpRequestT r;
    r.Beacon = std::vector<json::BeaconT>{heard(5, 1, std::vector<std::int64_t>{-60})};
    const std::vector<Beam> beams = GetMeanBeams(r, s.state());
    ASSERT_EQ(beams.size(), 1u);
    EXPECT_EQ(beams[0].X, 0);
    EXPECT_EQ(beams[0].Y, 0);
}

// Integer RSSI samples whose mean is within 1/(2n) dB of the wanted mean.
std::vector<std::int64_t> samplesAround(double mean, int n) {
    const double lo = std::floor(mean);
    const int up = static_cast<int>(std::lround((mean - lo) * n));
    std::vector<std::int64_t> v;
    for (int i = 0; i < n; ++i) v.push_back(static_cast<std::int64_t>(lo) + (i < up ? 1 : 0));
    return v;
}

// For each case, the RSSI the model expects at (x, y, 1) is generated from every beam as 12
// integer samples. LocalLE must then place the fix within 0.5 m of that point, across
// omnidirectional and both directional antenna types and non-zero powers.
TEST(LocalLE, BeamsFromAKnownPointGiveAFixNearIt) {
    Site s = siteWithRecord(R"([{"id":"m1","org_id":"o","site_id":"s","ppm":20}])");
    const std::vector<json::DevicesT> devices{
        device(1, {1}, 3.2, 2.1, 3.0),
        device(2, {1, 2}, 18.6, 3.4, 3.0, "kzt-m2r7", 120),
        device(3, {1}, 19.1, 15.8, 2.8, "", 0, 4),
        device(4, {1, 2, 3}, 4.4, 16.2, 3.0, "KBX-DM-TBLE4-R3", 300),
        device(5, {1}, 11.0, 9.5, 3.2),
        device(6, {1}, 26.0, 8.0, 3.0, "", 0, -2),
        device(7, {1}, 12.0, 9.0, 3.0, "", 0, 0, "m2"),  // another floor: ignored
    };
    s.bmap.Store(devices);

    const struct {
        double x, y;
        antennas::PathLossParams params;
        bool storedResponse;
    } cases[] = {
        {12.3, 8.7, {}, false},
        {6.8, 12.4, {}, false},
        {16.2, 5.1, {-22, -45}, true},  // the newest cloud response's path loss
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "(" << c.x << ", " << c.y << ")");
        // Each device heard once at its last minor; its mean beam tells its position, antenna
        // and direction, from which the RSSI the model expects at the phone is generated.
        json::EpRequestT r;
        // Engages the optional list so that readings can be appended to it.
        r.Beacon.emplace();
        for (const json::DevicesT& d : devices)
            r.Beacon->push_back(heard(d.major, d.minors->back(), std::nullopt, -70));
        const std::vector<Beam> beams = GetMeanBeams(r, s.state());
        // Beam i matches reading i, including the device on m2, which is why the loop below can
        // write into (*r.Beacon)[i].
        ASSERT_EQ(beams.size(), devices.size());
        for (std::size_t i = 0; i < beams.size(); ++i) {
            const Beam& b = beams[i];
            // The vector from the device to the phone, at the 1 m phone height.
            const antennas::Vec3 d{c.x - b.X, c.y - b.Y, 1 - b.Z};
            const double e =
                b.Directional
                    ? antennas::AntennaExpectedRSSI(d, c.params, b.Direction, b.Power).rssi
                    : antennas::OmniExpectedRSSI(d, c.params, b.Power).rssi;
            (*r.Beacon)[i].RSSIs = samplesAround(e, 12);
        }
        json::EpResponseT newest;
        newest.Ple = c.params.Ple;
        newest.Intercept = c.params.Intercept;
        GridState st = s.state();
        // The first two cases generate with the default parameters and give no response. The third
        // generates with −22 and −45, so the fix can only land near its point if LocalLE takes
        // them from Newest.
        if (c.storedResponse) st.Newest = &newest;

        const LocalFix fix = LocalLE(r, st);
        EXPECT_EQ(fix.pose.MapId, "m1");
        EXPECT_NEAR(fix.pose.X, c.x, 0.5);
        EXPECT_NEAR(fix.pose.Y, c.y, 0.5);
        EXPECT_EQ(fix.pose.Z, 1);
    }
}

// The one device is on "m2", so no beam on "m1" counts. The surface stays all zeros and the fix
// lands at the origin.
TEST(LocalLE, NothingHeardOnTheMapGivesTheGridCentre) {
    Site s = siteWithRecord(R"([{"id":"m1","org_id":"o","site_id":"s","ppm":20}])");
    s.bmap.Store({device(1, {1}, 3.2, 2.1, 3.0, "", 0, 0, "m2")});
    json::EpRequestT r;
    r.Beacon = std::vector<json::BeaconT>{heard(1, 1, std::vector<std::int64_t>{-60}),
                                          heard(1, 1, std::vector<std::int64_t>{})};
    const LocalFix fix = LocalLE(r, s.state());
    EXPECT_NEAR(fix.pose.X, 0, 1e-12);
    EXPECT_NEAR(fix.pose.Y, 0, 1e-12);
    for (double v : fix.surface.Data) EXPECT_EQ(v, 0);
}

// Every index must be visited exactly once. This holds with grains dividing n (961 = 31·31), a
// grain larger than n, zero iterations, and two threads calling run on the same pool at once.
TEST(WorkerPool, EveryIterationOnceAlsoWithCallersOnSeveralThreads) {
    WorkerPool pool(3);
    const auto check = [&pool](std::size_t n, std::size_t grain) {
        std::vector<std::atomic<int>> hits(n);
        pool.run(n, grain, [&](std::size_t b, std::size_t e) {
            for (std::size_t i = b; i < e; ++i) hits[i].fetch_add(1);
        });
        for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(hits[i].load(), 1) << i;
    };
    check(961, 31);
    check(5, 100);
    check(0, 3);
    std::thread other([&] {
        for (int i = 0; i < 50; ++i) check(200, 7);
    });
    for (int i = 0; i < 50; ++i) check(300, 1);
    other.join();
    // With no workers, the caller runs every chunk itself. The chunk lengths must still sum to n.
    WorkerPool serial(0);
    int sum = 0;
    serial.run(10, 3, [&](std::size_t b, std::size_t e) { sum += static_cast<int>(e - b); });
    EXPECT_EQ(sum, 10);
}

// Jobs run once each, on a worker or on the thread that waits for them, alongside loops; what a
// job throws reaches the thread that waits.
TEST(WorkerPool, JobsRunOnceAndTheirFailuresReachTheWaiter) {
    // With 0 workers, every job runs on the thread that waits. Each job also runs a nested loop on
    // the same pool, which must complete all 8 iterations; otherwise 100 is added to mark the
    // failure.
    for (std::size_t workers : {0u, 1u, 3u}) {
        WorkerPool pool(workers);
        std::vector<std::atomic<int>> runs(40);
        std::vector<WorkerPool::Job> jobs;
        for (std::size_t i = 0; i < runs.size(); ++i) {
            jobs.push_back(pool.start([&pool, &runs, i] {
                runs[i].fetch_add(1);
                std::atomic<int> loop{0};
                pool.run(8, 1, [&](std::size_t b, std::size_t e) {
                    loop.fetch_add(static_cast<int>(e - b));
                });
                if (loop.load() != 8) runs[i].fetch_add(100);
            }));
        }
        for (WorkerPool::Job& j : jobs) j.wait();
        for (std::size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i].load(), 1) << i;
        WorkerPool::Job failing = pool.start([] { throw std::runtime_error("job"); });
        EXPECT_THROW(failing.wait(), std::runtime_error) << workers;
        // The first wait rethrew the job's exception. A second wait returns normally.
        failing.wait();  // once collected, waiting again does nothing
    }
}

}  // namespace
}  // namespace vesk::loclib::dr
