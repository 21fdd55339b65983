// Reading a site's map record: path graph, geo-reference and configuration.
#pragma once

#include <nlohmann/json.hpp>

#include "location/loclib/paths/paths.h"

namespace vesk::loclib::paths {

using MapRecord = nlohmann::ordered_json;

// Geo-reference of a map record; corners default to an image placed at U, V = 2^30.
GeoRef GetGeoRef(const MapRecord& record);

struct PathsAndGeoRef {
    Paths paths;
    GeoRef geo;
};

// Path graph (inactive without `ppm` or wayfinding nodes) and geo-reference.
PathsAndGeoRef GetPaths(const MapRecord& record);

config::DrConfigT GetConfig(const MapRecord& record);

}  // namespace vesk::loclib::paths
