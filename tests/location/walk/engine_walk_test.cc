// A simulated walk through the engine alone: the walk of tools/sim gives the motion samples and,
// through the simulated radio, the beacons heard; the cloud answers from the true position for the
// first minute and is silent after it. The engine's dead-reckoned client estimates must follow the
// true path, on one floor and across a floor change.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "location/loclib/fusion/store.h"
#include "platform/bluetooth/simulated_central_manager.h"
#include "platform/runtime/virtual_runtime.h"
#include "platform/sim/radio.h"
#include "tools/sim/walk.h"

namespace vesk::loclib {
namespace {

using Json = nlohmann::json;
namespace bt = platform::bluetooth;

const sim::SiteFile& office() {
    static const sim::SiteFile site =
        sim::SiteFile::load(std::filesystem::path(VESK_SIM_SITES_DIR) / "office.json").value();
    return site;
}

std::string mapOfLevel(int level) {
    for (const auto& floor : office().floors())
        if (floor.level == level) return floor.mapId;
    return {};
}

std::string isoDate(double seconds) {
    const auto ms = static_cast<std::int64_t>(std::llround(seconds * 1000));
    const std::time_t s = ms / 1000;
    std::tm tm{};
    ::gmtime_r(&s, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    return std::string(buf) + "." + std::to_string(1000 + ms % 1000).substr(1) + "Z";
}

// The beacons the phone hears: Eddystone-UID frames of the site's access points, by device.
class Ears : public bt::CentralManagerDelegate {
public:
    void centralManagerDidUpdateState(bt::CentralManager&) override {}
    void centralManagerDidDiscoverPeripheralAdvertisementDataRSSI(bt::CentralManager&,
                                                                  const bt::Peripheral& peripheral,
                                                                  const bt::AdvertisementData& ad,
                                                                  int rssi) override {
        const bt::Bytes* p = ad.payloadFor(bt::kEddystoneService);
        if (!p || p->size() < 18 || (*p)[0] != 0x00) return;  // UID frames only
        const sim::PlacedDevice* device = nullptr;
        for (const auto& d : office().devices())
            if (d.id == peripheral.identifier) device = &d;
        if (!device) return;
        const int minor = (*p)[14] | ((*p)[15] << 8);
        heard[{device->uuid, device->major, minor}].push_back(rssi);
    }
    // (uuid, major, minor) → RSSIs since the last request.
    std::map<std::tuple<std::string, int, int>, std::vector<int>> heard;
};

struct Sample {
    double t = 0;                 // walk time
    sim::TruePosition truth;      // where the phone is
    std::string map;              // the client estimate's map
    double x = 0, y = 0;          // the client estimate (snapped)
    double rawX = 0, rawY = 0;    // and before snapping
    double gridX = 0, gridY = 0;  // the on-device grid fix of the same request
    bool cloud = false;           // the cloud answered this request
};

// Walks `options` through the engine; one request a second, cloud answers for `cloudSeconds`.
std::vector<Sample> walkThroughEngine(sim::WalkOptions options, double cloudSeconds) {
    platform::VirtualRuntime runtime;
    auto adapter = bt::SimulatedAdapter::create();
    platform::sim::SimulatedRadio radio(runtime, adapter, options.seed);
    for (const auto& t : office().transmitters()) radio.addBeacon(t);
    auto ears = std::make_shared<Ears>();
    auto central = adapter->makeCentralManager(ears, runtime.makeQueue("ears"), {});
    central->scanForPeripheralsWithServices({}, bt::ScanOptions{true});
    auto walk = sim::Walk::plan(office(), options).value();

    fusion::Store store([&runtime] { return runtime.clock().now(); }, std::string(40, '0'));
    const std::string site = office().sites()[0]["id"];
    store.InitializeDR("");
    EXPECT_TRUE(store.StoreSiteDevices("", office().devicesOfSite(site)->dump()));
    EXPECT_TRUE(store.StoreMapInfo("", office().mapsOfSite(site, "https://maps")->dump()));

    radio.start();
    walk->drive(runtime, &radio, nullptr, nullptr);
    const double start = runtime.clock().now();
    std::mt19937 noise(options.seed);
    std::normal_distribution<double> cloudError(0.0, 1.0);

    std::vector<Sample> out;
    double last = 0;  // walk time of the previous request
    for (std::uint64_t key = 0; last + 1 <= walk->duration() + 5; ++key) {
        runtime.advance(start + static_cast<double>(key + 1) - runtime.clock().now());
        const double now = runtime.clock().now();
        const double t = now - start;
        Json req{{"V", 1}, {"Date", isoDate(now)}, {"Device", {{"OS", "iOS"}}}};
        Json acc = Json::array(), gyro = Json::array(), quat = Json::array(),
             compass = Json::array();
        for (double s = last + 0.02; s <= t + 1e-9; s += 0.02) {  // the sampler's 50 Hz
            const auto m = walk->motionAt(s);
            const double at = start + s;
            acc.push_back({{"X", m.userAcceleration.x},
                           {"Y", m.userAcceleration.y},
                           {"Z", m.userAcceleration.z},
                           {"Time", at}});
            gyro.push_back({{"X", m.rotationRate.x},
                            {"Y", m.rotationRate.y},
                            {"Z", m.rotationRate.z},
                            {"Time", at}});
            quat.push_back({{"X", m.attitude.x},
                            {"Y", m.attitude.y},
                            {"Z", m.attitude.z},
                            {"W", m.attitude.w},
                            {"Time", at}});
        }
        for (double s = last + 0.2; s <= t + 1e-9; s += 0.2) {
            const auto h = walk->headingAt(s);
            compass.push_back({{"true", h.trueHeading},
                               {"magnetic", h.magneticHeading},
                               {"accuracy", h.headingAccuracy},
                               {"GeoX", h.x},
                               {"GeoY", h.y},
                               {"GeoZ", h.z},
                               {"Time", start + s}});
        }
        req["LinearAcc"] = acc;
        req["Gyroscope"] = gyro;
        req["Quaternion"] = quat;
        req["Compass"] = compass;
        Json beacons = Json::array();
        for (const auto& [id, rssis] : ears->heard) {
            beacons.push_back({{"UUID", std::get<0>(id)},
                               {"Major", std::to_string(std::get<1>(id))},
                               {"Minor", std::to_string(std::get<2>(id))},
                               {"RSSI", rssis.back()},
                               {"RSSIs", rssis}});
        }
        ears->heard.clear();
        req["Beacon"] = beacons;
        last = t;

        const Json answer = Json::parse(store.GetLocationEstimate("", req.dump(), key));
        const Json& client = answer["LocationEstimates"]["Client"];
        Sample s;
        s.t = t;
        s.truth = walk->at(t);
        s.map = client["Snapped"]["MapId"];
        s.x = client["Snapped"]["X"];
        s.y = client["Snapped"]["Y"];
        s.rawX = client["Raw"]["X"];
        s.rawY = client["Raw"]["Y"];
        for (const Json& named : answer["LocEst"]) {
            if (named["Name"] == "DEVICE_1SEC") {
                s.gridX = named["Point"]["X"];
                s.gridY = named["Point"]["Y"];
            }
        }
        if (t <= cloudSeconds) {
            // The cloud's fix: the true position within a metre or so, 300 ms later.
            const sim::TruePosition p = walk->at(t + 0.3);
            Json resp{{"MapName", p.mapId},
                      {"XFloat", p.position.x + cloudError(noise)},
                      {"YFloat", p.position.y + cloudError(noise)},
                      {"Angle", static_cast<int>(std::lround(p.heading))},
                      {"RawEstimate",
                       {{"X", p.position.x + cloudError(noise)},
                        {"Y", p.position.y + cloudError(noise)},
                        {"Z", 1}}},
                      {"Sequence", answer["Sequence"]}};
            runtime.advance(0.3);
            store.StoreEpResponse("", resp.dump(), 300);
            s.cloud = true;
        }
        out.push_back(s);
    }
    walk->stop();
    radio.stop();
    return out;
}

double errorOf(const Sample& s) {
    return std::hypot(s.x - s.truth.position.x, s.y - s.truth.position.y);
}

struct Spread {
    double median = 0, p90 = 0, max = 0;
    std::size_t n = 0;
};

Spread spreadOf(std::vector<double> v) {
    Spread r;
    if (v.empty()) return r;
    std::sort(v.begin(), v.end());
    r.n = v.size();
    r.median = v[v.size() / 2];
    r.p90 = v[v.size() * 9 / 10];
    r.max = v.back();
    return r;
}

std::string text(const Spread& s) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "n %zu median %.2f p90 %.2f max %.2f", s.n, s.median, s.p90,
                  s.max);
    return buf;
}

// Tolerances. While the cloud answers, its fixes (about a metre off on each axis) pull the engine
// onto them: the estimate is within 1.5 m (median) of the truth. Once it is silent, the only
// absolute reference left is the on-device grid fix, a 31 x 31 m grid of 1 m cells around the
// loudest beacon. Its path-loss model is the newest answer's "Ple" and "Intercept"; the answers
// here carry none (both read as 0), so every cell is equally likely and the fix is the centre of
// the loudest beacon's cell: several metres off (about 8 m median on these walks; with the
// simulated radio's model in the answers, as the stand-in cloud sends it, about 4 m). The
// dead-reckoned track, fitted onto those fixes and snapped to the paths, must follow the walk
// without drifting: in every two-minute stretch its median error stays within 6 m, 90% of all
// estimates within 10 m, none beyond the grid's half-width (15 m), and it does better than the
// grid fix it is anchored to.
constexpr double kWithCloudMedian = 1.5;
constexpr double kSilentMedian = 6.0;
constexpr double kSilentP90 = 10.0;
constexpr double kSilentMax = 15.0;

void expectFollowsThePath(const std::vector<Sample>& samples, double cloudSeconds) {
    std::vector<double> withCloud, silent, grid;
    std::map<int, std::vector<double>> stretches;
    for (const Sample& s : samples) {
        if (s.truth.changingFloor || s.truth.mapId != s.map) continue;
        if (s.cloud) {
            if (s.t > 10) withCloud.push_back(errorOf(s));  // after the fit has its first pairs
            continue;
        }
        silent.push_back(errorOf(s));
        grid.push_back(std::hypot(s.gridX - s.truth.position.x, s.gridY - s.truth.position.y));
        stretches[static_cast<int>((s.t - cloudSeconds) / 120)].push_back(errorOf(s));
    }
    const Spread c = spreadOf(withCloud), d = spreadOf(silent), g = spreadOf(grid);
    ASSERT_GT(c.n, 30u);
    ASSERT_GT(d.n, 60u);
    EXPECT_LE(c.median, kWithCloudMedian) << "with the cloud: " << text(c);
    for (const auto& [i, errors] : stretches) {
        const Spread st = spreadOf(errors);
        EXPECT_LE(st.median, kSilentMedian)
            << "silent minutes " << 2 * i << "-" << 2 * i + 2 << ": " << text(st);
    }
    EXPECT_LE(d.p90, kSilentP90) << "silent: " << text(d);
    EXPECT_LE(d.max, kSilentMax) << "silent: " << text(d);
    EXPECT_LT(d.median, g.median) << "silent: " << text(d) << "; grid fix: " << text(g);
}

TEST(EngineWalk, DeadReckonedEstimatesFollowTheTruePathAfterTheCloudFallsSilent) {
    sim::WalkOptions options;
    options.seed = 21;
    options.start = sim::Waypoint{mapOfLevel(0), "west-office"};
    options.legs = 10;
    options.floorChangeChance = 0.0;
    const auto samples = walkThroughEngine(options, 60.0);
    ASSERT_GT(samples.back().t, 240);  // three minutes of silence at least
    for (const Sample& s : samples) EXPECT_EQ(s.map, mapOfLevel(0)) << s.t;
    expectFollowsThePath(samples, 60.0);
}

TEST(EngineWalk, FloorChangeMovesTheEstimateToTheUpperFloorAndItFollowsThePathThere) {
    sim::WalkOptions options;
    options.seed = 8;
    options.start = sim::Waypoint{mapOfLevel(0), "west-office"};
    options.waypoints = {{mapOfLevel(0), "n-45"},
                         {mapOfLevel(1), "s-30"},
                         {mapOfLevel(1), "east-office"},
                         {mapOfLevel(1), "west-office"}};
    options.pauseChance = 0.0;
    const auto samples = walkThroughEngine(options, 60.0);
    // The floor is changed in silence; the map follows the loudest beacons within a few requests
    // (three in a row make a new map current) and stays.
    double arrived = -1, followed = -1;
    for (const Sample& s : samples) {
        if (arrived < 0 && s.truth.level == 1 && !s.truth.changingFloor) arrived = s.t;
        if (followed < 0 && s.map == mapOfLevel(1)) followed = s.t;
        if (followed >= 0) {
            EXPECT_EQ(s.map, mapOfLevel(1)) << s.t;
        }
    }
    ASSERT_GT(arrived, 60);
    ASSERT_GE(followed, 0);
    EXPECT_LE(followed - arrived, 8.0) << "arrived " << arrived << ", followed " << followed;
    expectFollowsThePath(samples, 60.0);
}

}  // namespace
}  // namespace vesk::loclib
