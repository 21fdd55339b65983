/*
 * Computes summary statistics over a drain's beam records and serialises them to JSON: the total
 * number of RSSI samples, the number of records, samples per record and the mean sample. The last
 * two are rounded to two decimals.
 */
#include "sdk/sensing/beacon_analytics.h"

#include <cmath>

namespace vesk::sensing {
namespace {

// Two decimals, halves away from zero.
double roundTo2(double value) { return std::round(value * 100.0) / 100.0; }

}  // namespace

nlohmann::json BeaconAnalytics::toJson() const {
    return {{"Beacons", beacons},
            {"Beams", beams},
            {"BeaconsPerBeam", beaconsPerBeam},
            {"AveRSSI", aveRSSI}};
}

BeaconAnalytics VeskBeaconAnalytics::getBeaconAnalytics(const std::vector<BeamRecord>& records) {
    BeaconAnalytics result;
    result.beams = static_cast<std::int64_t>(records.size());
    std::int64_t sum = 0;
    for (const auto& record : records) {
        result.beacons += static_cast<std::int64_t>(record.rssis.size());
        for (std::int32_t rssi : record.rssis) sum += rssi;
    }
    // Example: records {-60, -70} and {-80} give 3 beacons, 2 beams, a mean of -70.00 and 1.50 per
    // beam. The guards leave 0 where the division would be by zero.
    if (result.beacons >= 1)
        result.aveRSSI = roundTo2(static_cast<double>(sum) / static_cast<double>(result.beacons));
    if (result.beams >= 1) {
        result.beaconsPerBeam =
            roundTo2(static_cast<double>(result.beacons) / static_cast<double>(result.beams));
    }
    return result;
}

}  // namespace vesk::sensing
