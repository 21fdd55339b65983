/*
 * Turns one map record of the cloud, a JSON object, into VSKMap fields. The readers give nothing
 * for a missing key or a value of the wrong type, so texts are passed on as absent, while
 * orientation, the map origin and the size are set only when present and otherwise keep what the
 * map already had. mapFromRecord builds a whole map from a record, and isMapObjectSameAs compares
 * two maps.
 */
#include "sdk/central/maps/map_record.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "sdk/central/core/fields.h"

namespace vesk::central {

namespace {

std::optional<std::string> recordText(const nlohmann::json& record, const char* key) {
    const auto it = record.find(key);
    if (it == record.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Integer and floating values both read as double; a non-object gives nothing.
std::optional<double> recordNumber(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

// True only for an explicit null; a missing key gives false.
bool recordHasNull(const nlohmann::json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_null();
}

const nlohmann::json* recordObject(const nlohmann::json& record, const char* key) {
    const auto it = record.find(key);
    return it != record.end() && it->is_object() ? &*it : nullptr;
}

// (lat, lng) of a corner object; absent or non-numeric values count as 0.
services::Coordinate2D cornerOf(const nlohmann::json* object) {
    if (object == nullptr) return {};
    return {recordNumber(*object, "lat").value_or(0.0), recordNumber(*object, "lng").value_or(0.0)};
}

}  // namespace

void fillMapFromRecord(services::VSKMap& map, const nlohmann::json& record) {
    if (!record.is_object()) return;
    map.setMapId(recordText(record, "id"));
    map.setMapName(recordText(record, "name"));
    // A missing ppm or one below 1 becomes 1: 0.4 gives 1, 20 stays 20.
    map.setPpm(std::max(recordNumber(record, "ppm").value_or(0.0), 1.0));
    map.setSiteId(recordText(record, "site_id"));
    if (const auto orientation = recordNumber(record, "orientation"))
        map.setOrientation(*orientation);

    const nlohmann::json* topLeft = recordObject(record, "latlng_tl");
    // A missing latitude or longitude still passes and reads as 0; only an explicit null makes the
    // corners invalid, and a missing bottom-right corner gives (0,0).
    if (topLeft != nullptr && !recordHasNull(*topLeft, "lat") && !recordHasNull(*topLeft, "lng")) {
        map.setMapTopLeft(cornerOf(topLeft));
        map.setMapBottomRight(cornerOf(recordObject(record, "latlng_br")));
        // The geographic origin is the top-left corner.
        map.setMapOrigin(cornerOf(topLeft));
    } else {
        map.setMapTopLeft(kInvalidCoordinate);
        map.setMapBottomRight(kInvalidCoordinate);
        map.setMapOrigin(kInvalidCoordinate);
    }
    const auto originX = recordNumber(record, "origin_x");
    const auto originY = recordNumber(record, "origin_y");
    if (originX && originY) {
        map.setOriginX(*originX);
        map.setOriginY(*originY);
    }
    const auto width = recordNumber(record, "width_m");
    const auto height = recordNumber(record, "height_m");
    if (width && height) {
        map.setMapWidth(*width);
        map.setMapHeight(*height);
    }
}

void fillMapPathsFromRecord(services::VSKMap& map, const nlohmann::json& record) {
    if (!record.is_object()) return;
    // A null value counts as absent and leaves the map's value alone.
    if (const auto it = record.find("wayfinding_path"); it != record.end() && !it->is_null()) {
        map.setWayfindingPath(*it);
    }
    if (const auto it = record.find("wayfinding"); it != record.end() && !it->is_null()) {
        map.setWayfinding(*it);
    }
    if (const auto it = record.find("sitesurvey_path"); it != record.end()) {
        // Values that are neither an object nor a list are ignored.
        if (it->is_object()) map.setSitesurveyPath(nlohmann::json::array({*it}));
        if (it->is_array()) map.setSitesurveyPath(*it);
    }
}

bool isImageRecord(const nlohmann::json& record) {
    return record.is_object() && recordText(record, "type") == "image";
}

services::VSKMap mapFromRecord(const nlohmann::json& record) {
    services::VSKMap map;
    fillMapFromRecord(map, record);
    fillMapPathsFromRecord(map, record);
    // "image" records are type 1, every other record type 0.
    map.setMapType(isImageRecord(record) ? 1 : 0);
    if (record.is_object()) map.setMapURL(recordText(record, "url"));
    return map;
}

bool isMapObjectSameAs(const services::VSKMap& a, const services::VSKMap& b) {
    if (a.mapType() != b.mapType()) return false;
    if (a.mapType() == 1) {
        // Two absent texts do not match, so two maps both without an id are not the same.
        auto sameText = [](const auto& x, const auto& y) { return x && y && *x == *y; };
        return sameText(a.mapId(), b.mapId()) && sameText(a.mapName(), b.mapName()) &&
               sameText(a.mapURL(), b.mapURL()) && a.mapScale() == b.mapScale() &&
               a.ppm() == b.ppm() && a.originX() == b.originX() && a.originY() == b.originY() &&
               a.mapHeight() == b.mapHeight() && a.mapWidth() == b.mapWidth();
    }
    // Type 0 maps are compared by their geographic origin only.
    if (a.mapType() == 0) {
        return a.mapOrigin().latitude == b.mapOrigin().latitude &&
               a.mapOrigin().longitude == b.mapOrigin().longitude;
    }
    return false;
}

}  // namespace vesk::central
