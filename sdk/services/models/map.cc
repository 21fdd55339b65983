/*
 * Produces a map's text form and recognises location responses. description() prints the map's
 * fields through the text_form helpers, showing "(null)" for an absent string, image or JSON
 * value. isMapObject() accepts a JSON object only when it holds all six required keys.
 */
#include "sdk/services/models/map.h"

#include <array>

#include "sdk/services/models/text_form.h"

namespace vesk::services {

std::string VSKMap::description() const {
    using text_form::jsonOrNull;
    using text_form::orNull;
    // The image appears as its own nested text form, for example "<VSKImage: {1024, 768}>".
    const std::string image = mapImage_ ? mapImage_->description() : std::string(text_form::kNull);
    return text_form::format(
        "id = %s, name = %s, mapScale = %f, ppm = %f, origin = (%f,%f), topLeft = (%f,%f), "
        "bottomRight = (%f,%f), mapType = %ld, originX = %f, originY = %f, height = %f, width = "
        "%f, "
        "url = %s, siteId = %s, image = %s, wayfinding = %s, wayfindingPath = %s, sitesurveyPath = "
        "%s",
        orNull(mapId_).c_str(), orNull(mapName_).c_str(), mapScale_, ppm_, mapOrigin_.latitude,
        mapOrigin_.longitude, mapTopLeft_.latitude, mapTopLeft_.longitude, mapBottomRight_.latitude,
        mapBottomRight_.longitude, static_cast<long>(mapType_), originX_, originY_, mapHeight_,
        mapWidth_, orNull(mapURL_).c_str(), orNull(siteId_).c_str(), image.c_str(),
        jsonOrNull(wayfinding_).c_str(), jsonOrNull(wayfindingPath_).c_str(),
        jsonOrNull(sitesurveyPath_).c_str());
}

bool VSKMap::isMapObject(const nlohmann::json& object) {
    // Any extra keys are ignored, and the values under these keys are not type-checked.
    static constexpr std::array<const char*, 6> kKeys = {"MapName", "VeskID", "X",
                                                         "Y",       "Radius", "ReplyPath"};
    // An array, a string or null is rejected here before any key lookup.
    if (!object.is_object()) {
        return false;
    }
    for (const char* key : kKeys) {
        if (!object.contains(key)) {
            return false;
        }
    }
    return true;
}

}  // namespace vesk::services
