// Map records of the cloud's map lists as VSKMap values, and the map equality test.
#pragma once

#include <nlohmann/json.hpp>

#include "sdk/central/request/request_one_shots.h"  // isValidCoordinate
#include "sdk/services/models/geometry.h"
#include "sdk/services/models/map.h"

namespace vesk::central {

// What a current-map record sets: id, name, pixels per metre (at least 1), site id, orientation
// when given; the corners and the origin from "latlng_tl" and "latlng_br" (all three invalid when
// the top-left corner is missing or has a null latitude or longitude); the origin on the map and
// the size in metres, each pair only when both values are numbers.
void fillMapFromRecord(services::VSKMap& map, const nlohmann::json& record);

// The wayfinding path, the wayfinding data (each when given and not null) and the site-survey
// paths (an object becomes a one-element list, a list is taken whole).
void fillMapPathsFromRecord(services::VSKMap& map, const nlohmann::json& record);

// True when the record's "type" is "image" (a floor-plan image).
bool isImageRecord(const nlohmann::json& record);

// A map with everything a record gives, its type and image address included.
services::VSKMap mapFromRecord(const nlohmann::json& record);

// Floor-plan maps (type 1) are the same when id, name and image address are equal texts and scale,
// pixels per metre, origin and size are equal numbers; other maps (type 0) when their geographic
// origins are equal. Maps of different types, or of any other type, are not the same.
bool isMapObjectSameAs(const services::VSKMap& a, const services::VSKMap& b);

}  // namespace vesk::central
