// Beacon analytics: sample and record counts and the mean RSSI of a drain.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

#include "sdk/sensing/beacon_records.h"

namespace vesk::sensing {

struct BeaconAnalytics {
    std::int64_t beacons = 0;     // RSSI samples over all records
    std::int64_t beams = 0;       // records
    double beaconsPerBeam = 0.0;  // beacons / beams, 2 decimals; 0 without records
    double aveRSSI = 0.0;         // mean sample, 2 decimals; 0 without samples

    // {"Beacons", "Beams", "BeaconsPerBeam", "AveRSSI"}
    nlohmann::json toJson() const;
};

// The small statistics logged with each location request.
class VeskBeaconAnalytics {
public:
    VeskBeaconAnalytics() = delete;
    static BeaconAnalytics getBeaconAnalytics(const std::vector<BeamRecord>& records);
};

}  // namespace vesk::sensing
