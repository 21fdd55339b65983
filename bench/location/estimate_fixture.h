// The standard estimate fixture: a site of 10 maps with 200-node path graphs, 20 beacons heard with
// 10 readings each, 100 samples in each of the 5 sensor series, and 120 stored cloud answers; the
// phone walks a loop on the first map, one request a second in virtual time.
#pragma once

#include <cmath>
#include <cstdint>
#include <ctime>
#include <nlohmann/json.hpp>
#include <numbers>
#include <string>

#include "location/loclib/fusion/store.h"

namespace vesk::loclib::bench {

using Json = nlohmann::json;

inline constexpr int kMaps = 10;
inline constexpr int kNodesX = 20, kNodesY = 10;  // 200 nodes per map, 2.5 m apart
inline constexpr int kBeacons = 20;
inline constexpr int kReadings = 10;
inline constexpr int kSamples = 100;
// Map units per metre: node positions, beacon coordinates and the 600 by 300 map size are in these
// units, so each map spans 60 m by 30 m.
inline constexpr double kPpm = 10;

inline std::string mapName(int i) { return "map-" + std::to_string(i); }

// Every map gets the same 20 by 10 node graph and differs only in its id and its georeferenced
// corners.
inline Json mapRecords(int count = kMaps) {
    Json maps = Json::array();
    const std::uint32_t base = 1u << 30 | 1u << 29;
    for (int m = 0; m < count; ++m) {
        Json nodes = Json::array();
        const auto name = [](int x, int y) {
            return "n" + std::to_string(x) + "-" + std::to_string(y);
        };
        for (int y = 0; y < kNodesY; ++y) {
            for (int x = 0; x < kNodesX; ++x) {
                Json edges = Json::object();
                // Each node lists only its right and lower neighbours, so each link appears once:
                // 19 × 10 horizontal plus 20 × 9 vertical gives 370 per map.
                if (x + 1 < kNodesX) edges[name(x + 1, y)] = 2.5;
                if (y + 1 < kNodesY) edges[name(x, y + 1)] = 2.5;
                // Node (x, y) sits at 25 + 25x, 25 + 25y units, which is 2.5 m steps from 2.5 m.
                // The grid covers 2.5 to 50 m by 2.5 to 25 m, which holds the whole walk loop.
                nodes.push_back({{"name", name(x, y)},
                                 {"position", {{"x", 25.0 + 25 * x}, {"y", 25.0 + 25 * y}}},
                                 {"edges", edges}});
            }
        }
        // Each map shifts 4000 along U, and V is the same for all. The corners span 2400 by 1200,
        // the same 2:1 ratio as the 600 by 300 image. For m = 9 the largest U is base + 38,400,
        // which still fits in 32 bits.
        const std::uint32_t u = base + 4000u * static_cast<std::uint32_t>(m), v = base - 90000;
        const auto uv = [](std::uint32_t U, std::uint32_t V) { return Json{{"U", U}, {"V", V}}; };
        maps.push_back({{"id", mapName(m)},
                        {"org_id", "org"},
                        {"site_id", "site"},
                        {"ppm", kPpm},
                        {"width", 600},
                        {"height", 300},
                        {"GeoRefParams",
                         {{"North", {{"Active", true}, {"DX", 0}, {"DY", 2400}}},
                          {"ImageCorners",
                           {{"Active", true},
                            {"TopLeft", uv(u, v)},
                            {"TopRight", uv(u + 2400, v)},
                            {"BottomLeft", uv(u, v + 1200)},
                            {"BottomRight", uv(u + 2400, v + 1200)}}}}},
                        {"wayfinding_path", {{"nodes", nodes}}}});
    }
    return maps;
}

// Beacon positions in metres: ten columns from 3 m in 5.5 m steps, in two rows at 4 m and 20 m.
// For example, beacon 13 is at (19.5, 20).
inline double beaconX(int i) { return 3.0 + 5.5 * (i % 10); }
inline double beaconY(int i) { return 4.0 + 16.0 * (i / 10); }

// All beacons share one UUID and major and sit on the first map. Only the minor, equal to the
// index, tells them apart, and the requests' "Minor" strings use the same index.
inline Json devices() {
    Json d = Json::array();
    for (int i = 0; i < kBeacons; ++i) {
        d.push_back({{"type", "ap"},
                     {"id", "ap-" + std::to_string(i)},
                     {"uuid", "7d3c2a61-5b4e-4f1a-9c8d-2e6f0b1a3c5d"},
                     {"major", 1},
                     {"minors", {i}},
                     {"x", beaconX(i) * kPpm},
                     {"y", beaconY(i) * kPpm},
                     {"height", 2.8},
                     {"power", 0},
                     {"ant_type", "omni"},
                     {"map_id", mapName(0)}});
    }
    return d;
}

inline std::string isoDate(double seconds) {
    // Rounding to whole milliseconds first keeps the seconds and the fraction consistent. Adding
    // 1000 and dropping the first digit pads the fraction to three digits, so 7 ms gives "1007"
    // and then "007".
    const auto ms = static_cast<std::int64_t>(std::llround(seconds * 1000));
    const std::time_t s = ms / 1000;
    std::tm tm{};
    ::gmtime_r(&s, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    return std::string(buf) + "." + std::to_string(1000 + ms % 1000).substr(1) + "Z";
}

// The phone's position after t seconds: a loop around the first map's corridors at 1.2 m/s.
inline void walkAt(double t, double& x, double& y, double& heading) {
    // The loop is a 45 m by 20 m rectangle with corners (5,5), (50,5), (50,25) and (5,25), making
    // a 130 m lap. Each branch subtracts the lengths of the legs already walked. At t = 50, s =
    // 60, which falls on the second leg at (50, 20), heading 180.
    const double lap = 2 * (45.0 + 20.0);
    double s = std::fmod(1.2 * t, lap);
    if (s < 45) {
        x = 5 + s, y = 5, heading = 90;
    } else if ((s -= 45) < 20) {
        x = 50, y = 5 + s, heading = 180;
    } else if ((s -= 20) < 45) {
        x = 50 - s, y = 25, heading = 270;
    } else {
        s -= 45;
        x = 5, y = 25 - s, heading = 0;
    }
}

class EstimateFixture {
public:
    explicit EstimateFixture(int maps = kMaps, double start = 1520139967.0)
        : now_(start), store_([this] { return now_; }, std::string(40, 'a')) {
        store_.InitializeDR("");
        store_.StoreSiteDevices("", devices().dump());
        store_.StoreMapInfo("", mapRecords(maps).dump());
        // Each of the 120 initial answers uses key 0 and the starting clock.
        for (int i = 0; i < 120; ++i) store_.StoreEpResponse("", answer(0).dump(), 250);
    }

    fusion::Store& store() { return store_; }
    double now() const { return now_; }
    // Moves the clock without a request (the cloud's answer arrives between two requests).
    void wait(double seconds) { now_ += seconds; }
    // The number of requests made so far, which is the key of the latest request.
    std::uint64_t key() const { return key_; }

    // The next second's request; the clock moves on a second.
    std::string nextRequest() {
        const double from = now_;
        // The clock moves to the next whole second, so a fractional clock left by wait() is
        // rounded up rather than carried.
        now_ = std::floor(now_) + 1.0;
        Json r{{"V", 1}, {"Date", isoDate(now_)}, {"Device", {{"OS", "iOS"}}}};
        Json acc = Json::array(), raw = Json::array(), gyro = Json::array(), quat = Json::array(),
             compass = Json::array();
        for (int i = 1; i <= kSamples; ++i) {
            const double t = from + 0.01 * i;
            double x, y, h;
            // 100 samples 10 ms apart, starting just after the previous clock value, each taken
            // from the walk position at that instant.
            walkAt(t - origin_, x, y, h);
            const double step = std::sin(2 * std::numbers::pi * 1.8 * t);
            // The heading is converted from degrees to radians (57.29… is 180/π) and negated. The
            // quaternion is then a rotation about Z by that yaw.
            const double yaw = -h / 57.29577951308232;
            acc.push_back({{"X", 0.1 * step}, {"Y", 0.05 * step}, {"Z", 0.2 * step}, {"Time", t}});
            raw.push_back(
                {{"X", 0.1 * step}, {"Y", 0.05 * step}, {"Z", -1 + 0.2 * step}, {"Time", t}});
            gyro.push_back({{"X", 0.01}, {"Y", -0.02}, {"Z", 0.05 * step}, {"Time", t}});
            quat.push_back({{"X", 0.0},
                            {"Y", 0.0},
                            {"Z", std::sin(yaw / 2)},
                            {"W", std::cos(yaw / 2)},
                            {"Time", t}});
            compass.push_back({{"true", h},
                               {"magnetic", h + 3},
                               {"accuracy", 10},
                               {"GeoX", 20 * std::cos(yaw)},
                               {"GeoY", 20 * std::sin(yaw)},
                               {"GeoZ", -40},
                               {"Time", t}});
        }
        r["LinearAcc"] = acc;
        r["RawAcc"] = raw;
        r["Gyroscope"] = gyro;
        r["Quaternion"] = quat;
        r["Compass"] = compass;
        double x, y, h;
        walkAt(now_ - origin_, x, y, h);
        Json beacons = Json::array();
        for (int i = 0; i < kBeacons; ++i) {
            // The horizontal distance is combined with a fixed 1.8 vertical offset. The mean RSSI
            // follows -28·log10(d) - 50, the same slope and intercept the answer reports. At d =
            // 10 the mean is -78, and its highest value, at d = 1.8, is -57.
            const double d = std::hypot(std::hypot(x - beaconX(i), y - beaconY(i)), 1.8);
            const int mean = static_cast<int>(std::lround(-28 * std::log10(d) - 50));
            Json rssis = Json::array();
            // The offsets (7k + i) mod 5 - 2 cycle through -2 to +2 every five readings, so ten
            // readings use each offset twice and average exactly to the mean.
            for (int k = 0; k < kReadings; ++k) rssis.push_back(mean + (k * 7 + i) % 5 - 2);
            beacons.push_back({{"UUID", "7d3c2a61-5b4e-4f1a-9c8d-2e6f0b1a3c5d"},
                               {"Major", "1"},
                               {"Minor", std::to_string(i)},
                               {"RSSI", mean},
                               {"RSSIs", rssis}});
        }
        r["Beacon"] = beacons;
        ++key_;
        return r.dump();
    }

    // The cloud's answer to the request of `key`: the true position, a little off.
    Json answer(std::uint64_t key) const {
        double x, y, h;
        // The position comes from the current clock, not from the time of the keyed request. Key
        // only fills Sequence.Id.
        walkAt(now_ - origin_, x, y, h);
        return Json{{"MapName", mapName(0)},
                    {"X", static_cast<int>(x)},
                    {"Y", static_cast<int>(y)},
                    {"XFloat", x + 0.4},
                    {"YFloat", y - 0.3},
                    {"Angle", static_cast<int>(h)},
                    {"Ple", -28},
                    {"Intercept", -50},
                    {"RawEstimate", {{"X", x + 0.8}, {"Y", y + 0.5}, {"Z", 1}}},
                    {"Sequence", {{"Id", key}}}};
    }

private:
    double now_;
    double origin_ = now_;
    std::uint64_t key_ = 0;
    fusion::Store store_;
};

}  // namespace vesk::loclib::bench
