// The radio's transmitters read from a site file: one SimBeacon per device record of the site.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/base/result.h"
#include "platform/sim/sim_beacon.h"

namespace vesk::platform::sim {

// Where a map hangs in the building: its floor level and its scale.
struct SiteFloor {
    std::string mapId;
    std::string siteId;
    int level = 0;
    double altitude = 0.0;  // metres above the lowest floor
    double ppm = 1.0;       // pixels per metre of the map image
};

// The floors of a site document (docs/site-file.md): every map record of "site_maps", with its
// level and altitude from "simulation" → "floors" or, when absent there, the map's place in its
// site's list (level) and 3.5 m per level. Fails on a map record without a string "id" or a
// positive "ppm", or on a repeated map id.
Result<std::vector<SiteFloor>> floorsFromSite(const nlohmann::json& document);

// The transmitters of every device record of "site_devices": position converted from map pixels to
// metres, floor level of its map, received power at 1 m ("power" − 59 dBm unless "simulation" →
// "transmitters" gives "rssi_at_1m"), advertising interval by type unless given as "interval_s",
// and the frames its type sends (docs/site-file.md). The peripheral identifier is the device id.
// Fails, naming the record, on anything the radio cannot send as described.
Result<std::vector<SimBeacon>> transmittersFromSite(const nlohmann::json& document);

// Reads a site file and returns its transmitters.
Result<std::vector<SimBeacon>> loadSiteTransmitters(const std::filesystem::path& file);

// Reads a JSON file; the error names the file.
Result<nlohmann::json> readJsonFile(const std::filesystem::path& file);

}  // namespace vesk::platform::sim
