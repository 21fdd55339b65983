// RESTCommon: shape checks of the cloud's site, device and map lists.
#pragma once

#include <nlohmann/json.hpp>

namespace vesk::cloud {

// Each check is true when the object is a non-empty array whose first element is an object that
// holds every key of its list (presence only; values are not looked at).
class RESTCommon {
public:
    RESTCommon() = delete;

    // name, latlng, org_id, modified_time, country_code, address, created_time, id, timezone.
    static bool isSites(const nlohmann::json& object);
    // major, map_id, uuid, beam_disabled, x, y, type, id, minors.
    static bool isBeacons(const nlohmann::json& object);
    // latlng_br, width_m, name, url, height_m, latlng_tl, site_id, org_id, ppm, height, width,
    // thumbnail_url, modified_time, origin_y, origin_x, created_time, type, id, view.
    static bool isMaps(const nlohmann::json& object);
};

}  // namespace vesk::cloud
