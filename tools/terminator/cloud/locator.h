// Locator: a position from the beams of a location request and the site's beacon positions.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tools/sim/site_file.h"

namespace vesk::terminator {

// One beam of a request's "Beacon" list.
struct HeardBeam {
    std::string uuid;  // lower case
    int major = 0;
    int minor = 0;
    double meanRssi = 0.0;  // dBm
    int samples = 0;
};

// The beams of a location request: every entry of "Beacon" with a "UUID", a "Major" and a "Minor"
// (numbers or decimal texts) and at least one numeric entry in "RSSIs". Others are passed over.
std::vector<HeardBeam> beamsOfRequest(const nlohmann::json& request);

struct Estimate {
    std::string mapId;
    double x = 0.0;  // metres from the map image's top-left corner
    double y = 0.0;
    double radius = 0.0;  // metres
    int probability = 0;  // percent
    // The path-loss model the estimate used, in the form the phone's engine reads from "Ple" and
    // "Intercept" for its own grid fix: expected RSSI = ple · log10(d) + intercept + the device's
    // power. ple is dB per decade of distance (−10 · kPathLossExponent); intercept is the mean,
    // over the devices used, of the received power at 1 m less the device's configured power.
    double ple = 0.0;
    double intercept = 0.0;
    std::vector<std::string> devices;  // ids of the devices used
};

// Weighted centroid of the strongest beacons heard on one map.
//
// Each beam is matched to its device in the site file by UUID, major and minor (unknown beams are
// passed over); a device heard under several minors counts once, with its strongest mean. The
// distance to each device is estimated with the log-distance model the simulated radio uses
// (received power at 1 m as the site file gives it, path-loss exponent 2.2), and each device is
// weighted by 1 / d². The map is the one whose devices weigh most in total; on it the kMaxBeacons
// heaviest devices give the position as the weighted mean of their positions. The radius is the
// weighted root-mean-square distance of those devices from the position (at least 1 m); the
// probability rises with the number of devices used. Nothing when no beam matches a device.
class Locator {
public:
    static constexpr double kPathLossExponent = 2.2;
    static constexpr std::size_t kMaxBeacons = 4;

    explicit Locator(const sim::SiteFile& site);

    std::optional<Estimate> locate(const std::vector<HeardBeam>& beams) const;

private:
    const sim::SiteFile& site_;
    std::map<std::string, double> powerAt1m_;  // device id → dBm
};

}  // namespace vesk::terminator
