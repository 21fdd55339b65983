// Walkable path graphs of a site's maps, their geo-reference and engine configuration,
// and the wayfinding graph the app sets for the current map.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "location/location_json/codec.h"
#include "location/location_json/request.h"
#include "location/location_json/site.h"
#include "location/loclib/config/config.h"

namespace vesk::loclib::paths {

struct MapKey {
    std::string Org, Site, Map;
    friend auto operator<=>(const MapKey&, const MapKey&) = default;
};

struct CoordT {
    double X = 0, Y = 0;  // metres on the map
    friend bool operator==(const CoordT&, const CoordT&) = default;
};

struct EdgePairT {
    std::string From, To;
    double SnapAngle = 0;  // radians from the map's up direction (-y) towards +x
};

struct Paths {
    double North = 0;  // radians
    std::map<std::string, CoordT> Nodes;
    std::vector<EdgePairT> Edges;
    double PPM = 0;  // pixels per metre
    bool Active = false;
};

struct ImageCoords {
    std::int64_t HeightPx = 0, WidthPx = 0;
    double Ppm = 0;
};

struct GeoRef {
    json::GeoRefParams Params;
    ImageCoords Internal;
};

struct PathMap {
    std::map<MapKey, Paths> Site;
    Paths Way;
    json::List<json::WayPath> WayData;
    std::map<MapKey, config::DrConfigT> Config;
    std::map<MapKey, GeoRef> GeoRefs;

    // Stores a JSON array of map records: geo-reference and configuration of each, and
    // its path graph when it has one. False when the text is empty, not well-formed or
    // not an array.
    bool Store(std::string_view records);
    // The same for one map record; its path graph is entered even when inactive.
    bool StoreOne(std::string_view record);

    // Sets the wayfinding path (a JSON list of WayPath) on the graph of the current map.
    // False when the list cannot be read or the map has no usable scale; the list is
    // kept either way.
    bool SetWayfinding(std::string_view ways, const std::string& mapId);
    bool ClearWayfinding();

    // Lookups by map id alone.
    Paths GetMapID(const std::string& mapId) const;
    // The graph GetMapID copies, or null; valid until the table changes.
    const Paths* FindMapID(const std::string& mapId) const;
    config::DrConfigT GetConfigMapID(const std::string& mapId) const;
    GeoRef GetGeoRefsMapID(const std::string& mapId) const;
};

// "%03d-%08d" of the way and point numbers.
std::string MakeNodeKey(std::int64_t way, std::int64_t point);

// Bearing from a to b: atan2(dx, -dy).
double SnapAngle(const CoordT& a, const CoordT& b);

Paths GetWayfindingPaths(const std::vector<json::WayPath>& ways, double ppm, double north);

}  // namespace vesk::loclib::paths

namespace vesk::loclib::json {
VESK_JSON_RECORD(paths::CoordT);
VESK_JSON_RECORD(paths::EdgePairT);
VESK_JSON_RECORD(paths::Paths);
VESK_JSON_RECORD(paths::ImageCoords);
VESK_JSON_RECORD(paths::GeoRef);

// The path map is written with its tables as arrays of entries, each entry's key
// (Org, Site, Map) inline with its value.
struct SitePathsItem {
    paths::MapKey key;
    paths::Paths value;
};
struct ConfigItem {
    paths::MapKey key;
    config::DrConfigT value;
};
struct GeoRefItem {
    paths::MapKey key;
    paths::GeoRef value;
};
struct PathMapForm {
    std::vector<SitePathsItem> Site;
    paths::Paths Way;
    List<WayPath> WayData;
    std::vector<ConfigItem> Config;
    std::vector<GeoRefItem> GeoRefs;
};
VESK_JSON_RECORD(SitePathsItem);
VESK_JSON_RECORD(ConfigItem);
VESK_JSON_RECORD(GeoRefItem);
VESK_JSON_RECORD(PathMapForm);

template <>
struct FormTraits<paths::PathMap> {
    using Form = PathMapForm;
    static Form toForm(const paths::PathMap& m);
    static void fromForm(Form&& f, paths::PathMap& m);
};
}  // namespace vesk::loclib::json
