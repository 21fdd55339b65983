/*
 * Keeps the beacon-to-map and beacon-to-device maps that Store fills, groups a request's readings
 * into beams by beacon key, and picks the map of the loudest known beam. SortBeams feeds
 * LoudestMapId, and the FormTraits pair turns the two maps into a list of items for JSON and back
 * again.
 */
#include "location/loclib/beacons/beacon_map.h"

#include <algorithm>

namespace vesk::loclib::beacons {

bool BeaconMap::Store(const std::vector<json::DevicesT>& devices) {
    for (const json::DevicesT& d : devices) {
        const auto enter = [&](std::int64_t minor) {
            BeaconIndex key{d.uuid, d.major, minor};
            MapId[key] = d.map_id;
            Device[key] = d;
        };
        if (!d.minors || d.minors->empty()) {
            enter(kNoMinor);
        } else {
            for (std::int64_t m : *d.minors) enter(m);
        }
    }
    return true;
}

std::vector<json::BeamT> SortBeams(std::vector<json::BeaconT>& beacons) {
    // Equal keys must be adjacent for the merge below to put them into one beam; this sort also
    // reorders `beacons` for the caller.
    std::stable_sort(
        beacons.begin(), beacons.end(), [](const json::BeaconT& a, const json::BeaconT& b) {
            return std::tie(a.UUID, a.Major, a.Minor) < std::tie(b.UUID, b.Major, b.Minor);
        });
    std::vector<json::BeamT> beams;
    float sum = 0;
    for (std::size_t i = 0; i < beacons.size(); ++i) {
        const json::BeaconT& b = beacons[i];
        if (beams.empty() || beams.back().Uuid != b.UUID || beams.back().Major != b.Major ||
            beams.back().Minor != b.Minor) {
            json::BeamT beam;
            beam.Uuid = b.UUID;
            beam.Major = b.Major;
            beam.Minor = b.Minor;
            beams.push_back(beam);
            // The running sum belongs to the current beam and restarts with each new key.
            sum = 0;
        }
        json::BeamT& beam = beams.back();
        // A reading list replaces the single RSSI. Example: one key with RSSIs {−60, −70}, then
        // RSSI −80 with no list, gives sum −210, RssiNum 3 and mean −70.
        if (b.RSSIs && !b.RSSIs->empty()) {
            for (std::int64_t r : *b.RSSIs) {
                sum += static_cast<float>(r);
                ++beam.RssiNum;
            }
        } else {
            sum += static_cast<float>(b.RSSI);
            ++beam.RssiNum;
        }
        beam.RssiMean = sum / static_cast<float>(beam.RssiNum);
    }
    // The sort is stable, so beams with equal means stay in key order.
    std::stable_sort(beams.begin(), beams.end(), [](const json::BeamT& a, const json::BeamT& b) {
        return a.RssiMean > b.RssiMean;
    });
    return beams;
}

std::string LoudestMapId(const BeaconMap& map, std::vector<json::BeaconT>& beacons) {
    for (const json::BeamT& beam : SortBeams(beacons)) {
        // A device stored without minors sits under minor −100, so only a beam with that minor
        // finds it.
        auto it = map.MapId.find(BeaconIndex{beam.Uuid, beam.Major, beam.Minor});
        if (it != map.MapId.end()) return it->second;
    }
    return {};
}

}  // namespace vesk::loclib::beacons

namespace vesk::loclib::json {

#define F(m) fieldOf<&beacons::BeaconItem::m>(#m)
VESK_JSON_FIELDS(beacons::BeaconItem, F(UUID), F(Major), F(Minor), F(MapId), F(Device))
#undef F

FormTraits<beacons::BeaconMap>::Form FormTraits<beacons::BeaconMap>::toForm(
    const beacons::BeaconMap& m) {
    Form items;
    items.reserve(m.MapId.size());
    for (const auto& [key, mapId] : m.MapId) {
        beacons::BeaconItem item{key.UUID, key.Major, key.Minor, mapId, {}};
        if (auto it = m.Device.find(key); it != m.Device.end()) item.Device = it->second;
        items.push_back(std::move(item));
    }
    return items;
}

void FormTraits<beacons::BeaconMap>::fromForm(Form&& f, beacons::BeaconMap& m) {
    // The target is reset first, so entries absent from the form do not survive; when a key
    // repeats, the last item wins.
    m = beacons::BeaconMap{};
    for (beacons::BeaconItem& item : f) {
        beacons::BeaconIndex key{item.UUID, item.Major, item.Minor};
        m.MapId[key] = item.MapId;
        m.Device[key] = std::move(item.Device);
    }
}

}  // namespace vesk::loclib::json
