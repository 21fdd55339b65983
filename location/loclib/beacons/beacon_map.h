// Which device beams each beacon of a site, and on which map it hangs.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "location/location_json/codec.h"
#include "location/location_json/request.h"
#include "location/location_json/site.h"

namespace vesk::loclib::beacons {

// Key of a beacon; the UUID is compared byte for byte, letter case included.
struct BeaconIndex {
    std::string UUID;
    std::int64_t Major = 0;
    std::int64_t Minor = 0;

    friend auto operator<=>(const BeaconIndex&, const BeaconIndex&) = default;
};

// Minor under which a device that lists no minors is entered.
inline constexpr std::int64_t kNoMinor = -100;

struct BeaconMap {
    std::map<BeaconIndex, std::string> MapId;
    std::map<BeaconIndex, json::DevicesT> Device;

    // Enters every device under (uuid, major, minor) for each of its minors, or under
    // minor -100 when it lists none. A key entered again is overwritten. Always true.
    bool Store(const std::vector<json::DevicesT>& devices);
};

// One entry of the beacon map in its JSON form.
struct BeaconItem {
    std::string UUID;
    std::int64_t Major = 0;
    std::int64_t Minor = 0;
    std::string MapId;
    json::DevicesT Device;
};

// The beams of a request, strongest first. Sorts `beacons` in place by UUID, major and
// minor, and merges the readings of equal keys into one beam.
std::vector<json::BeamT> SortBeams(std::vector<json::BeaconT>& beacons);

// Map id of the strongest beam the beacon map knows, or "" (sorts `beacons` as above).
std::string LoudestMapId(const BeaconMap& map, std::vector<json::BeaconT>& beacons);

}  // namespace vesk::loclib::beacons

namespace vesk::loclib::json {
VESK_JSON_RECORD(beacons::BeaconItem);

// The beacon map is written as an array of items, one per map-id entry.
template <>
struct FormTraits<beacons::BeaconMap> {
    using Form = std::vector<beacons::BeaconItem>;
    static Form toForm(const beacons::BeaconMap& m);
    static void fromForm(Form&& f, beacons::BeaconMap& m);
};
}  // namespace vesk::loclib::json
