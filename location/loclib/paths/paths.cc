/*
 * Fills a PathMap from map-record JSON and answers lookups on it. Store and StoreOne parse the
 * text through parseRecords, key each record by its org, site and map ids, and hand it to GetPaths
 * and GetConfig. SetWayfinding turns a decoded list of ways into a separate graph, scaled by the
 * PPM and north of the current map. Lookups by map id scan a keyed table in key order and take the
 * first entry whose Map matches, so the same map id under different orgs or sites resolves to the
 * smallest key.
 */
#include "location/loclib/paths/paths.h"

#include <cmath>
#include <cstdio>

#include "location/location_json/text.h"
#include "location/loclib/paths/map_record.h"
#include "platform/text/json_depth.h"

namespace vesk::loclib::paths {
namespace {

// Parses map-record text; discarded when not well-formed or nested deeper than outside documents
// may be (the record is printed and re-read recursively).
MapRecord parseRecords(std::string_view text) {
    // Text with that three-byte prefix, or nested too deeply, becomes a discarded value, which is
    // neither object nor array, so both callers reject it.
    if ((text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") ||
        !platform::jsonDepthWithin(text))
        return MapRecord(nlohmann::json::value_t::discarded);
    std::string repaired;
    if (json::repairText(text, repaired)) text = repaired;
    // With false as the third argument, parse returns a discarded value instead of throwing on
    // malformed text.
    return MapRecord::parse(text, nullptr, false);
}

bool keyOf(const MapRecord& record, MapKey& key) {
    const auto str = [&](const char* k, std::string& out) {
        auto it = record.find(k);
        if (it == record.end() || !it->is_string()) return false;
        out = it->get<std::string>();
        return true;
    };
    // All three ids must be strings; evaluation stops at the first missing one and leaves the
    // later fields of key unset.
    return str("org_id", key.Org) && str("site_id", key.Site) && str("id", key.Map);
}

template <class V>
const V* byMapId(const std::map<MapKey, V>& table, const std::string& mapId) {
    for (const auto& [key, value] : table) {
        if (key.Map == mapId) return &value;
    }
    return nullptr;
}

}  // namespace

double SnapAngle(const CoordT& a, const CoordT& b) { return std::atan2(b.X - a.X, -(b.Y - a.Y)); }

std::string MakeNodeKey(std::int64_t way, std::int64_t point) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%03lld-%08lld", static_cast<long long>(way),
                  static_cast<long long>(point));
    return buf;
}

bool PathMap::Store(std::string_view records) {
    if (records.empty()) return false;
    const MapRecord all = parseRecords(records);
    if (!all.is_array()) return false;
    for (const MapRecord& record : all) {
        MapKey key;
        // A record that is not an object or lacks an id is skipped, yet Store still returns true.
        if (!record.is_object() || !keyOf(record, key)) continue;
        PathsAndGeoRef pg = GetPaths(record);
        GeoRefs[key] = pg.geo;
        // Only active graphs enter Site here, so a record without ppm or nodes keeps any graph
        // stored earlier under the same key.
        if (pg.paths.Active) Site[key] = std::move(pg.paths);
        Config[key] = GetConfig(record);
    }
    return true;
}

bool PathMap::StoreOne(std::string_view text) {
    const MapRecord record = parseRecords(text);
    MapKey key;
    if (!record.is_object() || !keyOf(record, key)) return false;
    PathsAndGeoRef pg = GetPaths(record);
    GeoRefs[key] = pg.geo;
    Site[key] = std::move(pg.paths);
    Config[key] = GetConfig(record);
    return true;
}

Paths GetWayfindingPaths(const std::vector<json::WayPath>& ways, double ppm, double north) {
    Paths p;
    p.North = north;
    p.PPM = ppm;
    p.Active = true;
    // Without a scale the positions cannot be computed; the graph stays empty.
    if (ppm == 0 || !std::isfinite(ppm)) return p;
    for (std::size_t w = 0; w < ways.size(); ++w) {
        const std::vector<double> none;
        const std::vector<double>& v = ways[w].path ? *ways[w].path : none;
        const std::size_t n = v.size() / 3;
        // A way with fewer than two points adds no nodes, and a trailing partial triple is
        // ignored.
        if (n < 2) continue;
        std::vector<std::string> names;
        for (std::size_t k = 0; k < n; ++k) {
            names.push_back(
                MakeNodeKey(static_cast<std::int64_t>(w), static_cast<std::int64_t>(k)));
            // Each point takes three values; the second and third are divided by ppm and
            // multiplied by 2.5, e.g. 10 with ppm 5 gives 5.0, and the first is not read.
            p.Nodes[names.back()] = CoordT{v[3 * k + 1] / ppm * 2.5, v[3 * k + 2] / ppm * 2.5};
        }
        for (std::size_t k = 0; k + 1 < n; ++k) {
            p.Edges.push_back(EdgePairT{names[k], names[k + 1],
                                        SnapAngle(p.Nodes[names[k]], p.Nodes[names[k + 1]])});
        }
    }
    return p;
}

bool PathMap::SetWayfinding(std::string_view ways, const std::string& mapId) {
    const Paths site = GetMapID(mapId);
    json::List<json::WayPath> list;
    const json::DecodeStatus st = json::decode(ways, list);
    // The decoded list is stored even on failure and Way is rebuilt from it; without a usable PPM,
    // Way is active but empty.
    WayData = list;
    Way = GetWayfindingPaths(list ? *list : std::vector<json::WayPath>{}, site.PPM, site.North);
    return st == json::DecodeStatus::Ok && list.has_value() && site.PPM != 0 &&
           std::isfinite(site.PPM);
}

bool PathMap::ClearWayfinding() {
    Way.Active = false;
    WayData = std::vector<json::WayPath>{};
    return true;
}

Paths PathMap::GetMapID(const std::string& mapId) const {
    const Paths* p = byMapId(Site, mapId);
    return p ? *p : Paths{};
}

const Paths* PathMap::FindMapID(const std::string& mapId) const { return byMapId(Site, mapId); }

config::DrConfigT PathMap::GetConfigMapID(const std::string& mapId) const {
    const config::DrConfigT* c = byMapId(Config, mapId);
    return c ? *c : config::NewConfig("");
}

GeoRef PathMap::GetGeoRefsMapID(const std::string& mapId) const {
    const GeoRef* g = byMapId(GeoRefs, mapId);
    return g ? *g : GeoRef{};
}

}  // namespace vesk::loclib::paths
