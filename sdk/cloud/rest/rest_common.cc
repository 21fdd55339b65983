/*
 * Recognises cloud list answers by shape: each public check hands its key list to firstHolds,
 * which looks only at an array's first element.
 */
#include "sdk/cloud/rest/rest_common.h"

#include <initializer_list>

namespace vesk::cloud {

namespace {

bool firstHolds(const nlohmann::json& object, std::initializer_list<const char*> keys) {
    // A non-array, an empty array or a first element that is not an object fails before any key
    // lookup; later elements are never inspected, so a list whose second element lacks keys still
    // passes.
    if (!object.is_array() || object.empty() || !object.front().is_object()) return false;
    const nlohmann::json& first = object.front();
    for (const char* key : keys) {
        if (!first.contains(key)) return false;
    }
    return true;
}

}  // namespace

bool RESTCommon::isSites(const nlohmann::json& object) {
    return firstHolds(object, {"name", "latlng", "org_id", "modified_time", "country_code",
                               "address", "created_time", "id", "timezone"});
}

bool RESTCommon::isBeacons(const nlohmann::json& object) {
    return firstHolds(
        object, {"major", "map_id", "uuid", "beam_disabled", "x", "y", "type", "id", "minors"});
}

bool RESTCommon::isMaps(const nlohmann::json& object) {
    return firstHolds(
        object, {"latlng_br", "width_m", "name", "url", "height_m", "latlng_tl", "site_id",
                 "org_id", "ppm", "height", "width", "thumbnail_url", "modified_time", "origin_y",
                 "origin_x", "created_time", "type", "id", "view"});
}

}  // namespace vesk::cloud
